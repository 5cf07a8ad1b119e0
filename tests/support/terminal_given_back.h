// Shared by the end-to-end tests of programs that take a terminal over (a door's console, the
// sysop's `tavrin watch`): at their end the terminal is as they found it.
#pragma once

#include <gtest/gtest.h>
#include <termios.h>

#include <string>

#include "tests/support/door_process.h"
#include "tests/support/test_lines.h"
#include "tests/support/utf8_terminal.h"

namespace doorscreens {

// After `program` ended: `terminal`, fed what the program wrote on its console pseudo-terminal
// (the rest of it here), has left the alternate screen, shows the cursor and has the default
// pen, and the pseudo-terminal has the modes of a new one again.
inline void ExpectTerminalGivenBack(doorproc::DoorProcess& program,
                                    screentest::Utf8Terminal& terminal) {
  const std::string rest = program.AllConsoleOutput();
  ASSERT_FALSE(rest.empty()) << "the console's output did not come to its end";
  terminal.Feed(rest);
  EXPECT_FALSE(terminal.alt_screen);
  EXPECT_TRUE(terminal.cursor_visible);
  EXPECT_TRUE(terminal.DefaultPen());

  termios fresh{};
  EXPECT_TRUE(testlines::FreshTerminalModes(fresh));
  termios now{};
  ASSERT_EQ(tcgetattr(program.console_slave_fd(), &now), 0);
  testlines::ExpectSameModes(now, fresh);
}

}  // namespace doorscreens
