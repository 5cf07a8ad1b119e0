// The guard that keeps the sysop's console and the error lines off the caller's line: a
// descriptor is the caller's when it is the same terminal device, or the same socket or pipe,
// as the line a DOOR_COM<P> link names, on any port 1-255 and however each was opened.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "platform/link/link_address.h"
#include "tests/support/test_lines.h"

namespace {

// Two pseudo-terminals, a socketpair and a pipe, each end open as listed. The caller's terminal
// is open twice (two open files of one device), and the first one is the controlling terminal
// of the child each case runs in.
struct Lines {
  Lines() {
    caller_master = testlines::OpenPtyMaster();
    other_master = testlines::OpenPtyMaster();
    caller_path = ptsname(caller_master);
    other_path = ptsname(other_master);
    caller_tty = open(caller_path.c_str(), O_RDWR | O_NOCTTY);
    caller_tty_again = open(caller_path.c_str(), O_RDWR | O_NOCTTY);
    other_tty = open(other_path.c_str(), O_RDWR | O_NOCTTY);
    socketpair(AF_UNIX, SOCK_STREAM, 0, socket_pair);
    socket_copy = dup(socket_pair[0]);
    if (pipe(pipe_ends) != 0) pipe_ends[0] = pipe_ends[1] = -1;
    pipe_copy = dup(pipe_ends[1]);
  }
  ~Lines() {
    for (int fd :
         {caller_master, other_master, caller_tty, caller_tty_again, other_tty, socket_pair[0],
          socket_pair[1], socket_copy, pipe_ends[0], pipe_ends[1], pipe_copy}) {
      if (fd >= 0) close(fd);
    }
  }
  int caller_master, other_master;
  std::string caller_path, other_path;
  int caller_tty, caller_tty_again, other_tty;
  int socket_pair[2];
  int socket_copy;
  int pipe_ends[2];
  int pipe_copy;
};

std::string Fd(int fd) {
  return "fd:" + std::to_string(fd);
}

enum class Stdio { Elsewhere, CallersTerminal, Socket };

struct Case {
  const char* what;
  int port;           // DOOR_COM<port>
  std::string value;  // its value
  Stdio stdio;        // what standard input and output are
  int asked;          // the descriptor asked about (-1: /dev/tty, opened in the child)
  int expected;       // the port found, 0 for none
};

// CallersLinkOn(asked) in a child whose controlling terminal is the caller's terminal, with
// only `c`'s DOOR_COM<P> set.
int PortFoundInChild(const Lines& lines, const Case& c) {
  const pid_t child = fork();
  if (child == 0) {
    setsid();
    if (ioctl(lines.caller_tty, TIOCSCTTY, 0) != 0) _exit(250);
    for (int p = 1; p <= 300; ++p) unsetenv(("DOOR_COM" + std::to_string(p)).c_str());
    setenv(("DOOR_COM" + std::to_string(c.port)).c_str(), c.value.c_str(), 1);
    if (c.stdio == Stdio::CallersTerminal) {
      dup2(lines.caller_tty, 0);
      dup2(lines.caller_tty, 1);
    } else if (c.stdio == Stdio::Socket) {
      dup2(lines.socket_pair[0], 0);
      dup2(lines.socket_pair[0], 1);
    }
    const int asked = c.asked >= 0 ? c.asked : open("/dev/tty", O_RDWR | O_NOCTTY);
    _exit(platform::CallersLinkOn(asked));
  }
  int status = 0;
  if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

TEST(ConsoleGuard, TellsTheCallersLineByIdentityOnEveryPort) {
  Lines lines;
  const int caller = lines.caller_tty;
  const int caller_again = lines.caller_tty_again;
  const int sock = lines.socket_pair[0];
  const Case cases[] = {
      // The same terminal device, however the link names it and on whichever port.
      {"the same terminal opened twice", 1, Fd(caller), Stdio::Elsewhere, caller_again, 1},
      {"port 9 by the device's path", 9, lines.caller_path, Stdio::Elsewhere, caller_again, 9},
      {"port 200 by path under telnet", 200, "telnet:" + lines.caller_path, Stdio::Elsewhere,
       caller_again, 200},
      {"port 255 on stdio", 255, "stdio", Stdio::CallersTerminal, caller_again, 255},
      {"the controlling terminal asked as /dev/tty", 3, Fd(caller), Stdio::Elsewhere, -1, 3},
      {"the link named as /dev/tty", 4, "/dev/tty", Stdio::Elsewhere, caller_again, 4},
      {"stdio on the controlling terminal, /dev/tty asked", 9, "stdio", Stdio::CallersTerminal, -1,
       9},
      // Sockets and pipes: the same open file, not the same kind of file.
      {"a copy of the caller's socket", 1, Fd(sock), Stdio::Elsewhere, lines.socket_copy, 1},
      {"the socket on stdio", 2, "stdio", Stdio::Socket, lines.socket_copy, 2},
      {"a copy of the caller's pipe", 1, Fd(lines.pipe_ends[1]), Stdio::Elsewhere, lines.pipe_copy,
       1},
      // Not the caller's line.
      {"another terminal", 9, lines.caller_path, Stdio::Elsewhere, lines.other_tty, 0},
      {"the other end of the socketpair", 1, Fd(sock), Stdio::Elsewhere, lines.socket_pair[1], 0},
      {"the sysop's terminal with a socket on stdio", 1, "stdio", Stdio::Socket, -1, 0},
      {"a connection of the door's own", 1, "tcp:127.0.0.1:23", Stdio::CallersTerminal, -1, 0},
      {"a value of no valid form", 1, "serial", Stdio::CallersTerminal, caller, 0},
      {"port 256 is no port", 256, lines.caller_path, Stdio::Elsewhere, caller_again, 0},
      {"port 0 is no port", 0, lines.caller_path, Stdio::Elsewhere, caller_again, 0},
      {"a descriptor that is not open", 1, "fd:987", Stdio::Elsewhere, caller_again, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(PortFoundInChild(lines, c), c.expected);
  }
}

}  // namespace
