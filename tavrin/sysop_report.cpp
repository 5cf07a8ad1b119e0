#include "tavrin/sysop_report.h"

#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <string>

#include "platform/file_io.h"

namespace tavrin {
namespace {

bool g_caller_line_known = false;
int g_caller_fd = -1;

bool SameOpenFile(int a, int b) {
  struct stat sa {
  }, sb{};
  return a >= 0 && b >= 0 && fstat(a, &sa) == 0 && fstat(b, &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

bool StandardErrorIsCallersLine() {
  if (g_caller_line_known) return SameOpenFile(STDERR_FILENO, g_caller_fd);
  struct stat input {};
  return fstat(STDIN_FILENO, &input) == 0 && S_ISSOCK(input.st_mode) &&
         SameOpenFile(STDERR_FILENO, STDIN_FILENO);
}

}  // namespace

void SetCallerLine(int fd) {
  g_caller_line_known = true;
  g_caller_fd = fd;
}

void ReportToSysop(std::string_view line) {
  if (StandardErrorIsCallersLine()) {
    openlog("tavrin", LOG_PID, LOG_USER);
    syslog(LOG_NOTICE, "%.*s", static_cast<int>(line.size()), line.data());
    closelog();
    return;
  }
  std::string text = "tavrin: ";
  text += line;
  text += '\n';
  platform::WriteAll(STDERR_FILENO, text);
}

}  // namespace tavrin
