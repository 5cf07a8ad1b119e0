#include "platform/process/host_report.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <string>

#include "platform/link/link_address.h"

namespace platform {
namespace {

int g_channel = -1;

// The descriptor a TAVRIN_REPORT_FD value names, or -1 for anything but a decimal number.
int DescriptorNamed(const char* value) {
  if (value == nullptr) return -1;
  const std::string_view text(value);
  int fd = -1;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), fd);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return -1;
  return fd;
}

}  // namespace

void TakeHostReportChannel() {
  g_channel = -1;
  const int fd = DescriptorNamed(std::getenv(kHostReportVariable));
  if (fd <= STDERR_FILENO) return;
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode) || CallersLinkOn(fd) != 0) return;
  const int fd_flags = fcntl(fd, F_GETFD);
  const int fl_flags = fcntl(fd, F_GETFL);
  if (fd_flags < 0 || fl_flags < 0 || (fl_flags & O_ACCMODE) == O_RDONLY) return;
  fcntl(fd, F_SETFD, fd_flags | FD_CLOEXEC);
  fcntl(fd, F_SETFL, fl_flags | O_NONBLOCK);
  g_channel = fd;
}

void ReportToHost(std::string_view line) {
  if (g_channel < 0) return;
  std::string whole(line);
  whole += '\n';
  // A pipe takes a write of up to PIPE_BUF bytes whole or not at all; a longer one is cut.
  if (whole.size() > PIPE_BUF) return;
  while (write(g_channel, whole.data(), whole.size()) < 0 && errno == EINTR) {
  }
}

}  // namespace platform
