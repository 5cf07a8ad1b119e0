// DOS file semantics: path names, the read-only attribute, error numbers, atomic replacement.
#include "platform/dos_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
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
      {"file", OpenMode::ReadWrite, platform::DosOk},
      {"FILE", OpenMode::Read, platform::DosOk},
      {"missing", OpenMode::Read, platform::DosFileNotFound},
      {"nodir/file", OpenMode::Read, platform::DosPathNotFound},
      {"file/inside", OpenMode::Read, platform::DosPathNotFound},
      {"directory", OpenMode::Read, platform::DosAccessDenied},
      {"directory", OpenMode::ReadWrite, platform::DosAccessDenied},
      // The read-only attribute: no write bit refuses read-write, for the superuser too.
      {"readonly", OpenMode::ReadWrite, platform::DosAccessDenied},
      {"readonly", OpenMode::Read, platform::DosOk},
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
  const platform::OpenResult file = DosOpen(dir.Path("five"), OpenMode::Read);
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
  EXPECT_EQ(closed.dos_error, platform::DosReadError);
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

ino_t Inode(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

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
      {"a directory where the file should be", "EXITINFO.BBS", platform::DosAccessDenied},
      {"a read-only file", "READONLY.BBS", platform::DosAccessDenied},
      {"a missing directory", "gone/EXITINFO.BBS", platform::DosPathNotFound},
      {"a file as a directory", "plain/EXITINFO.BBS", platform::DosPathNotFound},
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

// Regression: a node directory the door could not write lost the record, though the file
// itself was writable. Such a file is now rewritten in place (the same file, no temporary one).
TEST(ReplaceFileAtomically, UnwritableDirectoryRewritesAWritableFileInPlace) {
  RUN_AS_UNPRIVILEGED_USER();  // root writes into read-only directories
  const struct {
    const char* name;
    const char* old_file;  // nullptr: none
    mode_t mode;
    int dos_error;
  } cases[] = {
      {"a writable file, longer than the record", "an old record, longer", 0644, platform::DosOk},
      {"a writable file, shorter than the record", "ab", 0600, platform::DosOk},
      {"a read-only file", "keep", 0444, platform::DosAccessDenied},
      {"no file", nullptr, 0, platform::DosAccessDenied},
  };
  const Bytes record = {1, 2, 3, 0, 255};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BbsDir dir;
    ino_t inode = 0;
    if (c.old_file != nullptr) {
      dir.WriteText("EXITINFO.BBS", c.old_file);
      dir.Chmod("EXITINFO.BBS", c.mode);
      inode = Inode(dir.Path("EXITINFO.BBS"));
    }
    dir.Chmod(".", 0555);
    EXPECT_EQ(platform::ReplaceFileAtomically(dir.Path("EXITINFO.BBS"), record), c.dos_error);
    dir.Chmod(".", 0755);
    if (c.old_file == nullptr) {
      EXPECT_EQ(EntriesIn(dir.path()), 0u);
      continue;
    }
    const std::string old_file = c.old_file;
    EXPECT_EQ(dir.ReadFile("EXITINFO.BBS"),
              c.dos_error == platform::DosOk ? record : Bytes(old_file.begin(), old_file.end()));
    EXPECT_EQ(Inode(dir.Path("EXITINFO.BBS")), inode);
    struct stat st {};
    ASSERT_EQ(stat(dir.Path("EXITINFO.BBS").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.mode);
    EXPECT_EQ(EntriesIn(dir.path()), 1u);
  }
}

// Regression: the replace followed a link to anything, and turned a device node or a FIFO
// behind it into a regular file (for a door run as root, any file of the system). A link is
// followed only when it belongs to the door's user or to the owner of its directory, and only
// to a regular file; else the replace is refused and writes nothing, and the file is not one
// to read a record from either.
TEST(ReplaceFileAtomically, LinksItDoesNotFollow) {
  const bool root = geteuid() == 0;
  uid_t stranger = 0;
  gid_t stranger_group = 0;
  std::string error;
  if (root) {
    ASSERT_TRUE(unprivileged::FindOrMakeTestUser(stranger, stranger_group, error)) << error;
  }
  const struct {
    const char* name;
    const char* link_to;  // from the node directory
    bool needs_root;
    bool stranger_owns_link;
    bool stranger_owns_directory;
    int dos_error;
  } cases[] = {
      {"a FIFO", "fifo", false, false, false, platform::DosAccessDenied},
      {"a link to a FIFO", "to-fifo", false, false, false, platform::DosAccessDenied},
      {"a device node", "device", true, false, false, platform::DosAccessDenied},
      {"a link to itself", "EXITINFO.BBS", false, false, false, platform::DosAccessDenied},
      {"a file, the link another user's", "real/EXITINFO.BBS", true, true, false,
       platform::DosAccessDenied},
      {"a file, the link the directory owner's", "real/EXITINFO.BBS", true, true, true,
       platform::DosOk},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needs_root && !root) continue;  // only root can make these
    BbsDir dir;
    dir.MakeDir("real");
    dir.WriteText("real/EXITINFO.BBS", "keep");
    ASSERT_EQ(mkfifo(dir.Path("fifo").c_str(), 0644), 0);
    ASSERT_EQ(symlink("fifo", dir.Path("to-fifo").c_str()), 0);
    if (root) {
      ASSERT_EQ(mknod(dir.Path("device").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
    }
    const std::string link = dir.Path("EXITINFO.BBS");
    ASSERT_EQ(symlink(c.link_to, link.c_str()), 0);
    if (c.stranger_owns_link) {
      ASSERT_EQ(lchown(link.c_str(), stranger, stranger_group), 0);
    }
    if (c.stranger_owns_directory) {
      ASSERT_EQ(chown(dir.path().c_str(), stranger, -1), 0);
    }

    EXPECT_EQ(platform::ReplaceableFile(link), c.dos_error);
    EXPECT_EQ(platform::ReplaceFileAtomically(link, Bytes{1, 2}), c.dos_error);
    if (c.stranger_owns_directory) {
      ASSERT_EQ(chown(dir.path().c_str(), 0, -1), 0);
    }
    const Bytes expected = c.dos_error == platform::DosOk ? Bytes{1, 2} : Bytes{'k', 'e', 'e', 'p'};
    EXPECT_EQ(dir.ReadFile("real/EXITINFO.BBS"), expected);
    struct stat st {};
    ASSERT_EQ(lstat(dir.Path("fifo").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    if (root) {
      ASSERT_EQ(lstat(dir.Path("device").c_str(), &st), 0);
      EXPECT_TRUE(S_ISCHR(st.st_mode));
    }
    ASSERT_EQ(lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
  }
}

// Regression: a door killed while replacing left its temporary file for ever. The temporary
// file is named after its process; only those of processes that are gone are removed.
TEST(RemoveStaleReplacements, RemovesOnlyTheTemporaryFilesOfProcessesThatAreGone) {
  const pid_t gone = fork();
  ASSERT_GE(gone, 0);
  if (gone == 0) _exit(0);
  ASSERT_EQ(waitpid(gone, nullptr, 0), gone);
  const std::string dead = std::to_string(gone);
  const std::string alive = std::to_string(getpid());

  BbsDir dir;
  dir.WriteText("EXITINFO.BBS", "keep");
  const struct {
    std::string name;
    bool removed;
  } cases[] = {
      {".dosreplace." + dead + ".a1B2c3", true},
      {".dosreplace." + dead + ".zzzzzz", true},
      {".dosreplace." + alive + ".a1B2c3", false},  // still being written
      {".dosreplace.a1B2c3", false},                // no process named
      {".dosreplace." + dead + ".a1B2c", false},
      {".dosreplace." + dead + ".a1B2c3x", false},
      {".dosreplace.-" + dead + ".a1B2c3", false},
      {".dosreplace." + dead + "x.a1B2c3", false},
      {"dosreplace." + dead + ".a1B2c3", false},
      {"EXITINFO.BBS", false},
  };
  for (const auto& c : cases) {
    if (c.name != "EXITINFO.BBS") dir.WriteText(c.name, "x");
  }
  dir.MakeDir(".dosreplace." + dead + ".subdir");  // not a file
  platform::RemoveStaleReplacements(dir.Path("EXITINFO.BBS"));
  for (const auto& c : cases) {
    EXPECT_EQ(!std::filesystem::exists(dir.Path(c.name)), c.removed) << c.name;
  }
  EXPECT_TRUE(std::filesystem::is_directory(dir.Path(".dosreplace." + dead + ".subdir")));
}

}  // namespace
