// Where the sysop sees the door: DOOR_CONSOLE, else the controlling terminal, never the
// caller's line; without one, a console that waits for a watcher.
#include "platform/console/sysop_console.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/console/terminal_console.h"
#include "platform/console/watched_console.h"
#include "platform/link/link_address.h"
#include "platform/process/error_lines.h"

namespace platform {
namespace {

bool IsControllingTerminal(int fd) {
  const pid_t session = getsid(0);
  return session > 0 && tcgetsid(fd) == session;
}

void Report(const char* setting, const std::string& why) {
  WriteErrorLine(std::string("DOOR_CONSOLE=") + setting + ": " + why +
                 "; running without the local console");
}

}  // namespace

std::unique_ptr<Console> OpenSysopConsole() {
  const char* setting = std::getenv("DOOR_CONSOLE");
  if (setting && std::strcmp(setting, "none") == 0) return OpenConsoleOfNoTerminal();
  const bool named = setting && *setting;
  const char* path = named ? setting : "/dev/tty";
  // O_NONBLOCK: a serial line without carrier must not hold the open.
  const int fd = open(path, O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    if (named) Report(setting, std::strerror(errno));
    return OpenConsoleOfNoTerminal();
  }
  std::string why;
  if (!isatty(fd)) {
    why = "not a terminal";
  } else if (const int port = CallersLinkOn(fd); port != 0) {
    why = LinkVariable(port) + " is on the same terminal";
  } else {
    // A background job of its own terminal would be stopped by the first mode change.
    if (IsControllingTerminal(fd) && tcgetpgrp(fd) != getpgrp()) {
      why = "the door runs in the background of that terminal";
    }
  }
  if (why.empty()) {
    if (std::unique_ptr<TerminalConsole> console =
            TerminalConsole::Open(fd, true, std::getenv("TERM"))) {
      return console;
    }
    why = "the terminal's modes cannot be read";
  }
  if (named) Report(setting, why);
  close(fd);
  return OpenConsoleOfNoTerminal();
}

}  // namespace platform
