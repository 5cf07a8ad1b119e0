// An 80 x 25 grid of characters and PC attributes plus the cursor: what a screen shows, whether
// it is the door's own text screen, a terminal emulator fed the bytes the caller received
// (vterm_screen.h) or the AVATAR renderer (avatar_renderer.h). Tests compare grids and dump
// them as text for golden comparisons.
//
//   screentest::Grid local = screentest::FromTextScreen(platform::Screen());
//   EXPECT_EQ(screentest::TextDump(local, 24, 25), "Jo from Here at 38400 bps\n...");
//   EXPECT_EQ(screentest::Differences(local, remote, 1, 23), "");
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "platform/text_screen.h"

namespace screentest {

struct Cell {
  std::uint8_t ch = ' ';     // code page 437
  std::uint8_t attr = 0x07;  // PC attribute: bits 0-2 fg, 3 bright, 4-6 bg, 7 blink
  bool operator==(const Cell&) const = default;
};

struct Grid {
  static constexpr int kColumns = 80;
  static constexpr int kRows = 25;
  std::array<Cell, kColumns * kRows> cells{};
  int cursor_x = 1;  // 1-based, column first
  int cursor_y = 1;
  bool cursor_visible = true;

  Cell& At(int x, int y) { return cells[(y - 1) * kColumns + (x - 1)]; }
  const Cell& At(int x, int y) const { return cells[(y - 1) * kColumns + (x - 1)]; }
  // The 80 characters of row y (code page 437 bytes).
  std::string RowText(int y) const;
};

// A copy of what the text screen shows.
Grid FromTextScreen(const platform::TextScreen& screen);

// The PC colour number (0-7) of ANSI colour n (0-7): 1 red is 4, 3 yellow is 6 brown, 4 blue is
// 1, 6 cyan is 3.
std::uint8_t PcColour(int ansi);
// The PC attribute of a terminal's cell in ANSI colours fg and bg: 0-15 (8-15 the bright ones),
// or -1 for the terminal's default colour or a colour outside those 16, which is 7 for the
// foreground and 0 for the background. Bold or a bright foreground is the bright bit; a bright
// background is shown as its dark colour; blink is bit 7.
std::uint8_t PcAttribute(int fg, int bg, bool bold, bool blink);

// Rows first..last, one line each (joined by '\n', no '\n' after the last), trailing spaces
// cut. With utf8 the glyphs are written as their Unicode characters, else as the raw bytes.
std::string TextDump(const Grid& grid, int first = 1, int last = 25, bool utf8 = false);
// Rows first..last of attributes, two hex digits per cell, one line per row.
std::string AttrDump(const Grid& grid, int first = 1, int last = 25);

// A readable list of the cells of rows first..last that differ ("(x,y) 'a' 07 vs 'b' 1E"),
// at most max_listed of them, and the cursor when compare_cursor says so; "" when the grids
// agree. A space shows only its background, so for spaces only bits 4-6 of the attributes
// are compared: an erased cell on a terminal keeps no foreground or blink of its own.
std::string Differences(const Grid& a, const Grid& b, int first = 1, int last = 25,
                        bool compare_cursor = true, int max_listed = 12);

}  // namespace screentest
