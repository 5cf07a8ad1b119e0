// Whole runs of bytes on a descriptor: all of them written, or up to so many read, however many
// calls that takes; a directory flushed to the disk; and a descriptor that one place owns and
// closes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace platform {

// All of `bytes` to `fd`. False, errno set, when a write fails (ENOSPC for one that takes
// nothing). A socket is written with MSG_NOSIGNAL: a peer that has gone gives EPIPE, never
// SIGPIPE.
bool WriteAll(int fd, std::string_view bytes);
inline bool WriteAll(int fd, std::span<const std::uint8_t> bytes) {
  return WriteAll(fd, {reinterpret_cast<const char*>(bytes.data()), bytes.size()});
}

// All of `text` to standard output as it stands (a program's --help and --version, a tool's
// answer). A write that fails is remembered for StandardOutputError.
bool WriteStandardOutput(std::string_view text);
// The errno of the first WriteStandardOutput that failed, 0 when none did: the program's
// end tells it once (a full disk, a closed pipe) instead of each place that writes.
int StandardOutputError();

// Up to `most` bytes from `fd`, until end of file, into `bytes`; false (errno set) on a read
// error.
bool ReadUpTo(int fd, std::size_t most, std::string& bytes);

// Up to `most` bytes of the file at `path`; false with `error` ("PATH: reason") when it cannot
// be opened or read.
bool ReadFileUpTo(const std::string& path, std::size_t most, std::string& bytes,
                  std::string& error);

// The same for a file that must be a regular one: opened without waiting (a FIFO with no
// writer, a device) and refused with "PATH: not a regular file" when it is not one.
bool ReadRegularFileUpTo(const std::string& path, std::size_t most, std::string& bytes,
                         std::string& error);

// Flushes the directory `directory` to the disk, so that a file made or renamed in it lasts a
// crash; false when it cannot be opened or flushed.
bool SyncDirectory(const std::string& directory);

// A descriptor that is closed when its owner goes (or is given another).
class OwnedFd {
 public:
  OwnedFd() = default;
  explicit OwnedFd(int fd) : fd_(fd) {}
  ~OwnedFd() { Reset(); }
  OwnedFd(OwnedFd&& other) noexcept : fd_(other.Release()) {}
  OwnedFd& operator=(OwnedFd&& other) noexcept {
    if (this != &other) Reset(other.Release());
    return *this;
  }
  OwnedFd(const OwnedFd&) = delete;
  OwnedFd& operator=(const OwnedFd&) = delete;

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  // The descriptor, no longer owned.
  int Release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  // Close the descriptor held, if any, and own `fd` instead.
  void Reset(int fd = -1);

 private:
  int fd_ = -1;
};

}  // namespace platform
