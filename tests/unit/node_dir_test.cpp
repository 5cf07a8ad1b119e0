// The node directory a door runs in under tavrin: private, holding the three records tavrin
// wrote, and giving back only a record the door itself wrote in their place.
#include "tavrin/node_dir.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>

#include "tavrin/node_records.h"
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

}  // namespace
