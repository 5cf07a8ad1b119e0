// The terminal capabilities of the sysop's console: what a terminal type has for the alternate
// screen, the cursor, line wrap, colours and its last cell, and the key strings it sends.
#pragma once

#include <string>

#include "platform/console/terminal_keys.h"

namespace platform {

// What the console needs to know of a terminal type (from terminfo, or plain ANSI).
struct TerminalCaps {
  std::string enter_alt_screen;    // smcup, empty when the terminal has no alternate screen
  std::string leave_alt_screen;    // rmcup
  std::string hide_cursor;         // civis
  std::string show_cursor;         // cnorm
  std::string wrap_off;            // rmam
  std::string wrap_on;             // smam
  bool bright_colors = true;       // SGR 90-97 for bright foregrounds; else bold + 30-37
  bool last_cell_scrolls = false;  // writing the bottom-right cell scrolls (am without xenl)
  KeyStrings keys;                 // the key strings terminfo gives for this terminal
};

// The capabilities of terminal type `term` from terminfo; plain ANSI (xterm-like) when the
// type is null, unknown or has no cursor addressing.
TerminalCaps LoadTerminalCaps(const char* term);

}  // namespace platform
