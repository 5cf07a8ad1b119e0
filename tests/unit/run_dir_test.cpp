// The run directory's rules: made private when missing, refused when it is not the user's own
// private directory (never changed or followed).
#include "platform/console/run_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/support/scratch_dir.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

class RunDirTest : public ::testing::Test {
 protected:
  void SetUp() override { base_ = scratch::MakeDir("/tmp/run-dir-test."); }
  void TearDown() override {
    unsetenv("TAVRIN_RUN_DIR");
    std::error_code ignored;
    fs::remove_all(base_, ignored);
  }
  unsigned Mode(const std::string& path) {
    struct stat st {};
    lstat(path.c_str(), &st);
    return st.st_mode & 07777;
  }
  std::string base_;
};

TEST_F(RunDirTest, MissingDirectoryIsMadePrivate) {
  const std::string path = base_ + "/run";
  setenv("TAVRIN_RUN_DIR", path.c_str(), 1);
  const mode_t saved = umask(0);
  const std::optional<std::string> made = MakeRunDir();
  umask(saved);
  ASSERT_TRUE(made);
  EXPECT_EQ(*made, path);
  EXPECT_EQ(Mode(path), 0700u);
  ASSERT_EQ(RunDirsToSearch().size(), 1u);
  EXPECT_EQ(RunDirsToSearch()[0].problem, "");
}

// A directory the door did not make is taken as it is or not at all.
TEST_F(RunDirTest, UnsafeDirectoriesAreRefusedAndLeftAsTheyAre) {
  const struct {
    const char* name;
    unsigned mode;  // of the directory made for the case
    bool link;      // TAVRIN_RUN_DIR names a symbolic link to it
    const char* problem;
  } cases[] = {
      {"open to the group", 0750, false, "open to other users"},
      {"open to all", 0777, false, "open to other users"},
      {"a symbolic link to a private directory", 0700, true, "a symbolic link"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = base_ + "/" + std::to_string(c.mode) + (c.link ? "l" : "");
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    chmod(dir.c_str(), c.mode);
    std::string named = dir;
    if (c.link) {
      named = dir + ".link";
      fs::create_directory_symlink(dir, named);
    }
    setenv("TAVRIN_RUN_DIR", named.c_str(), 1);
    std::string why;
    EXPECT_FALSE(MakeRunDir(&why));
    EXPECT_NE(why.find(c.problem), std::string::npos) << why;
    EXPECT_EQ(Mode(dir), c.mode);
    const std::vector<RunDirCandidate> search = RunDirsToSearch();
    ASSERT_EQ(search.size(), 1u);
    EXPECT_EQ(search[0].problem, c.problem);
  }
}

TEST_F(RunDirTest, FileInsteadOfDirectoryIsRefused) {
  const std::string path = base_ + "/file";
  std::FILE* f = std::fopen(path.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  setenv("TAVRIN_RUN_DIR", path.c_str(), 1);
  std::string why;
  EXPECT_FALSE(MakeRunDir(&why));
  EXPECT_NE(why.find("not a directory"), std::string::npos) << why;
  EXPECT_TRUE(fs::is_regular_file(path));
}

}  // namespace
}  // namespace platform
