// DOS file semantics on Linux: path names, the read-only attribute, DOS error numbers, and the
// atomic replacement of a file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace platform {

// Every operation here reports the same way, as DOS does: a DOS error number, DosOk (0) for
// success, on its own or beside the value the operation gives (OpenResult, ReadResult).
// No errno and no -1 reach the caller.

// DOS error numbers, which are also the exit codes of run-time I/O errors.
enum DosError : int {
  DosOk = 0,
  DosFileNotFound = 2,
  DosPathNotFound = 3,
  DosTooManyOpenFiles = 4,
  DosAccessDenied = 5,
  DosReadError = 100,
  DosWriteError = 101,
};

// Short name of a DOS error for the one-line report ("File not found", ...).
std::string_view DosErrorText(int dos_error);

// A DOS path as a host path: "\" becomes "/", and a component that does not exist as written
// is looked up without regard to case in its directory.
std::string HostPath(std::string_view dos_path);

enum class OpenMode { Read, ReadWrite };

struct OpenResult {
  int fd = -1;        // open descriptor on success
  int dos_error = 0;  // 0 on success, else a DosError
};

// Open an existing file as DOS would. ReadWrite fails with DosAccessDenied on a file that
// has no write permission bit (the read-only attribute), also for root. A directory where a
// file is expected is DosAccessDenied; a missing directory in the path DosPathNotFound.
OpenResult DosOpen(std::string_view dos_path, OpenMode mode);

struct ReadResult {
  std::size_t count = 0;  // bytes read, fewer than asked only at end of file
  int dos_error = 0;      // 0 on success, else DosReadError (and no count)
};

// Read up to `buffer.size()` bytes, retrying short reads until end of file.
ReadResult DosRead(int fd, std::span<std::uint8_t> buffer);

// Close; returns 0 or a DosError.
int DosClose(int fd);

// Replace the file at `dos_path` with `bytes`: written to a temporary file in the same
// directory, flushed to disk and renamed over the old one. On any failure the old file is
// untouched, the temporary file removed, and the DosError returned (a full disk is
// DosWriteError). A symbolic link at `dos_path` is followed, and the file it leads to
// replaced, only when each link of the chain belongs to the door's user or to the owner of
// the directory the link is in, and only to a regular file; else DosAccessDenied and nothing
// is written. Where the directory takes no new file (no write permission) but the old file
// is writable, the old file is rewritten in place and flushed instead.
int ReplaceFileAtomically(std::string_view dos_path, std::span<const std::uint8_t> bytes);

// The end of the chain of symbolic links at `host_path` (a host path, taken as it is), each
// link followed only by the rule ReplaceFileAtomically follows them by, into `end`: `host_path`
// itself when it is no link, and the path a link leads to where there is nothing (lstat tells).
// `links` the number of links followed. DosAccessDenied for a link not to be followed or a
// chain longer than the kernel's 40.
int FollowTrustedLinks(const std::string& host_path, std::string& end, int& links);

// DosOk when ReplaceFileAtomically would follow what is at `dos_path` (no link, or links it
// follows to a regular file), else DosAccessDenied. A file that could not be replaced is
// not to be read as a record either.
int ReplaceableFile(std::string_view dos_path);

// Remove the temporary files that replacements in the directory of `dos_path` left when their
// process was killed (named after a process that no longer exists). Nothing else is touched.
void RemoveStaleReplacements(std::string_view dos_path);

// DOS error for an errno value of a failed open, read or write.
int DosErrorFromErrno(int err, bool writing);

}  // namespace platform
