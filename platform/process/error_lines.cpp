#include "platform/process/error_lines.h"

#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "platform/console/console.h"
#include "platform/cp437.h"
#include "platform/file_io.h"
#include "platform/services.h"

namespace platform {
namespace {

bool g_to_syslog = false;
int g_priority = LOG_ERR;

// Lines to show again on the sysop's terminal at exit (the last few are enough).
constexpr std::size_t kKeptLines = 4;
std::string g_kept_lines[kKeptLines];
std::size_t g_kept_count = 0;

}  // namespace

void RouteErrorLines(std::span<const LinkAddress> callers, LineLevel level) {
  g_priority = level == LineLevel::Notice ? LOG_NOTICE : LOG_ERR;
  g_to_syslog = false;
  for (const LinkAddress& caller : callers)
    g_to_syslog = g_to_syslog || IsOnLine(STDERR_FILENO, caller);
}

void RouteDoorErrorLines() {
  std::vector<LinkAddress> callers;
  for (PortLink& link : PortLinks()) callers.push_back(std::move(link.address));
  RouteErrorLines(callers);
}

void WriteErrorLine(std::string_view line) {
  if (g_to_syslog) {
    openlog(program_invocation_short_name, LOG_PID, LOG_USER);
    syslog(g_priority, "%.*s", static_cast<int>(line.size()), line.data());
    return;
  }
  std::string text = program_invocation_short_name;
  text += ": ";
  text += line;
  text += '\n';
  WriteAll(STDERR_FILENO, text);
}

int ExitCodeAfterOutput(int code) {
  const int error = StandardOutputError();
  if (error == 0) return code;
  if (error != EPIPE) WriteErrorLine(std::string("write error: ") + std::strerror(error));
  return 1;
}

void ReportLine(std::string_view line) {
  Console* console = Current().console;
  if (console == nullptr || !console->Present()) {
    WriteErrorLine(Cp437ToUtf8Text(line));
    return;
  }
  if (g_kept_count == kKeptLines) {
    for (std::size_t i = 1; i < kKeptLines; ++i) g_kept_lines[i - 1] = g_kept_lines[i];
    --g_kept_count;
  }
  g_kept_lines[g_kept_count++] = Cp437ToUtf8Text(line);
}

void PrintKeptLines(Console& console) {
  for (std::size_t i = 0; i < g_kept_count; ++i) console.PrintAfterRestore(g_kept_lines[i]);
}

}  // namespace platform
