// What an AVATAR caller sees: a small AVATAR/0 terminal, 80 x 25, fed the bytes the caller
// received, giving the same screentest::Grid as VtermScreen.
//
//   screentest::AvatarRenderer caller;
//   caller.Feed(p.TakeSent());
//   EXPECT_EQ(screentest::Differences(screentest::FromTextScreen(platform::Screen()),
//                                     caller.grid(), 1, 23), "");
//
// It understands what the runtime sends an AVATAR caller:
// - 0Ch clear the screen in attribute 03h (AVATAR's default) and home the cursor;
// - 16h 01h a set attribute a (bit 7 masked off), 16h 02h blink on;
// - 16h 03h / 04h / 05h / 06h cursor up / down / left / right one step (stopping at the edge);
// - 16h 07h clear from the cursor to the end of the line in the current attribute;
// - 16h 08h row col cursor to (col, row);
// - 19h ch n: ch repeated n times;
// - ANSI: ESC[...m with PC meaning (0 -> 07h, 1 bright, 5 blink, 30-37, 40-47), plus
//   ESC[row;colH, A, B, C, D, K and 2J (clear and home) for ANSI text in the stream;
// - CR, LF (down, scrolling at row 25), BS (left, not past column 1), BEL (counted); NUL is
//   ignored; every other byte is drawn as its glyph.
// Like the VT terminal it wraps late (the cursor stays on column 80 until the next glyph).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "tests/support/screen_grid.h"

namespace screentest {

class AvatarRenderer {
 public:
  AvatarRenderer();
  void Feed(std::string_view bytes);
  const Grid& grid() const { return grid_; }
  std::uint8_t attr() const { return attr_; }
  int Bells() const { return bells_; }

 private:
  enum class State { Text, Avt, AvtAttr, AvtRow, AvtColumn, RepeatChar, RepeatCount, Esc, Csi };

  void Put(std::uint8_t ch);
  void LineFeed();
  void ClearRect(int x1, int y1, int x2, int y2);
  void Csi(char final);
  void Sgr();

  Grid grid_;
  std::uint8_t attr_ = 0x07;
  bool wrap_pending_ = false;
  int bells_ = 0;
  State state_ = State::Text;
  std::uint8_t pending_ = 0;
  std::string params_;
};

}  // namespace screentest
