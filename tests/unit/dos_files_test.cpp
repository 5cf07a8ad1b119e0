// DOS file semantics: path names, the read-only attribute, error numbers, atomic replacement.
#include "platform/dos_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "tests/support/bbs_fixture.h"
#include "tests/support/unprivileged_user.h"

namespace {

using bbs::BbsDir;
using bbs::Bytes;
using platform::DosOpen;
using platform::HostPath;
using platform::OpenMode;

std::string Backslashed(std::string path) {
  for (char& c : path) c = c == '/' ? '\\' : c;
  return path;
}

TEST(HostPath, BackslashesAndCase) {
  BbsDir dir;
  dir.MakeDir("Screens/Logon");
  dir.WriteText("Screens/Logon/YesNo.ans", "x");
  dir.WriteText("exact.TXT", "x");
  dir.WriteText("EXACT.txt", "x");
  const std::string base = dir.path() + "/";
  struct Case {
    std::string dos;
    std::string host;
  } cases[] = {
      {Backslashed(base) + "Screens\\Logon\\YesNo.ans", base + "Screens/Logon/YesNo.ans"},
      {base + "SCREENS/LOGON/YESNO.ANS", base + "Screens/Logon/YesNo.ans"},
      {base + "screens\\logon\\yesno.ans", base + "Screens/Logon/YesNo.ans"},
      // A name that exists as written is taken as written, even when another case exists too.
      {base + "exact.TXT", base + "exact.TXT"},
      {base + "EXACT.txt", base + "EXACT.txt"},
      // Several matches: the first in byte order.
      {base + "Exact.Txt", base + "EXACT.txt"},
      // Nothing matches: kept as written from the first missing part on.
      {base + "screens/Missing/YesNo.ans", base + "Screens/Missing/YesNo.ans"},
      {base + "SCREENS/LOGON/New.ans", base + "Screens/Logon/New.ans"},
      {base + "screens/logon/", base + "Screens/Logon/"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(HostPath(c.dos), c.host) << c.dos;
}

TEST(HostPath, RelativeNamesResolveInTheCurrentDirectory) {
  BbsDir dir;
  dir.WriteText("exitinfo.bbs", "x");
  const std::string old_cwd = std::filesystem::current_path();
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  EXPECT_EQ(HostPath("EXITINFO.BBS"), "exitinfo.bbs");
  EXPECT_EQ(HostPath(".\\EXITINFO.BBS"), "./exitinfo.bbs");
  EXPECT_EQ(HostPath("MODEM.RA"), "MODEM.RA");
  ASSERT_EQ(chdir(old_cwd.c_str()), 0);
}

TEST(DosOpen, ErrorNumbers) {
  BbsDir dir;
  dir.WriteText("file", "data");
  dir.WriteText("readonly", "data");
  dir.Chmod("readonly", 0444);
  dir.MakeDir("directory");
  struct Case {
    std::string name;
    OpenMode mode;
    int dos_error;
  } cases[] = {
      {"file", OpenMode::kReadWrite, platform::kDosOk},
      {"FILE", OpenMode::kRead, platform::kDosOk},
      {"missing", OpenMode::kRead, platform::kDosFileNotFound},
      {"nodir/file", OpenMode::kRead, platform::kDosPathNotFound},
      {"file/inside", OpenMode::kRead, platform::kDosPathNotFound},
      {"directory", OpenMode::kRead, platform::kDosAccessDenied},
      {"directory", OpenMode::kReadWrite, platform::kDosAccessDenied},
      // The read-only attribute: no write bit refuses read-write, for the superuser too.
      {"readonly", OpenMode::kReadWrite, platform::kDosAccessDenied},
      {"readonly", OpenMode::kRead, platform::kDosOk},
  };
  for (const Case& c : cases) {
    const platform::OpenResult result = DosOpen(dir.Path(c.name), c.mode);
    EXPECT_EQ(result.dos_error, c.dos_error) << c.name;
    EXPECT_EQ(result.fd >= 0, c.dos_error == 0) << c.name;
    if (result.fd >= 0) {
      EXPECT_EQ(platform::DosClose(result.fd), 0);
    }
  }
}

TEST(DosRead, ReadsUpToTheBufferOrTheEnd) {
  BbsDir dir;
  dir.WriteText("five", "12345");
  const platform::OpenResult file = DosOpen(dir.Path("five"), OpenMode::kRead);
  ASSERT_GE(file.fd, 0);
  std::uint8_t buffer[3];
  const platform::ReadResult first = platform::DosRead(file.fd, buffer);
  EXPECT_EQ(first.count, 3u);
  EXPECT_EQ(first.dos_error, 0);
  EXPECT_EQ(platform::DosRead(file.fd, buffer).count, 2u);
  EXPECT_EQ(platform::DosRead(file.fd, buffer).count, 0u);
  EXPECT_EQ(platform::DosClose(file.fd), 0);
  const platform::ReadResult closed = platform::DosRead(file.fd, buffer);
  EXPECT_EQ(closed.count, 0u);
  EXPECT_EQ(closed.dos_error, platform::kDosReadError);
}

TEST(DosErrorFromErrno, Table) {
  struct Case {
    int err;
    bool writing;
    int dos_error;
  } cases[] = {
      {ENOENT, false, 2}, {ENOTDIR, false, 3}, {EMFILE, false, 4},  {ENFILE, true, 4},
      {EACCES, false, 5}, {EPERM, true, 5},    {EISDIR, false, 5},  {EROFS, true, 5},
      {EIO, false, 100},  {EIO, true, 101},    {ENOSPC, true, 101}, {EDQUOT, true, 101},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::DosErrorFromErrno(c.err, c.writing), c.dos_error) << c.err;
  }
}

TEST(DosErrorText, NamesEveryNumber) {
  EXPECT_EQ(platform::DosErrorText(2), "File not found");
  EXPECT_EQ(platform::DosErrorText(3), "Path not found");
  EXPECT_EQ(platform::DosErrorText(4), "Too many open files");
  EXPECT_EQ(platform::DosErrorText(5), "File access denied");
  EXPECT_EQ(platform::DosErrorText(100), "Disk read error");
  EXPECT_EQ(platform::DosErrorText(101), "Disk write error");
}

// --- ReplaceFileAtomically ---

std::size_t EntriesIn(const std::string& directory) {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(directory)) ++n;
  return n;
}

TEST(ReplaceFileAtomically, ReplacesTheContentAndKeepsThePermissions) {
  BbsDir dir;
  dir.WriteText("EXITINFO.BBS", "old record that is longer");
  dir.Chmod("EXITINFO.BBS", 0640);
  const Bytes record = {1, 2, 3, 0, 255};
  EXPECT_EQ(platform::ReplaceFileAtomically(dir.Path("EXITINFO.BBS"), record), 0);
  EXPECT_EQ(dir.ReadFile("EXITINFO.BBS"), record);
  struct stat st {};
  ASSERT_EQ(stat(dir.Path("EXITINFO.BBS").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(EntriesIn(dir.path()), 1u) << "a temporary file was left behind";
}

TEST(ReplaceFileAtomically, CreatesAMissingFile) {
  BbsDir dir;
  const Bytes record = {9, 8, 7};
  EXPECT_EQ(platform::ReplaceFileAtomically(dir.Path("NEW.BBS"), record), 0);
  EXPECT_EQ(dir.ReadFile("NEW.BBS"), record);
}

TEST(ReplaceFileAtomically, WritesThroughASymbolicLink) {
  BbsDir dir;
  dir.MakeDir("real");
  dir.WriteText("real/EXITINFO.BBS", "old");
  ASSERT_EQ(symlink("real/EXITINFO.BBS", dir.Path("EXITINFO.BBS").c_str()), 0);
  const Bytes record = {4, 5};
  EXPECT_EQ(platform::ReplaceFileAtomically(dir.Path("EXITINFO.BBS"), record), 0);
  EXPECT_EQ(dir.ReadFile("real/EXITINFO.BBS"), record);
  struct stat st {};
  ASSERT_EQ(lstat(dir.Path("EXITINFO.BBS").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
}

TEST(ReplaceFileAtomically, FailuresLeaveTheOldFileAndNoTemporaryFile) {
  struct Case {
    const char* name;
    const char* target;
    int dos_error;
  } cases[] = {
      {"a directory where the file should be", "EXITINFO.BBS", platform::kDosAccessDenied},
      {"a read-only file", "READONLY.BBS", platform::kDosAccessDenied},
      {"a missing directory", "gone/EXITINFO.BBS", platform::kDosPathNotFound},
      {"a file as a directory", "plain/EXITINFO.BBS", platform::kDosPathNotFound},
  };
  for (const Case& c : cases) {
    BbsDir dir;
    dir.MakeDir("EXITINFO.BBS");
    dir.WriteText("EXITINFO.BBS/inside", "keep");
    dir.WriteText("READONLY.BBS", "keep");
    dir.Chmod("READONLY.BBS", 0444);
    dir.WriteText("plain", "keep");
    const std::size_t entries = EntriesIn(dir.path());
    const Bytes record = {1, 2, 3};
    EXPECT_EQ(platform::ReplaceFileAtomically(dir.Path(c.target), record), c.dos_error) << c.name;
    EXPECT_EQ(dir.ReadFile("EXITINFO.BBS/inside"), Bytes({'k', 'e', 'e', 'p'})) << c.name;
    EXPECT_EQ(dir.ReadFile("READONLY.BBS"), Bytes({'k', 'e', 'e', 'p'})) << c.name;
    EXPECT_EQ(EntriesIn(dir.path()), entries) << c.name;
  }
}

TEST(ReplaceFileAtomically, UnwritableDirectoryIsAccessDenied) {
  RUN_AS_UNPRIVILEGED_USER();  // root writes into read-only directories
  BbsDir dir;
  dir.WriteText("EXITINFO.BBS", "keep");
  dir.Chmod(".", 0555);
  EXPECT_EQ(platform::ReplaceFileAtomically(dir.Path("EXITINFO.BBS"), Bytes{1}),
            platform::kDosAccessDenied);
  dir.Chmod(".", 0755);
  EXPECT_EQ(dir.ReadFile("EXITINFO.BBS"), Bytes({'k', 'e', 'e', 'p'}));
}

}  // namespace
