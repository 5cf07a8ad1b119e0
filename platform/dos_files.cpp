// DOS file semantics on Linux: "\" as "/", names looked up without regard to case, the
// read-only attribute taken from the permission bits, errno turned into DOS error numbers, and
// EXITINFO.BBS replaced through a temporary file so the BBS never sees half a record.
//
// The file, in order:
//   - names without regard to case, directories of a path (FindIgnoringCase, DirectoryOf);
//   - which symbolic links a replacement follows (TrustedLink, ReplacementTarget, with
//     FollowTrustedLinks of dos_files.h);
//   - the temporary files of replacements and their owners (TemporaryPrefix, TemporaryOwner);
//   - a rewrite in place where the directory takes no new file (RewriteInPlace);
//   - the operations of dos_files.h: HostPath, DosOpen, DosRead, DosClose, the replacement,
//     RemoveStaleReplacements, and errno as a DOS error number last.
#include "platform/dos_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <optional>
#include <vector>

#include "platform/file_io.h"
#include "platform/process/signals.h"

namespace platform {
namespace {

constexpr mode_t kAnyWriteBit = S_IWUSR | S_IWGRP | S_IWOTH;

bool SameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]);
    unsigned char y = static_cast<unsigned char>(b[i]);
    if (x >= 'a' && x <= 'z') x = static_cast<unsigned char>(x - 'a' + 'A');
    if (y >= 'a' && y <= 'z') y = static_cast<unsigned char>(y - 'a' + 'A');
    if (x != y) return false;
  }
  return true;
}

bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// The entry of `directory` that matches `name` without regard to case; the first in byte order
// when several do, so the choice does not depend on the order the directory lists them in.
std::string FindIgnoringCase(const std::string& directory, std::string_view name) {
  DIR* dir = opendir(directory.empty() ? "." : directory.c_str());
  if (dir == nullptr) return std::string(name);
  std::vector<std::string> matches;
  while (dirent* entry = readdir(dir)) {
    if (SameIgnoringCase(entry->d_name, name)) matches.emplace_back(entry->d_name);
  }
  closedir(dir);
  if (matches.empty()) return std::string(name);
  return *std::min_element(matches.begin(), matches.end());
}

std::string DirectoryOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

bool IsDirectory(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// ENOENT is "path not found" when it is a directory of the path that is missing.
int DosErrorForPath(int err, const std::string& host_path, bool writing) {
  if (err == ENOENT && !IsDirectory(DirectoryOf(host_path))) return DosPathNotFound;
  return DosErrorFromErrno(err, writing);
}

// A symbolic link is followed only when its owner is the door's user or the owner of the
// directory it is in (the kernel's protected-symlinks rule), so that nobody else's link can
// point a replacement at a file of their choosing.
bool TrustedLink(const std::string& link, const struct stat& link_stat) {
  if (link_stat.st_uid == geteuid()) return true;
  struct stat directory;
  return stat(DirectoryOf(link).c_str(), &directory) == 0 && directory.st_uid == link_stat.st_uid;
}

// The path a link at `link` leads to, taken from the link's own directory when relative.
std::optional<std::string> LinkDestination(const std::string& link) {
  char buffer[PATH_MAX];
  const ssize_t n = readlink(link.c_str(), buffer, sizeof buffer);
  if (n < 0 || static_cast<std::size_t>(n) >= sizeof buffer) return std::nullopt;
  std::string destination(buffer, static_cast<std::size_t>(n));
  if (destination.empty()) return std::nullopt;
  if (destination.front() != '/') destination = DirectoryOf(link) + "/" + destination;
  return destination;
}

// Where a replacement of `host_path` goes: the end of its chain of symbolic links, so that a
// BBS that links its node's EXITINFO.BBS elsewhere finds the new record where it looks for
// it. DosAccessDenied for a link not to be followed, a chain that is too long or one that
// ends in something other than a regular file. A link that leads nowhere is itself replaced.
int ReplacementTarget(const std::string& host_path, std::string& target) {
  std::string end;
  int links = 0;
  if (const int error = FollowTrustedLinks(host_path, end, links); error != DosOk) return error;
  struct stat st;
  if (lstat(end.c_str(), &st) != 0) {
    target = links == 0 ? end : host_path;
    return DosOk;
  }
  // Through a link only to a regular file: a device or a FIFO is never made one.
  if (links > 0 && !S_ISREG(st.st_mode)) return DosAccessDenied;
  target = end;
  return DosOk;
}

// A replacement's temporary file is named after the process that makes it,
// ".dosreplace.<pid>." and six characters that make it unique, so that one left behind by a
// process that was killed can be told from one that is still being written.
constexpr std::string_view kTemporaryStart = ".dosreplace.";
constexpr std::size_t kTemporaryUnique = 6;

std::string TemporaryPrefix(const std::string& directory) {
  return directory + "/" + std::string(kTemporaryStart) + std::to_string(getpid()) + ".";
}

// The process a temporary file of a replacement was made by, or nothing for any other name.
std::optional<pid_t> TemporaryOwner(std::string_view name) {
  if (!name.starts_with(kTemporaryStart)) return std::nullopt;
  name.remove_prefix(kTemporaryStart.size());
  const std::size_t dot = name.find('.');
  if (dot == std::string_view::npos || dot == 0 || dot > 10) return std::nullopt;
  if (name.size() - dot - 1 != kTemporaryUnique) return std::nullopt;
  long pid = 0;
  for (const char c : name.substr(0, dot)) {
    if (c < '0' || c > '9') return std::nullopt;
    pid = pid * 10 + (c - '0');
  }
  if (pid <= 0 || pid > INT_MAX) return std::nullopt;
  return static_cast<pid_t>(pid);
}

// The replacement where the directory takes no new file: the file itself is written over
// from its start, cut to the new length and flushed. Not atomic as the rename is (a crash of
// the machine in the middle may leave it torn), but it keeps the caller's result where the
// rename could not.
int RewriteInPlace(const std::string& target, std::span<const std::uint8_t> bytes) {
  const int fd = open(target.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return DosErrorForPath(errno, target, true);
  struct stat st;
  int error = DosOk;
  if (fstat(fd, &st) != 0) {
    error = DosErrorFromErrno(errno, true);
  } else if (!S_ISREG(st.st_mode)) {
    error = DosAccessDenied;
  }
  std::size_t done = 0;
  while (error == DosOk && done < bytes.size()) {
    const ssize_t n =
        pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error = n < 0 ? DosErrorFromErrno(errno, true) : DosWriteError;
    } else {
      done += static_cast<std::size_t>(n);
    }
  }
  if (error == DosOk && ftruncate(fd, static_cast<off_t>(bytes.size())) != 0) {
    error = DosErrorFromErrno(errno, true);
  }
  if (error == DosOk && fsync(fd) != 0) error = DosErrorFromErrno(errno, true);
  if (close(fd) != 0 && errno != EINTR && error == DosOk) error = DosErrorFromErrno(errno, true);
  return error;
}

// Sleep in the kernel until `fd` has input (or its writer is gone) or a signal comes, then act
// on the signal.
void WaitForInputOrSignal(int fd) {
  pollfd polled[2] = {{fd, POLLIN, 0}, {SignalWakeFd(), POLLIN, 0}};
  const nfds_t count = polled[1].fd >= 0 ? 2 : 1;
  constexpr int kLookAgainMs = 1000;  // only without a signal pipe to wake the wait
  poll(polled, count, count == 2 ? -1 : kLookAgainMs);
  DispatchSignalsInFileWait();
}

}  // namespace

std::string_view DosErrorText(int dos_error) {
  switch (dos_error) {
    case DosOk:
      return "No error";
    case DosFileNotFound:
      return "File not found";
    case DosPathNotFound:
      return "Path not found";
    case DosTooManyOpenFiles:
      return "Too many open files";
    case DosAccessDenied:
      return "File access denied";
    case DosReadError:
      return "Disk read error";
    case DosWriteError:
      return "Disk write error";
    default:
      return "I/O error";
  }
}

std::string HostPath(std::string_view dos_path) {
  std::string path(dos_path);
  std::replace(path.begin(), path.end(), '\\', '/');
  if (path.empty() || Exists(path)) return path;

  // Walk the components; the first one that does not exist as written is looked up in its
  // directory without regard to case. Past a component found in neither way the rest is kept
  // as written (the open will report what is missing).
  std::string result;
  std::size_t start = 0;
  if (path[0] == '/') {
    result = "/";
    start = 1;
  }
  bool resolving = true;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    const std::string_view component = std::string_view(path).substr(start, end - start);
    std::string next = result;
    if (!component.empty() && component != "." && component != ".." && resolving) {
      std::string as_written = result + std::string(component);
      if (Exists(as_written)) {
        next = as_written;
      } else {
        const std::string found = FindIgnoringCase(result.empty() ? "." : result, component);
        next = result + found;
        if (!Exists(next)) resolving = false;
      }
    } else {
      next += std::string(component);
    }
    result = next;
    if (end == path.size()) break;
    result += '/';
    start = end + 1;
  }
  return result;
}

OpenResult DosOpen(std::string_view dos_path, OpenMode mode) {
  const std::string host = HostPath(dos_path);
  // Non-blocking, so that opening a FIFO never waits for a writer where no signal could end
  // the wait (DosRead waits for it instead); a terminal never becomes the controlling one.
  const int flags =
      (mode == OpenMode::ReadWrite ? O_RDWR : O_RDONLY) | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
  const int fd = open(host.c_str(), flags);
  if (fd < 0) return {-1, DosErrorForPath(errno, host, false)};
  struct stat st;
  if (fstat(fd, &st) != 0) {
    const int err = errno;
    close(fd);
    return {-1, DosErrorFromErrno(err, false)};
  }
  // A directory is no file; a file without any write bit has the read-only attribute, which
  // DOS honours even for the superuser.
  if (S_ISDIR(st.st_mode) || (mode == OpenMode::ReadWrite && (st.st_mode & kAnyWriteBit) == 0)) {
    close(fd);
    return {-1, DosAccessDenied};
  }
  return {fd, DosOk};
}

ReadResult DosRead(int fd, std::span<std::uint8_t> buffer) {
  std::size_t done = 0;
  struct stat st;
  const bool stream = fstat(fd, &st) == 0 && !S_ISREG(st.st_mode);
  while (done < buffer.size()) {
    // A FIFO or a device may keep a read waiting, or never come to an end (/dev/zero): the
    // signals that end the door are acted on before every read of one.
    if (stream) WaitForInputOrSignal(fd);
    const ssize_t n = read(fd, buffer.data() + done, buffer.size() - done);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      return {0, DosReadError};
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return {done, DosOk};
}

int DosClose(int fd) {
  // On Linux the descriptor is gone even when close reports EINTR.
  if (close(fd) != 0 && errno != EINTR) return DosErrorFromErrno(errno, true);
  return DosOk;
}

int FollowTrustedLinks(const std::string& host_path, std::string& end, int& links) {
  constexpr int kMaxLinks = 40;  // as the kernel's own limit
  end = host_path;
  for (links = 0;; ++links) {
    struct stat st;
    if (lstat(end.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return DosOk;
    if (links == kMaxLinks || !TrustedLink(end, st)) return DosAccessDenied;
    const std::optional<std::string> destination = LinkDestination(end);
    if (!destination) return DosAccessDenied;
    end = *destination;
  }
}

int ReplaceableFile(std::string_view dos_path) {
  std::string target;
  return ReplacementTarget(HostPath(dos_path), target);
}

int ReplaceFileAtomically(std::string_view dos_path, std::span<const std::uint8_t> bytes) {
  std::string target;
  if (const int error = ReplacementTarget(HostPath(dos_path), target); error != DosOk) {
    return error;
  }
  const std::string directory = DirectoryOf(target);

  struct stat old_file;
  const bool had_old = stat(target.c_str(), &old_file) == 0;
  if (had_old && (S_ISDIR(old_file.st_mode) || (old_file.st_mode & kAnyWriteBit) == 0)) {
    return DosAccessDenied;  // DOS cannot create a file over a directory or a read-only one
  }

  std::string temp = TemporaryPrefix(directory) + "XXXXXX";
  const int fd = mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) {
    const int err = errno;
    // A directory the door may not write in, with the file itself writable: the file is
    // rewritten where it is instead.
    if (had_old && S_ISREG(old_file.st_mode) && (err == EACCES || err == EPERM)) {
      return RewriteInPlace(target, bytes);
    }
    return DosErrorForPath(err, temp, true);
  }

  int error = DosOk;
  if (had_old) {
    // Keep the BBS's owner and permissions. Only the superuser may give a file away; for
    // anyone else the owner is already right or cannot be changed, so a failure is no error.
    [[maybe_unused]] const int chown_result = fchown(fd, old_file.st_uid, old_file.st_gid);
    if (fchmod(fd, old_file.st_mode & 07777) != 0) error = DosErrorFromErrno(errno, true);
  } else {
    const mode_t mask = umask(0);
    umask(mask);
    if (fchmod(fd, 0666 & ~mask) != 0) error = DosErrorFromErrno(errno, true);
  }
  if (error == DosOk && !WriteAll(fd, bytes)) error = DosErrorFromErrno(errno, true);
  if (error == DosOk && fsync(fd) != 0) error = DosErrorFromErrno(errno, true);
  if (close(fd) != 0 && errno != EINTR && error == DosOk) error = DosErrorFromErrno(errno, true);
  if (error == DosOk && rename(temp.c_str(), target.c_str()) != 0) {
    error = DosErrorForPath(errno, target, true);
  }
  if (error != DosOk) {
    unlink(temp.c_str());
    return error;
  }
  // The rename itself reaches the disk with the directory.
  SyncDirectory(directory);
  return DosOk;
}

void RemoveStaleReplacements(std::string_view dos_path) {
  std::string target;
  if (ReplacementTarget(HostPath(dos_path), target) != DosOk) return;
  const std::string directory = DirectoryOf(target);
  DIR* dir = opendir(directory.c_str());
  if (dir == nullptr) return;
  std::vector<std::string> stale;
  while (dirent* entry = readdir(dir)) {
    const std::optional<pid_t> owner = TemporaryOwner(entry->d_name);
    // Gone: no such process. One that exists, whoever it belongs to, may still be writing.
    if (owner && kill(*owner, 0) != 0 && errno == ESRCH) stale.emplace_back(entry->d_name);
  }
  closedir(dir);
  for (const std::string& name : stale) {
    const std::string path = directory + "/" + name;
    struct stat st;
    if (lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) unlink(path.c_str());
  }
}

int DosErrorFromErrno(int err, bool writing) {
  switch (err) {
    case 0:
      return DosOk;
    case ENOENT:
      return DosFileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return DosPathNotFound;
    case EMFILE:
    case ENFILE:
      return DosTooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EROFS:
    case ETXTBSY:
    case EBUSY:
      return DosAccessDenied;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return DosWriteError;
    default:
      return writing ? DosWriteError : DosReadError;
  }
}

}  // namespace platform
