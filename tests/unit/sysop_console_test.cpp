// Choosing the sysop's console: DOOR_CONSOLE or the controlling terminal, never the caller's
// terminal on any port, whatever form its link has.
#include "platform/console/sysop_console.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "tests/support/test_lines.h"

namespace {

// A pseudo-terminal whose slave the test holds open; nobody reads the master (a console writes
// only a few bytes on it, without waiting).
class Pty {
 public:
  Pty() {
    master_ = testlines::OpenPtyMaster();
    EXPECT_GE(master_, 0);
    path_ = ptsname(master_);
    slave_ = open(path_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    EXPECT_GE(slave_, 0);
  }
  ~Pty() {
    close(slave_);
    close(master_);
  }
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;

  const std::string& path() const { return path_; }
  int slave() const { return slave_; }

 private:
  int master_ = -1;
  int slave_ = -1;
  std::string path_;
};

class OpenSysopConsoleTest : public ::testing::Test {
 protected:
  void SetUp() override { Clear(); }
  void TearDown() override { Clear(); }
  static void Clear() {
    unsetenv("DOOR_CONSOLE");
    for (int p = 1; p <= 255; ++p) unsetenv(("DOOR_COM" + std::to_string(p)).c_str());
  }
};

TEST_F(OpenSysopConsoleTest, NamedTerminal) {
  Pty pty;
  Pty other;
  const std::string fd_link = "fd:" + std::to_string(pty.slave());
  const struct {
    const char* what;
    std::string console;
    std::string link;  // DOOR_COM2
    bool present;
  } cases[] = {
      {"none", "none", "", false},
      {"a terminal", pty.path(), "", true},
      {"a terminal, caller on the network", pty.path(), "tcp:127.0.0.1:23", true},
      {"a terminal, caller on another terminal", pty.path(), other.path(), true},
      {"a terminal, caller on stdio elsewhere", pty.path(), "stdio", true},
      {"the caller's device", pty.path(), pty.path(), false},
      {"the caller's device under telnet", pty.path(), "telnet:" + pty.path(), false},
      {"the caller's descriptor", pty.path(), fd_link, false},
      {"the caller's descriptor under telnet", pty.path(), "telnet:" + fd_link, false},
      {"not a terminal", "/dev/null", "", false},
      {"missing", "/nonexistent/tty", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Clear();
    setenv("DOOR_CONSOLE", c.console.c_str(), 1);
    if (!c.link.empty()) setenv("DOOR_COM2", c.link.c_str(), 1);
    std::unique_ptr<platform::Console> console = platform::OpenSysopConsole();
    ASSERT_TRUE(console);
    EXPECT_EQ(console->Present(), c.present);
    console->Restore();
  }
}

// With DOOR_CONSOLE unset the console is the controlling terminal, unless the caller is on it,
// whichever port the link serves. Run in a child whose controlling terminal is a
// pseudo-terminal, standard input on it or on a socket (forked while the test has no other
// thread, so that the child finds no lock held).
TEST_F(OpenSysopConsoleTest, ControllingTerminalUnlessTheCallersOnAnyPort) {
  Pty ctty;
  Pty other;
  int sockets[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets), 0);
  const struct {
    const char* what;
    int port;           // DOOR_COM<port>
    std::string link;   // its value
    bool socket_stdio;  // standard input and output a socket instead of the terminal
    bool present;
  } cases[] = {
      {"no link", 1, "", false, true},
      {"caller on the network", 1, "tcp:127.0.0.1:23", false, true},
      {"caller on another terminal", 1, other.path(), false, true},
      {"caller on stdio", 1, "stdio", false, false},
      {"caller on telnet over stdio", 1, "telnet:stdio", false, false},
      {"caller on the controlling terminal's device", 1, ctty.path(), false, false},
      {"caller on the controlling terminal by descriptor", 1, "fd:0", false, false},
      {"caller on the controlling terminal as /dev/tty", 1, "/dev/tty", false, false},
      {"caller on stdio, port 9", 9, "stdio", false, false},
      {"caller on the terminal's device, port 9", 9, ctty.path(), false, false},
      {"caller on the terminal by descriptor, port 200", 200, "fd:0", false, false},
      {"caller on telnet over stdio, port 255", 255, "telnet:stdio", false, false},
      {"caller's socket on stdio", 1, "stdio", true, true},
      {"caller's socket on telnet over stdio, port 9", 9, "telnet:stdio", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      setsid();
      const int tty = open(ctty.path().c_str(), O_RDWR);
      if (tty < 0 || ioctl(tty, TIOCSCTTY, 0) != 0) _exit(10);
      dup2(c.socket_stdio ? sockets[1] : tty, 0);
      if (c.socket_stdio) dup2(sockets[1], 1);
      Clear();
      if (!c.link.empty()) setenv(("DOOR_COM" + std::to_string(c.port)).c_str(), c.link.c_str(), 1);
      std::unique_ptr<platform::Console> console = platform::OpenSysopConsole();
      const bool present = console->Present();
      console->Restore();
      _exit(present ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), c.present ? 1 : 0);
  }
  close(sockets[0]);
  close(sockets[1]);
}

}  // namespace
