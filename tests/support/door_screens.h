// Shared by the door end-to-end tests: what the caller and the sysop see of a running door,
// as screentest::Grid, and a wait until both screens agree.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "tests/support/avatar_renderer.h"
#include "tests/support/cp437.h"
#include "tests/support/door_process.h"
#include "tests/support/screen_grid.h"
#include "tests/support/vterm_screen.h"
#include "tests/support/wait_until.h"

namespace doorscreens {

// The caller's screen: an ANSI terminal (libvterm) or an AVATAR terminal fed every byte sent.
inline screentest::Grid CallerScreen(std::string_view sent, bool avatar) {
  if (avatar) {
    screentest::AvatarRenderer terminal;
    terminal.Feed(sent);
    return terminal.grid();
  }
  screentest::VtermScreen terminal;
  terminal.Feed(sent);
  return terminal.Snapshot();
}

// The sysop's screen, as the console on the pseudo-terminal shows it: the console writes for a
// UTF-8 terminal, the control range's glyphs included.
inline screentest::Grid ConsoleScreen(std::string_view console_output) {
  screentest::VtermScreen terminal(screentest::VtermScreen::Terminal::Vt);
  terminal.Feed(console_output);
  return terminal.Snapshot();
}

// The caller's screen from every byte sent, as one kind of terminal shows it.
using CallerTerminal = std::function<screentest::Grid(std::string_view sent)>;

// Wait until the caller's screen, as `terminal` shows it, is `ready` and the console's rows
// 1-23 show the same. On a time-out (a safety net only) `why` tells what still differed.
inline bool WaitForSameScreensWith(doorproc::DoorProcess& door, const CallerTerminal& terminal,
                                   const std::function<bool(const screentest::Grid&)>& ready,
                                   std::string* why) {
  return testwait::WaitUntil(
      [&] {
        const screentest::Grid caller = terminal(door.CallerOutput());
        const screentest::Grid console = ConsoleScreen(door.ConsoleOutput());
        if (!ready(caller)) {
          *why = "the caller's screen is not ready:\n" + screentest::TextDump(caller, 1, 25);
          return false;
        }
        *why = screentest::Differences(console, caller, 1, 23);
        return why->empty();
      },
      std::chrono::milliseconds(20));
}

// The same for a caller at an ANSI (or AVATAR) terminal.
inline bool WaitForSameScreens(doorproc::DoorProcess& door, bool avatar,
                               const std::function<bool(const screentest::Grid&)>& ready,
                               std::string* why) {
  return WaitForSameScreensWith(
      door, [avatar](std::string_view sent) { return CallerScreen(sent, avatar); }, ready, why);
}

// Wait until the caller's screen is `ready` (no console to compare with).
inline bool WaitForCallerScreen(doorproc::DoorProcess& door, bool avatar,
                                const std::function<bool(const screentest::Grid&)>& ready,
                                std::string* why) {
  return testwait::WaitUntil(
      [&] {
        const screentest::Grid caller = CallerScreen(door.CallerOutput(), avatar);
        if (ready(caller)) return true;
        *why = "the caller's screen is not ready:\n" + screentest::TextDump(caller, 1, 25);
        return false;
      },
      std::chrono::milliseconds(20));
}

// Wait until the sysop's terminal shows `text` on row `row` (the console mirror sends only
// the cells that change, so the text need not stand in one piece in its output: a blank cell
// drawn before stays blank and is skipped).
inline bool WaitForConsoleRow(doorproc::DoorProcess& door, screentest::VtermScreen& terminal,
                              int row, const std::string& text) {
  return testwait::WaitUntil(
      [&] {
        terminal.Feed(door.TakeConsoleOutput());
        return terminal.Snapshot().RowText(row).find(text) != std::string::npos;
      },
      std::chrono::milliseconds(20));
}

// The n cells from (x, y) on row y as text.
inline std::string Cells(const screentest::Grid& grid, int x, int y, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += static_cast<char>(grid.At(x + i, y).ch);
  return s;
}

}  // namespace doorscreens
