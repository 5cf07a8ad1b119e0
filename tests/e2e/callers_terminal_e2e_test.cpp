// Doors started the way many Linux BBSes start native doors: the caller's terminal (a
// pseudo-terminal) as standard input, output and error and as the door's controlling terminal,
// or the caller's socket on standard input and output under the sysop's terminal. Error lines
// never reach the caller, the console never opens on the caller's terminal, whatever port the
// link serves, and a hang-up lets the caller's terminal go.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/support/bbs_fixture.h"
#include "tests/support/door_node.h"
#include "tests/support/door_process.h"
#include "tests/support/utf8_terminal.h"
#include "tests/support/wait_until.h"

namespace {

using doornode::Node;
using doornode::RemoteCaller;

constexpr std::size_t kSecurity = 691;  // UserRecord.Security in EXITINFO.BBS

// The door on the caller's terminal, DOOR_COM<port> = `link`, the console left to the guard.
doorproc::Options OnCallersTerminal(const Node& node, std::vector<std::string> args,
                                    const std::string& link, int port = 1) {
  doorproc::Options options = node.Door(std::move(args), doorproc::ConsoleMode::Inherit);
  options.caller = doorproc::Caller::Pty;
  options.pty_link = link;
  options.com_port = port;
  return options;
}

// Whether row `row` of what the door's console shows comes to hold `text` within the safety
// net.
bool ConsoleRowShows(doorproc::DoorProcess& door, int row, const std::string& text) {
  screentest::Utf8Terminal terminal;
  return testwait::WaitUntil([&] {
    terminal.Feed(door.TakeConsoleOutput());
    return terminal.Row(row).find(text) != std::string::npos;
  });
}

TEST(CallersTerminal, ErrorLinesNeverReachTheCallersTerminal) {
  const struct {
    const char* what;
    const char* program;
    bool exit_info;           // EXITINFO.BBS there (else the start-up fails)
    const char* option_file;  // argument 1
    int code;
  } cases[] = {
      {"logondoor, EXITINFO.BBS missing", LOGONDOOR_PATH, false, "TAVRIN.CFG", 1},
      {"setupdoor, EXITINFO.BBS missing", SETUPDOOR_PATH, false, "TAVRIN.CFG", 1},
      {"logondoor, option file's path missing", LOGONDOOR_PATH, true, "/bbs/secret/TAVRIN.CFG", 3},
      {"setupdoor, option file's path missing", SETUPDOOR_PATH, true, "/bbs/secret/TAVRIN.CFG", 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Node node(c.program, RemoteCaller(0, 0), false);
    if (!c.exit_info) node.dir.Remove("EXITINFO.BBS");
    doorproc::DoorProcess door(OnCallersTerminal(node, {c.option_file}, "stdio"));
    const doorproc::ExitStatus status = door.Wait();
    EXPECT_TRUE(status.Exited(c.code)) << status.Describe();
    EXPECT_TRUE(door.WaitForCallerClosed());
    EXPECT_EQ(door.CallerOutput(), "");
  }
}

// The caller's ESC + letter is Alt + letter to a console on the same terminal: had the console
// opened there, ESC l would lock the caller out. Every link form that is the caller's terminal,
// on ports 1, 9 and 200.
TEST(CallersTerminal, CallersEscapeKeysNeverActAsSysopKeysOnAnyPort) {
  for (int port : {1, 9, 200}) {
    for (const char* link : {"stdio", "fd:0", "$PTS", "/dev/tty"}) {
      SCOPED_TRACE("DOOR_COM" + std::to_string(port) + "=" + link);
      bbs::ExitInfoOptions caller = RemoteCaller(0, 0);
      Node node(TEST_DOOR_PATH, caller, false);
      node.dir.WriteModemRa(static_cast<std::uint8_t>(port));
      doorproc::DoorProcess door(OnCallersTerminal(node, {"echo"}, link, port));
      ASSERT_TRUE(door.SendToDoor("a"));
      ASSERT_TRUE(door.WaitForCallerOutput("[61 0]"));
      ASSERT_TRUE(door.SendToDoor("\x1bl"));
      ASSERT_TRUE(door.WaitForCallerOutput("[1B 0][6C 0]"));
      ASSERT_TRUE(
          door.SendToDoor("\x1bh"
                          "q"));
      const doorproc::ExitStatus status = door.Wait();
      EXPECT_TRUE(status.Exited(0)) << status.Describe();
      ASSERT_TRUE(door.WaitForCallerClosed());  // the last echoes have come through the terminal
      EXPECT_EQ(door.CallerOutput(), "[61 0][1B 0][6C 0][1B 0][68 0][71 0]");
      EXPECT_EQ(bbs::U16At(node.dir.ReadExitInfo(), kSecurity), bbs::U16At(node.before, kSecurity))
          << "locked out";
    }
  }
}

// With the console elsewhere, each way the door drops the call (Alt-H, Alt-L, the inactivity
// time-out) ends it: the caller's terminal is let go on every descriptor that holds it,
// standard error included, and the door goes on at the console.
TEST(CallersTerminal, HangUpLetsGoOfEveryStandardDescriptorOnTheCallersTerminal) {
  const struct {
    const char* what;
    const char* sysop_keys;  // typed at the console; none: the time-out drops the call
    // What row 1 of the console comes to show: the test door's report of the key wait that
    // ended, or the popup over it (a popup that follows puts back the cells from before it).
    const char* console_shows;
    bool locked_out;
  } ways[] = {
      {"Alt-H", "\x1bh", "[FF 6]", false},
      {"Alt-L", "\x1bl", "[FF 7]", true},
      {"inactivity", "", "You waited to long!", false},
  };
  for (const auto& way : ways) {
    for (const char* link : {"stdio", "fd:0", "$PTS"}) {
      SCOPED_TRACE(std::string(way.what) + ", DOOR_COM1=" + link);
      Node node(TEST_DOOR_PATH, RemoteCaller(0, 0), false);
      if (way.sysop_keys[0] == '\0') {
        bbs::ConfigRaOptions config;
        config.system_path = node.dir.path() + "/";
        config.inactivity_seconds = 1;
        node.dir.WriteConfigRa(config);
      }
      doorproc::Options options = OnCallersTerminal(node, {"echo"}, link);
      options.console = doorproc::ConsoleMode::Pty;
      doorproc::DoorProcess door(options);
      ASSERT_TRUE(door.SendToDoor("a"));
      ASSERT_TRUE(door.WaitForCallerOutput("[61 0]"));
      ASSERT_TRUE(door.WriteToConsole(way.sysop_keys));
      EXPECT_TRUE(door.WaitForCallerClosed());
      EXPECT_TRUE(ConsoleRowShows(door, 1, way.console_shows));
      EXPECT_TRUE(door.Running());
      ASSERT_TRUE(door.WriteToConsole("q"));
      const doorproc::ExitStatus status = door.Wait();
      EXPECT_TRUE(status.Exited(0)) << status.Describe();
      EXPECT_EQ(bbs::U16At(node.dir.ReadExitInfo(), kSecurity) == 0, way.locked_out);
    }
  }
}

// A caller's socket on standard input and output, the sysop's terminal the controlling one:
// the console is the sysop's, and shows the door.
TEST(CallersTerminal, ConsoleShowsTheDoorForASocketOnStdio) {
  Node node(TEST_DOOR_PATH, RemoteCaller(0, 0), false);
  doorproc::Options options = node.Door({"echo"}, doorproc::ConsoleMode::Controlling);
  options.caller = doorproc::Caller::Stdio;
  doorproc::DoorProcess door(options);
  ASSERT_TRUE(door.SendToDoor("a"));
  ASSERT_TRUE(door.WaitForCallerOutput("[61 0]")) << door.Stderr();
  EXPECT_TRUE(ConsoleRowShows(door, 1, "[61 0]")) << door.Stderr();
  ASSERT_TRUE(door.WriteToConsole("q"));
  const doorproc::ExitStatus status = door.Wait();
  EXPECT_TRUE(status.Exited(0)) << status.Describe() << door.Stderr();
}

}  // namespace
