// The sysop's console of a real door process on a pseudo-terminal: the door's screen shows on
// it, local keys reach the door decoded (the hang-up key among them), and the terminal is put
// back as it was found after a normal end and after SIGTERM.
#include <gtest/gtest.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "tests/support/bbs_fixture.h"
#include "tests/support/door_node.h"
#include "tests/support/door_process.h"
#include "tests/support/terminal_given_back.h"
#include "tests/support/utf8_terminal.h"

namespace {

using namespace std::chrono_literals;

using Terminal = screentest::Utf8Terminal;

class ConsoleEndToEnd : public ::testing::Test {
 protected:
  doorproc::Options DoorOptions(const bbs::ExitInfoOptions& caller = {}) {
    dir_.WriteStandardFiles(caller);
    doorproc::Options options = doornode::DoorIn(dir_, {TEST_DOOR_PATH, "echo"});
    options.env.push_back({"TERM", "xterm-256color"});
    options.console = doorproc::ConsoleMode::Pty;
    options.console_raw = false;  // the door finds the terminal as a new one is
    return options;
  }

  // The door has taken the terminal over (raw mode comes before the alternate screen): keys
  // typed before would have met the line editing of a fresh terminal.
  static void WaitForDoorConsole(doorproc::DoorProcess& door, Terminal& terminal) {
    ASSERT_TRUE(WaitForScreen(door, terminal, [&] { return terminal.alt_screen; }))
        << door.Stderr();
  }

  // Feed the console output into the terminal until `done` holds (or the safety net ends).
  static bool WaitForScreen(doorproc::DoorProcess& door, Terminal& terminal,
                            const std::function<bool()>& done) {
    const auto give_up = std::chrono::steady_clock::now() + doorproc::kDefaultTimeout;
    while (std::chrono::steady_clock::now() < give_up) {
      terminal.Feed(door.TakeConsoleOutput());
      if (done()) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  bbs::BbsDir dir_;
};

TEST_F(ConsoleEndToEnd, ScreenAndKeysOnTheConsoleAndRestoredAtTheEnd) {
  doorproc::DoorProcess door(DoorOptions());
  Terminal terminal;
  WaitForDoorConsole(door, terminal);
  // a, Up, Ctrl-C (a key, not a signal), Backspace; the door echoes each key it reads.
  ASSERT_TRUE(door.WriteToConsole("a\x1b[A\x03\x7f"));
  const std::string echoed = "[61 0][00 0][48 0][03 0][08 0]";
  EXPECT_TRUE(WaitForScreen(door, terminal, [&] { return terminal.Row(1) == echoed; }))
      << "row 1: " << terminal.Row(1) << "\n"
      << door.Stderr();

  ASSERT_TRUE(door.WriteToConsole("q"));
  const doorproc::ExitStatus status = door.Wait();
  EXPECT_TRUE(status.Exited(0)) << status.Describe() << door.Stderr();
  doorscreens::ExpectTerminalGivenBack(door, terminal);
}

TEST_F(ConsoleEndToEnd, RestoredAfterSigterm) {
  doorproc::DoorProcess door(DoorOptions());
  Terminal terminal;
  WaitForDoorConsole(door, terminal);
  ASSERT_TRUE(door.WriteToConsole("a"));
  ASSERT_TRUE(WaitForScreen(door, terminal, [&] { return terminal.Row(1) == "[61 0]"; }))
      << door.Stderr();

  door.Signal(SIGTERM);
  const doorproc::ExitStatus status = door.Wait();
  EXPECT_TRUE(status.Exited(128 + SIGTERM)) << status.Describe() << door.Stderr();
  doorscreens::ExpectTerminalGivenBack(door, terminal);
}

// Alt-H typed on the console (ESC h from the terminal) is the sysop's hang-up key: the caller's
// end sees the line close, whatever form the line has, before the door's key read ends with
// the hang-up (255, reason 6), and nothing more is sent; the door goes on locally until the
// sysop ends it.
TEST_F(ConsoleEndToEnd, AltHOnTheConsoleDropsTheCaller) {
  for (doorproc::Caller line : {doorproc::Caller::Fd, doorproc::Caller::Stdio}) {
    SCOPED_TRACE(line == doorproc::Caller::Fd ? "fd:3" : "stdio");
    bbs::ExitInfoOptions caller;
    caller.baud_rate = 38400;
    doorproc::Options options = DoorOptions(caller);
    options.caller = line;
    doorproc::DoorProcess door(options);
    Terminal terminal;
    WaitForDoorConsole(door, terminal);
    ASSERT_TRUE(door.SendToDoor("a"));
    ASSERT_TRUE(door.WaitForCallerOutput("[61 0]")) << door.Stderr();
    door.TakeCallerOutput();

    ASSERT_TRUE(door.WriteToConsole("\x1bh"));
    EXPECT_TRUE(door.WaitForCallerClosed()) << door.Stderr();
    EXPECT_TRUE(WaitForScreen(door, terminal, [&] { return terminal.Row(1) == "[61 0][FF 6]"; }))
        << "row 1: " << terminal.Row(1);

    ASSERT_TRUE(door.WriteToConsole("q"));
    const doorproc::ExitStatus status = door.Wait();
    EXPECT_TRUE(status.Exited(0)) << status.Describe() << door.Stderr();
    EXPECT_EQ(door.TakeCallerOutput(), "") << "nothing is sent after the hang-up";
    doorscreens::ExpectTerminalGivenBack(door, terminal);
  }
}

// An error line the door shows on its screen must still be there for the sysop once the door
// has left the alternate screen: it is written again on the restored terminal.
TEST_F(ConsoleEndToEnd, FatalLineStaysOnTheRestoredConsole) {
  doorproc::Options options = DoorOptions();
  options.argv = {TEST_DOOR_PATH, "fatal", "1", "Something went wrong"};
  doorproc::DoorProcess door(options);
  const doorproc::ExitStatus status = door.Wait();
  EXPECT_TRUE(status.Exited(1)) << status.Describe() << door.Stderr();
  Terminal terminal;
  doorscreens::ExpectTerminalGivenBack(door, terminal);
  EXPECT_EQ(terminal.Row(1), "\u25A0 Something went wrong");
  EXPECT_EQ(door.Stderr(), "");  // the sysop saw it on the console, not in a log
}

}  // namespace
