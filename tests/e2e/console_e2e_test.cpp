// The sysop's console of a real door process on a pseudo-terminal: the door's screen shows on
// it, local keys reach the door decoded, and the terminal is put back as it was found after a
// normal end and after SIGTERM.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>
#include <vterm.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "tests/support/bbs_fixture.h"
#include "tests/support/door_process.h"

namespace {

using namespace std::chrono_literals;

// The sysop's terminal emulator: libvterm taking UTF-8, with what Restore must put back.
class Terminal {
 public:
  Terminal() {
    vt_ = vterm_new(25, 80);
    vterm_set_utf8(vt_, 1);
    screen_ = vterm_obtain_screen(vt_);
    static const VTermScreenCallbacks callbacks = [] {
      VTermScreenCallbacks c{};
      c.settermprop = [](VTermProp prop, VTermValue* value, void* user) {
        auto* self = static_cast<Terminal*>(user);
        if (prop == VTERM_PROP_CURSORVISIBLE) self->cursor_visible = value->boolean;
        if (prop == VTERM_PROP_ALTSCREEN) self->alt_screen = value->boolean;
        return 1;
      };
      return c;
    }();
    vterm_screen_set_callbacks(screen_, &callbacks, this);
    vterm_screen_enable_altscreen(screen_, 1);
    vterm_screen_reset(screen_, 1);
  }
  ~Terminal() { vterm_free(vt_); }
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  void Feed(std::string_view bytes) { vterm_input_write(vt_, bytes.data(), bytes.size()); }

  // Row y (1-based) as UTF-8 text, without the blanks at its end.
  std::string Row(int y) const {
    char text[80 * 4 + 1] = {};
    const std::size_t n =
        vterm_screen_get_text(screen_, text, sizeof text - 1, VTermRect{y - 1, y, 0, 80});
    std::string row(text, n);
    while (!row.empty() && row.back() == ' ') row.pop_back();
    return row;
  }

  bool DefaultPen() const {
    VTermState* state = vterm_obtain_state(vt_);
    VTermValue fg{}, bg{}, bold{}, blink{};
    vterm_state_get_penattr(state, VTERM_ATTR_FOREGROUND, &fg);
    vterm_state_get_penattr(state, VTERM_ATTR_BACKGROUND, &bg);
    vterm_state_get_penattr(state, VTERM_ATTR_BOLD, &bold);
    vterm_state_get_penattr(state, VTERM_ATTR_BLINK, &blink);
    return VTERM_COLOR_IS_DEFAULT_FG(&fg.color) && VTERM_COLOR_IS_DEFAULT_BG(&bg.color) &&
           !bold.boolean && !blink.boolean;
  }

  bool cursor_visible = true;
  bool alt_screen = false;

 private:
  VTerm* vt_;
  VTermScreen* screen_;
};

// What a new pseudo-terminal's modes are, before anyone changes them.
termios FreshTerminalModes() {
  termios modes{};
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  EXPECT_GE(master, 0);
  grantpt(master);
  unlockpt(master);
  const int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
  EXPECT_EQ(tcgetattr(slave, &modes), 0);
  close(slave);
  close(master);
  return modes;
}

class ConsoleEndToEnd : public ::testing::Test {
 protected:
  doorproc::Options DoorOptions(const bbs::ExitInfoOptions& caller = {}) {
    dir_.WriteStandardFiles(caller);
    doorproc::Options options;
    options.argv = {TEST_DOOR_PATH, "echo"};
    options.cwd = dir_.path();
    options.env = dir_.Environment();
    options.env.push_back({"TERM", "xterm-256color"});
    options.console = doorproc::ConsoleMode::kPty;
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

  // After the door ended: the terminal has everything the door sent, and is as it was.
  static void ExpectRestored(doorproc::DoorProcess& door, Terminal& terminal) {
    // A marker written behind the door's output on the same terminal shows where it ends.
    const std::string marker = "\x1b_end of door\x1b\\";
    ASSERT_EQ(write(door.console_slave_fd(), marker.data(), marker.size()), ssize_t(marker.size()));
    ASSERT_TRUE(door.WaitForConsoleOutput(marker));
    std::string sent = door.TakeConsoleOutput();
    sent.erase(sent.find(marker));
    terminal.Feed(sent);
    EXPECT_FALSE(terminal.alt_screen);
    EXPECT_TRUE(terminal.cursor_visible);
    EXPECT_TRUE(terminal.DefaultPen());

    const termios fresh = FreshTerminalModes();
    termios now{};
    ASSERT_EQ(tcgetattr(door.console_slave_fd(), &now), 0);
    EXPECT_EQ(now.c_iflag, fresh.c_iflag);
    EXPECT_EQ(now.c_oflag, fresh.c_oflag);
    EXPECT_EQ(now.c_lflag, fresh.c_lflag);
    EXPECT_EQ(now.c_cflag, fresh.c_cflag);
    EXPECT_EQ(std::memcmp(now.c_cc, fresh.c_cc, sizeof now.c_cc), 0);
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
  ExpectRestored(door, terminal);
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
  ExpectRestored(door, terminal);
}

// Alt-H typed on the console (ESC h from the terminal) is the sysop's hang-up key.
TEST_F(ConsoleEndToEnd, AltHOnTheConsoleDropsTheCaller) {
  bbs::ExitInfoOptions caller;
  caller.baud_rate = 38400;
  doorproc::Options options = DoorOptions(caller);
  options.caller = doorproc::Caller::kFd;
  doorproc::DoorProcess door(options);
  Terminal terminal;
  WaitForDoorConsole(door, terminal);
  ASSERT_TRUE(door.SendToDoor("a"));
  ASSERT_TRUE(door.WaitForCallerOutput("[61 0]")) << door.Stderr();

  ASSERT_TRUE(door.WriteToConsole("\x1bh"));
  EXPECT_TRUE(door.WaitForCallerClosed()) << door.Stderr();
  EXPECT_TRUE(WaitForScreen(door, terminal, [&] { return terminal.Row(1) == "[61 0][FF 6]"; }))
      << "row 1: " << terminal.Row(1);

  ASSERT_TRUE(door.WriteToConsole("q"));
  const doorproc::ExitStatus status = door.Wait();
  EXPECT_TRUE(status.Exited(0)) << status.Describe() << door.Stderr();
  ExpectRestored(door, terminal);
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
  ExpectRestored(door, terminal);
  EXPECT_EQ(terminal.Row(1), "\u25A0 Something went wrong");
  EXPECT_EQ(door.Stderr(), "");  // the sysop saw it on the console, not in a log
}

}  // namespace
