#include "platform/file_io.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace platform {

bool WriteAll(int fd, std::string_view bytes) {
  bool socket = true;  // until the descriptor says otherwise
  while (!bytes.empty()) {
    ssize_t n = -1;
    if (socket) {
      n = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n < 0 && errno == ENOTSOCK) {
        socket = false;
        continue;
      }
    } else {
      n = write(fd, bytes.data(), bytes.size());
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) {
      errno = ENOSPC;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool SyncDirectory(const std::string& directory) {
  const int fd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = fsync(fd) == 0;
  close(fd);
  return ok;
}

namespace {
int g_standard_output_error = 0;
}  // namespace

bool WriteStandardOutput(std::string_view text) {
  if (WriteAll(STDOUT_FILENO, text)) return true;
  if (g_standard_output_error == 0) g_standard_output_error = errno;
  return false;
}

int StandardOutputError() {
  return g_standard_output_error;
}

bool ReadUpTo(int fd, std::size_t most, std::string& bytes) {
  bytes.clear();
  char buffer[4096];
  while (bytes.size() < most) {
    const std::size_t want = std::min(sizeof buffer, most - bytes.size());
    const ssize_t n = read(fd, buffer, want);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  return true;
}

bool ReadFileUpTo(const std::string& path, std::size_t most, std::string& bytes,
                  std::string& error) {
  const OwnedFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd && ReadUpTo(fd.get(), most, bytes)) return true;
  error = path + ": " + std::strerror(errno);
  return false;
}

bool ReadRegularFileUpTo(const std::string& path, std::size_t most, std::string& bytes,
                         std::string& error) {
  const OwnedFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  struct stat file {};
  if (fd && fstat(fd.get(), &file) == 0 && !S_ISREG(file.st_mode)) {
    error = path + ": not a regular file";
    return false;
  }
  if (fd && ReadUpTo(fd.get(), most, bytes)) return true;
  error = path + ": " + std::strerror(errno);
  return false;
}

void OwnedFd::Reset(int fd) {
  if (fd_ >= 0 && fd_ != fd) close(fd_);
  fd_ = fd;
}

}  // namespace platform
