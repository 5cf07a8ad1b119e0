// Terminal capabilities from terminfo: xterm, the Linux console, and a type terminfo does not
// know (plain ANSI).
#include "platform/console/terminal_caps.h"

#include <gtest/gtest.h>

#include "platform/pc_keys.h"

namespace {

TEST(TerminalCaps, FromTerminfo) {
  const platform::TerminalCaps xterm = platform::LoadTerminalCaps("xterm-256color");
  EXPECT_EQ(xterm.enter_alt_screen.substr(0, 8), "\x1b[?1049h");
  EXPECT_TRUE(xterm.bright_colors);
  EXPECT_FALSE(xterm.wrap_off.empty());
  bool f1 = false;
  for (const auto& k : xterm.keys)
    f1 = f1 || (k.bytes == "\x1bOP" && k.key == platform::PcKey::Extended(0x3B));
  EXPECT_TRUE(f1);

  const platform::TerminalCaps linux_console = platform::LoadTerminalCaps("linux");
  EXPECT_TRUE(linux_console.enter_alt_screen.empty());
  EXPECT_FALSE(linux_console.bright_colors);
  EXPECT_EQ(linux_console.hide_cursor, "\x1b[?25l\x1b[?1c");
  bool linux_f1 = false;
  for (const auto& k : linux_console.keys) linux_f1 = linux_f1 || k.bytes == "\x1b[[A";
  EXPECT_TRUE(linux_f1);

  const platform::TerminalCaps unknown = platform::LoadTerminalCaps("no-such-terminal");
  EXPECT_EQ(unknown.enter_alt_screen, "\x1b[?1049h");
  EXPECT_EQ(unknown.show_cursor, "\x1b[?25h");
  EXPECT_TRUE(unknown.keys.empty());
}

}  // namespace
