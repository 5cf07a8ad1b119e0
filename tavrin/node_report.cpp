#include "tavrin/node_report.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "platform/process/host_report.h"
#include "runtime/caller_charset.h"

namespace tavrin {
namespace {

// More than a door ever says; what comes after it is not read.
constexpr std::size_t kMostRead = 4096;
constexpr std::string_view kCharsetWord = "charset ";

}  // namespace

NodeReport::NodeReport() {
  int fds[2];
  // Both ends close-on-exec until Environment() hands the write end on; the read end stays so.
  if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return;
  read_fd_ = fds[0];
  write_fd_ = fds[1];
}

NodeReport::~NodeReport() {
  if (read_fd_ >= 0) close(read_fd_);
  if (write_fd_ >= 0) close(write_fd_);
}

std::string NodeReport::Environment() {
  if (write_fd_ < 0) return "";
  if (fcntl(write_fd_, F_SETFD, 0) != 0) return "";
  return std::string(platform::kHostReportVariable) + "=" + std::to_string(write_fd_);
}

std::optional<std::string> NodeReport::Charset() {
  if (read_fd_ < 0) return std::nullopt;
  std::string said;
  char buffer[512];
  while (said.size() < kMostRead) {
    const ssize_t n = read(read_fd_, buffer, sizeof buffer);
    if (n > 0) {
      said.append(buffer, static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;  // end of file, or nothing more now
    }
  }
  // Only a name tavrin knows is taken: nothing else the door wrote reaches the sysop's log.
  std::optional<std::string> charset;
  std::size_t start = 0;
  for (std::size_t end; (end = said.find('\n', start)) != std::string::npos; start = end + 1) {
    const std::string_view line = std::string_view(said).substr(start, end - start);
    if (!line.starts_with(kCharsetWord)) continue;
    const auto setting = door::ParseCharset(line.substr(kCharsetWord.size()));
    if (setting == door::CharsetSetting::Utf8) charset = "utf-8";
    if (setting == door::CharsetSetting::Cp437) charset = "cp437";
  }
  return charset;
}

}  // namespace tavrin
