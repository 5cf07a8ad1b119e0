// The node directory a door runs in under tavrin: private, holding the three records tavrin
// wrote, giving back only a record the door itself wrote in their place, and saying which
// tavrin made it, so that the next run takes over one whose tavrin is gone.
#include "tavrin/node_dir.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>

#include "platform/file_io.h"
#include "tavrin/node_records.h"
#include "tavrin/node_recovery.h"
#include "tavrin/store_journal.h"
#include "tests/support/bbs_fixture.h"

namespace {

using door::ExitInfoRecord;

// TMPDIR for the test's scope.
class TmpDir {
 public:
  explicit TmpDir(const std::string& path) {
    if (const char* old = getenv("TMPDIR")) old_ = old;
    setenv("TMPDIR", path.c_str(), 1);
  }
  ~TmpDir() {
    if (old_.empty()) {
      unsetenv("TMPDIR");
    } else {
      setenv("TMPDIR", old_.c_str(), 1);
    }
  }

 private:
  std::string old_;
};

std::unique_ptr<tavrin::NodeDir> Create() {
  std::string error;
  std::unique_ptr<tavrin::NodeDir> node = tavrin::NodeDir::Create(error);
  EXPECT_TRUE(node) << error;
  return node;
}

ExitInfoRecord Caller(const char* name) {
  tavrin::DropCaller caller;
  caller.name = name;
  return tavrin::MakeExitInfo(caller, false);
}

// What the door does at its end: a new file renamed over EXITINFO.BBS.
void WriteBack(const std::string& dir, const ExitInfoRecord& record, std::size_t size) {
  const std::string temporary = dir + "/new";
  {
    std::ofstream out(temporary, std::ios::binary);
    out.write(reinterpret_cast<const char*>(record.bytes.data()),
              static_cast<std::streamsize>(size));
  }
  ASSERT_EQ(rename(temporary.c_str(), (dir + "/EXITINFO.BBS").c_str()), 0);
}

TEST(NodeDir, APrivateDirectoryUnderTmpdirGoneWithItsFiles) {
  bbs::BbsDir base;
  const TmpDir tmp(base.path() + "///");  // the slashes at its end are dropped
  std::string path;
  {
    std::unique_ptr<tavrin::NodeDir> node = Create();
    ASSERT_TRUE(node);
    path = node->path();
    EXPECT_TRUE(path.starts_with(base.path() + "/tavrin-node-")) << path;
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    std::string error;
    ASSERT_TRUE(node->WriteFiles(tavrin::MakeConfigRa(300), Caller("Ann"), error)) << error;
  }
  EXPECT_FALSE(std::filesystem::exists(path));

  const TmpDir relative("not/absolute");  // only an absolute TMPDIR counts
  std::unique_ptr<tavrin::NodeDir> node = Create();
  ASSERT_TRUE(node);
  EXPECT_TRUE(node->path().starts_with("/tmp/tavrin-node-")) << node->path();
}

// Regression: a TMPDIR of 30 characters made node directories whose path the door cut to its
// system path's 60 characters, so that every door ended at once with "CONFIG.RA not found!".
// Up to the longest TMPDIR whose node directories fit, TMPDIR is used; past it, /tmp.
TEST(NodeDir, ATmpdirTooLongForTheDoorsSystemPathGivesWayToTmp) {
  bbs::BbsDir base;
  for (const std::size_t length :
       {tavrin::NodeDir::kLongestBase, tavrin::NodeDir::kLongestBase + 1}) {
    SCOPED_TRACE(length);
    const std::string dir = base.path() + "/" + std::string(length - base.path().size() - 1, 'd');
    ASSERT_TRUE(std::filesystem::create_directory(dir));
    const TmpDir tmp(dir);
    std::unique_ptr<tavrin::NodeDir> node = Create();
    ASSERT_TRUE(node);
    const bool fits = length <= tavrin::NodeDir::kLongestBase;
    EXPECT_TRUE(node->path().starts_with((fits ? dir : "/tmp") + "/tavrin-node-")) << node->path();
    EXPECT_LE(node->path().size(), 60u) << node->path();
    EXPECT_EQ(tavrin::NodeDir::Base(), fits ? dir : "/tmp");
  }
}

TEST(NodeDir, HoldsTheRecordsTavrinWrote) {
  std::unique_ptr<tavrin::NodeDir> node = Create();
  ASSERT_TRUE(node);
  const door::RaConfigRecord config = tavrin::MakeConfigRa(77);
  const ExitInfoRecord info = Caller("Ann Caller");
  std::string error;
  ASSERT_TRUE(node->WriteFiles(config, info, error)) << error;
  const auto bytes = [&](const char* name) {
    std::ifstream in(node->path() + "/" + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  EXPECT_EQ(bytes("CONFIG.RA"), std::string(config.bytes.begin(), config.bytes.end()));
  EXPECT_EQ(bytes("MODEM.RA"), std::string(1, '\x01')) << "COM1, served by DOOR_COM1";
  EXPECT_EQ(bytes("EXITINFO.BBS"), std::string(info.bytes.begin(), info.bytes.end()));
  EXPECT_FALSE(node->WriteFiles(config, info, error)) << "files of its own are never replaced";
  EXPECT_NE(error.find(node->path() + "/CONFIG.RA: "), std::string::npos) << error;
}

// The record of the run is written in place before the door starts: one cut short at any byte
// (tavrin gone while writing it) is read as no record, and the whole one as it was written.
TEST(NodeDir, ARunRecordCutShortIsNoRecord) {
  std::unique_ptr<tavrin::NodeDir> node = Create();
  ASSERT_TRUE(node);
  std::string error;
  ASSERT_TRUE(node->WriteFiles(tavrin::MakeConfigRa(300), Caller("Ann Caller"), error)) << error;
  const tavrin::KeptResult run{
      "/bbs/tavrin.sqlite", {12, "Ann Caller"}, {{0x05, 0x01}, {0x05, 0x01}, 0}};
  ASSERT_TRUE(node->WriteRunRecord(run, error)) << error;
  const std::string record = node->path() + "/" + std::string(tavrin::kRunRecordName);
  std::string whole;
  ASSERT_TRUE(platform::ReadFileUpTo(record, 4096, whole, error)) << error;
  tavrin::NodeRun read;
  ASSERT_TRUE(tavrin::ReadNodeRun(node->path(), read));
  EXPECT_EQ(read.run.store, run.store);
  EXPECT_EQ(read.run.key.name, run.key.name);
  EXPECT_EQ(read.run.change.before, run.change.before);
  EXPECT_FALSE(read.written_back);
  for (std::size_t size = 0; size < whole.size(); ++size) {
    ASSERT_EQ(truncate(record.c_str(), static_cast<off_t>(size)), 0);
    EXPECT_FALSE(tavrin::ReadNodeRun(node->path(), read)) << "cut to " << size << " bytes";
  }
}

// Only a complete record in a file the door made is the door's: tavrin's own file, a short
// one, a link or nothing is no write-back.
TEST(NodeDir, GivesBackOnlyARecordTheDoorWrote) {
  const ExitInfoRecord written = Caller("Ann Caller");
  const ExitInfoRecord changed = Caller("Ann Changed");
  const struct {
    const char* what;
    std::function<void(const std::string& dir)> door;
    bool read_back;
  } cases[] = {
      {"the door wrote its record",
       [&](const std::string& d) { WriteBack(d, changed, ExitInfoRecord::kSize); }, true},
      {"nothing done", [](const std::string&) {}, false},
      {"tavrin's own file written over in place",
       [&](const std::string& d) {
         std::fstream f(d + "/EXITINFO.BBS", std::ios::in | std::ios::out | std::ios::binary);
         f.write(reinterpret_cast<const char*>(changed.bytes.data()), ExitInfoRecord::kSize);
       },
       false},
      {"a short record", [&](const std::string& d) { WriteBack(d, changed, 100); }, false},
      {"a longer file",
       [&](const std::string& d) {
         WriteBack(d, changed, ExitInfoRecord::kSize);
         std::ofstream(d + "/EXITINFO.BBS", std::ios::app) << "x";
       },
       false},
      {"removed", [](const std::string& d) { unlink((d + "/EXITINFO.BBS").c_str()); }, false},
      {"a symbolic link to a record",
       [&](const std::string& d) {
         WriteBack(d, changed, ExitInfoRecord::kSize);
         rename((d + "/EXITINFO.BBS").c_str(), (d + "/elsewhere").c_str());
         symlink("elsewhere", (d + "/EXITINFO.BBS").c_str());
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::unique_ptr<tavrin::NodeDir> node = Create();
    ASSERT_TRUE(node);
    std::string error;
    ASSERT_TRUE(node->WriteFiles(tavrin::MakeConfigRa(300), written, error)) << error;
    c.door(node->path());
    ExitInfoRecord back;
    EXPECT_EQ(node->ReadWrittenBack(back), c.read_back);
    if (c.read_back) {
      EXPECT_EQ(back.bytes, changed.bytes);
    }
  }
}

// A further file and a link to a directory outside: made new (a name already there is refused),
// and gone with the node directory, while what the link leads to stays as it was.
TEST(NodeDir, AFileAndALinkOfItsOwnGoWithItTheLinksTargetStays) {
  bbs::BbsDir outside;
  outside.MakeDir("screens");
  outside.WriteText("screens/YesNo.ans", "art");
  std::string path;
  {
    std::unique_ptr<tavrin::NodeDir> node = Create();
    ASSERT_TRUE(node);
    path = node->path();
    std::string error;
    ASSERT_TRUE(node->WriteFile("TAVRIN.CFG", "copy\r\n", error)) << error;
    ASSERT_TRUE(node->Link("CFGDIR", outside.path(), error)) << error;
    struct stat st {};
    ASSERT_EQ(stat((path + "/TAVRIN.CFG").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_TRUE(std::filesystem::exists(path + "/CFGDIR/screens/YesNo.ans"));
    EXPECT_FALSE(node->WriteFile("TAVRIN.CFG", "again", error));
    EXPECT_NE(error.find(path + "/TAVRIN.CFG: "), std::string::npos) << error;
    EXPECT_FALSE(node->Link("CFGDIR", "/", error));
  }
  EXPECT_FALSE(std::filesystem::exists(path));
  const bbs::Bytes art = outside.ReadFile("screens/YesNo.ans");
  EXPECT_EQ(std::string(art.begin(), art.end()), "art");
}

// A process id that was used a moment ago and now runs nothing.
pid_t GonePid() {
  const pid_t pid = fork();
  if (pid == 0) _exit(0);
  int status = 0;
  waitpid(pid, &status, 0);
  return pid;
}

TEST(NodeDir, TheNameTellsWhichTavrinMadeIt) {
  bbs::BbsDir base;
  const TmpDir tmp(base.path());
  std::unique_ptr<tavrin::NodeDir> node = Create();
  ASSERT_TRUE(node);
  const std::optional<tavrin::NodeDirOwner> me = tavrin::ThisProcessAsOwner();
  ASSERT_TRUE(me);
  EXPECT_EQ(me->pid, getpid());
  const std::string name = std::filesystem::path(node->path()).filename().string();
  EXPECT_EQ(tavrin::OwnerOfNodeDir(name), me) << name;
  EXPECT_TRUE(tavrin::OwnerRuns(*me));
  // A process of that id that started another time: over an hour after the owner (looked at),
  // or within the hour (taken as the owner, till it is older), or after now (an earlier boot's).
  const std::uint64_t hour = 3600 * static_cast<std::uint64_t>(sysconf(_SC_CLK_TCK));
  if (me->start > hour) {
    EXPECT_FALSE(tavrin::OwnerRuns({me->pid, me->start - hour - 100})) << "an hour before";
  }
  EXPECT_TRUE(tavrin::OwnerRuns({me->pid, me->start - 1})) << "a moment before";
  EXPECT_FALSE(tavrin::OwnerRuns({me->pid, me->start + 100 * hour})) << "after now";
  EXPECT_FALSE(tavrin::OwnerRuns({GonePid(), me->start}));
  for (const char* other : {"tavrin-node-XXXXXX", "tavrin-node-12-abc-XXXXXX", "tavrin-node--1-5-x",
                            "node-12-5-XXXXXX"}) {
    EXPECT_FALSE(tavrin::OwnerOfNodeDir(other)) << other;
  }
}

// Node directories as killed runs leave them, each under a name of a tavrin that is gone (or
// one that runs), taken over by RecoverOrphanedNodes: a finished result that changed something
// is kept for its store and the directory removed; an unfinished one, or one without a record
// of its run, is removed; one whose tavrin runs, or in which a process still runs, is left.
TEST(NodeDir, RecoveryTakesOverNodeDirectoriesWhoseTavrinIsGone) {
  bbs::BbsDir base;
  const TmpDir tmp(base.path());
  const std::string state = base.Path("state");
  setenv("TAVRIN_STATE_DIR", state.c_str(), 1);
  const tavrin::NodeDirOwner gone{GonePid(), 12345};
  // A tavrin that runs: a child process, which says who it is as a node directory's owner.
  int pipe_ends[2];
  ASSERT_EQ(pipe(pipe_ends), 0);
  const pid_t running = fork();
  if (running == 0) {
    const std::optional<tavrin::NodeDirOwner> me = tavrin::ThisProcessAsOwner();
    const std::string start = me ? std::to_string(me->start) : "";
    if (write(pipe_ends[1], start.data(), start.size()) < 0) _exit(1);
    close(pipe_ends[1]);
    pause();
    _exit(0);
  }
  close(pipe_ends[1]);
  std::string start_text;
  ASSERT_TRUE(platform::ReadUpTo(pipe_ends[0], 64, start_text));
  close(pipe_ends[0]);
  const tavrin::NodeDirOwner runs{running, std::stoull(start_text)};
  const ExitInfoRecord given = Caller("Ann Caller");
  ExitInfoRecord edited = given;
  edited.Set(door::UserRecord::FlagsC, 0x05);
  edited.Set(door::UserRecord::FlagsD, 0x01);
  enum class Door { Finished, Unchanged, Unfinished, NoRecord };
  // A node directory of `owner` in which the door did what `door` says.
  const auto leave = [&](const char* unique, tavrin::NodeDirOwner owner, Door door) {
    std::unique_ptr<tavrin::NodeDir> node = Create();
    std::string error;
    EXPECT_TRUE(node->WriteFiles(tavrin::MakeConfigRa(300), given, error)) << error;
    if (door != Door::NoRecord) {
      EXPECT_TRUE(node->WriteRunRecord(
          {base.Path("tavrin.sqlite"), {12, "Ann Caller"}, {{0, 0}, {0, 0}, 0}}, error))
          << error;
    }
    if (door == Door::Finished) WriteBack(node->path(), edited, ExitInfoRecord::kSize);
    if (door == Door::Unchanged) WriteBack(node->path(), given, ExitInfoRecord::kSize);
    node->Keep();
    const std::string path = base.Path("tavrin-node-" + std::to_string(owner.pid) + "-" +
                                       std::to_string(owner.start) + "-" + unique);
    EXPECT_EQ(rename(node->path().c_str(), path.c_str()), 0);
    return path;
  };
  std::string error;
  const std::string finished = leave("aaaaaa", gone, Door::Finished);
  const std::string unchanged = leave("bbbbbb", gone, Door::Unchanged);
  const std::string unfinished = leave("cccccc", gone, Door::Unfinished);
  const std::string no_record = leave("dddddd", gone, Door::NoRecord);
  const std::string alive = leave("eeeeee", runs, Door::Finished);
  const std::string in_use = leave("ffffff", gone, Door::Finished);
  // A program still at work in a node directory (the door, after its tavrin was killed).
  const pid_t worker = fork();
  if (worker == 0) {
    if (chdir(in_use.c_str()) != 0) _exit(1);
    pause();
    _exit(0);
  }
  ASSERT_TRUE([&] {
    for (int i = 0; i < 2000; ++i) {
      std::error_code ec;
      if (std::filesystem::read_symlink("/proc/" + std::to_string(worker) + "/cwd", ec) == in_use) {
        return true;
      }
      usleep(1000);
    }
    return false;
  }());

  const std::vector<tavrin::RecoveredNode> recovered = tavrin::RecoverOrphanedNodes();
  for (const pid_t child : {worker, running}) {
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
  }
  unsetenv("TAVRIN_STATE_DIR");
  EXPECT_EQ(recovered.size(), 4u);
  for (const std::string& path : {finished, unchanged, unfinished, no_record}) {
    EXPECT_FALSE(std::filesystem::exists(path)) << path;
  }
  EXPECT_TRUE(std::filesystem::exists(alive));
  EXPECT_TRUE(std::filesystem::exists(in_use));
  // The finished result, kept for its store: the flags the store gave, the door's, its time.
  std::vector<std::string> kept;
  for (const auto& e : std::filesystem::directory_iterator(state)) kept.push_back(e.path());
  ASSERT_EQ(kept.size(), 1u);
  std::string text;
  ASSERT_TRUE(platform::ReadFileUpTo(kept[0], 4096, text, error)) << error;
  tavrin::KeptResult result;
  ASSERT_TRUE(tavrin::ParseKeptResult(text, result)) << text;
  EXPECT_EQ(result.store, base.Path("tavrin.sqlite"));
  EXPECT_EQ(result.key.name, "Ann Caller");
  EXPECT_EQ(result.change.before, (tavrin::StoredFlags{0, 0}));
  EXPECT_EQ(result.change.after, (tavrin::StoredFlags{0x05, 0x01}));
  EXPECT_GT(result.change.at, 0);
}

}  // namespace
