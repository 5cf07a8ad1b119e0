// The journal of results kept for a later run: where it is, that each result is a file of its
// own that only its user can reach, and that the results go into their store oldest first, each
// only over an older record.
#include "tavrin/store_journal.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/user_name.h"
#include "tests/support/bbs_fixture.h"

namespace {

using tavrin::CallerKey;
using tavrin::KeptOutcome;
using tavrin::KeptResult;
using tavrin::StoredCaller;
using tavrin::StoreOpening;

// Environment variables set for the test's scope (an empty value: unset).
class Environment {
 public:
  explicit Environment(std::vector<std::pair<std::string, std::string>> set) {
    for (const auto& [name, value] : set) {
      const char* old = getenv(name.c_str());
      old_.push_back({name, old != nullptr, old != nullptr ? old : ""});
      if (value.empty()) {
        unsetenv(name.c_str());
      } else {
        setenv(name.c_str(), value.c_str(), 1);
      }
    }
  }
  ~Environment() {
    for (const Old& o : old_) {
      if (o.was_set) {
        setenv(o.name.c_str(), o.value.c_str(), 1);
      } else {
        unsetenv(o.name.c_str());
      }
    }
  }

 private:
  struct Old {
    std::string name;
    bool was_set;
    std::string value;
  };
  std::vector<Old> old_;
};

std::vector<std::string> Files(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
    names.push_back(e.path().filename().string());
  }
  return names;
}

TEST(StoreJournal, TheDirectoryIsTheStateDirOfTheUser) {
  bbs::BbsDir dir;
  const struct {
    const char* name;
    std::vector<std::pair<std::string, std::string>> env;
    std::string directory;  // "" for an error
  } cases[] = {
      {"TAVRIN_STATE_DIR",
       {{"TAVRIN_STATE_DIR", "/var/lib/tavrin/state"}, {"XDG_STATE_HOME", "/x"}},
       "/var/lib/tavrin/state"},
      {"XDG_STATE_HOME",
       {{"TAVRIN_STATE_DIR", ""}, {"XDG_STATE_HOME", "/x/state"}},
       "/x/state/tavrin"},
      {"a relative XDG_STATE_HOME is not one",
       {{"TAVRIN_STATE_DIR", ""}, {"XDG_STATE_HOME", "state"}, {"HOME", "/home/bbs"}},
       "/home/bbs/.local/state/tavrin"},
      {"HOME",
       {{"TAVRIN_STATE_DIR", ""}, {"XDG_STATE_HOME", ""}, {"HOME", "/home/bbs"}},
       "/home/bbs/.local/state/tavrin"},
      {"a relative TAVRIN_STATE_DIR", {{"TAVRIN_STATE_DIR", "state"}}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Environment env(c.env);
    std::string error;
    EXPECT_EQ(tavrin::JournalDirectory(error), c.directory);
    EXPECT_EQ(error.empty(), !c.directory.empty()) << error;
  }
}

// A result's text and back, with what a name or a store's place may hold.
TEST(StoreJournal, AResultReadsBackAsItWasKept) {
  const KeptResult results[] = {
      {"/bbs/tavrin.sqlite", {12, "Ann Caller"}, {{0x00, 0x01}, {0x05, 0x81}, 1700000000123456}},
      {"/bbs/a 100% odd\nplace\x7f", {std::nullopt, "Zoë % \t Ünal"}, {{0xFF, 0xFF}, {0, 0}, 1}},
  };
  for (const KeptResult& r : results) {
    KeptResult back;
    ASSERT_TRUE(tavrin::ParseKeptResult(tavrin::KeptResultText(r), back));
    EXPECT_EQ(back.store, r.store);
    EXPECT_EQ(back.key.number, r.key.number);
    EXPECT_EQ(back.key.name, r.key.name);
    EXPECT_EQ(back.change.before, r.change.before);
    EXPECT_EQ(back.change.after, r.change.after);
    EXPECT_EQ(back.change.at, r.change.at);
    EXPECT_EQ(tavrin::KeptResultText(r).find('\t'), std::string::npos);
  }
  KeptResult ignored;
  for (const std::string& bad : std::vector<std::string>{
           "", "tavrin result 1\nstore /s\n", "tavrin result 2\n", "tavrin result 1\nafter 256 0\n",
           tavrin::KeptResultText(results[0]).substr(0, 60)}) {
    EXPECT_FALSE(tavrin::ParseKeptResult(bad, ignored)) << bad;
  }
}

// Kept results go in oldest first, each only over an older record; a result of another store
// stays for a run of that store, a file that is no result stays as it is, and one another node
// is storing (it holds its lock) is passed by.
TEST(StoreJournal, KeptResultsGoInOldestFirstOnlyOverOlderRecords) {
  bbs::BbsDir dir;
  const Environment env({{"TAVRIN_STATE_DIR", dir.Path("state")}});
  const std::string place = dir.Path("tavrin.sqlite");
  std::string error;
  std::unique_ptr<tavrin::OptionStore> store =
      tavrin::OpenOptionStore(place, StoreOpening::Create, error);
  ASSERT_NE(store, nullptr) << error;
  // Bob was stored at 500, after his kept result of 400.
  ASSERT_TRUE(store->Put({13, "Bob"}, {{}, {0x08, 0}, 500}, error)) << error;
  const KeptResult kept[] = {
      // Ann twice: the later one is to win, and was kept first.
      {place, {12, "Ann"}, {{0x01, 0}, {0x03, 0}, 300}},
      {place, {12, "Ann"}, {{0x00, 0}, {0x01, 0}, 200}},
      {place, {13, "Bob"}, {{0x00, 0}, {0x04, 0}, 400}},
      {dir.Path("other.sqlite"), {12, "Ann"}, {{0, 0}, {0x40, 0}, 100}},
  };
  std::vector<std::string> files;
  for (const KeptResult& r : kept) {
    std::string file;
    ASSERT_TRUE(tavrin::KeepResult(r, file, error)) << error;
    files.push_back(file);
  }
  struct stat st {};
  ASSERT_EQ(stat(dir.Path("state").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  ASSERT_EQ(stat(files[0].c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 077, 0u);
  dir.WriteText("state/result-0-garbage", "not a result");
  // A result another node holds.
  std::string busy_file;
  ASSERT_TRUE(tavrin::KeepResult({place, {14, "Cid"}, {{0, 0}, {1, 0}, 50}}, busy_file, error));
  const int busy = open(busy_file.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(flock(busy, LOCK_EX), 0);

  const std::vector<tavrin::KeptReport> reports =
      tavrin::StoreKeptResults(place, *store, {12, "Ann"});
  ASSERT_EQ(reports.size(), 3u);
  EXPECT_EQ(reports[0].result.change.at, 200);
  EXPECT_EQ(reports[0].outcome, KeptOutcome::Stored);
  EXPECT_EQ(reports[1].result.change.at, 300);
  EXPECT_EQ(reports[1].outcome, KeptOutcome::Stored);
  EXPECT_EQ(reports[2].result.key.name, "Bob");
  EXPECT_EQ(reports[2].outcome, KeptOutcome::Dropped);
  std::vector<StoredCaller> callers;
  ASSERT_TRUE(tavrin::ListAll(*store, callers, error)) << error;
  ASSERT_EQ(callers.size(), 2u);
  EXPECT_EQ(callers[0].flags, (tavrin::StoredFlags{0x03, 0}));  // Ann, both her results
  EXPECT_EQ(callers[0].stored_at, 300);
  EXPECT_EQ(callers[1].flags, (tavrin::StoredFlags{0x08, 0}));  // Bob's newer record stays
  EXPECT_EQ(callers[1].stored_at, 500);
  // Left: the other store's, the file that is no result, and the one held.
  EXPECT_EQ(Files(dir.Path("state")).size(), 3u);
  EXPECT_TRUE(std::filesystem::exists(files[3]));
  EXPECT_TRUE(std::filesystem::exists(busy_file));
  close(busy);
  EXPECT_EQ(tavrin::StoreKeptResults(place, *store, {12, "Ann"}).size(), 1u);  // Cid's, let go
  EXPECT_FALSE(std::filesystem::exists(busy_file));
}

// After a long time away a store has many kept results: a run stores its own caller's, and of
// the others only the oldest few, so that its caller does not wait for them all.
TEST(StoreJournal, ARunStoresItsCallersKeptResultsAndAFewOthers) {
  bbs::BbsDir dir;
  const Environment env({{"TAVRIN_STATE_DIR", dir.Path("state")}});
  const std::string place = dir.Path("tavrin.sqlite");
  std::string error, file;
  std::unique_ptr<tavrin::OptionStore> store =
      tavrin::OpenOptionStore(place, StoreOpening::Create, error);
  ASSERT_NE(store, nullptr) << error;
  constexpr int kOthers = 100;
  for (int n = 1; n <= kOthers; ++n) {
    ASSERT_TRUE(tavrin::KeepResult({place, {n, "Caller"}, {{}, {1, 0}, n}}, file, error)) << error;
  }
  ASSERT_TRUE(tavrin::KeepResult({place, {999, "Late"}, {{}, {1, 0}, 5000}}, file, error));
  const std::vector<tavrin::KeptReport> reports =
      tavrin::StoreKeptResults(place, *store, {999, "Late"}, [](std::string_view) {});
  ASSERT_EQ(reports.size(), 33u);
  EXPECT_EQ(reports.front().result.key.number, 1);
  EXPECT_EQ(reports[31].result.key.number, 32);
  EXPECT_EQ(reports.back().result.key.name, "Late");
  EXPECT_EQ(Files(dir.Path("state")).size(), static_cast<std::size_t>(kOthers - 32));
}

// A journal directory that is not this user's own and closed to others is never used.
TEST(StoreJournal, ADirectoryOpenToOthersOrALinkIsNotUsed) {
  bbs::BbsDir dir;
  dir.MakeDir("open");
  dir.Chmod("open", 0755);
  dir.MakeDir("real");
  ASSERT_EQ(symlink(dir.Path("real").c_str(), dir.Path("link").c_str()), 0);
  for (const char* name : {"open", "link"}) {
    SCOPED_TRACE(name);
    const Environment env({{"TAVRIN_STATE_DIR", dir.Path(name)}});
    std::string file, error;
    EXPECT_FALSE(tavrin::KeepResult({"/s", {1, "A"}, {{}, {1, 0}, 1}}, file, error));
    EXPECT_NE(error.find(dir.Path(name) + ": not used to keep results"), std::string::npos)
        << error;
    // Its owner named as every message names a user.
    EXPECT_NE(error.find(" of " + platform::UserCalled(geteuid()) + ", mode "), std::string::npos)
        << error;
  }
  EXPECT_TRUE(Files(dir.Path("open")).empty());
  EXPECT_TRUE(Files(dir.Path("real")).empty());
}

// Nodes keeping results at the same moment each get a file of their own.
TEST(StoreJournal, ManyNodesKeepingAtOnceEachKeepTheirOwn) {
  bbs::BbsDir dir;
  const Environment env({{"TAVRIN_STATE_DIR", dir.Path("state/deeper")}});
  constexpr int kNodes = 32;
  std::vector<std::string> errors(kNodes);
  std::vector<std::thread> nodes;
  for (int n = 0; n < kNodes; ++n) {
    nodes.emplace_back([&, n] {
      std::string file;
      tavrin::KeepResult({"/s", {n, "Caller"}, {{}, {1, 0}, 1000}}, file, errors[n]);
    });
  }
  for (std::thread& node : nodes) node.join();
  for (const std::string& error : errors) EXPECT_EQ(error, "");
  EXPECT_EQ(Files(dir.Path("state/deeper")).size(), static_cast<std::size_t>(kNodes));
}

}  // namespace
