// The yardstick the doors' bytes on the wire are held against: a naive encoder that sends the
// same cells with an absolute cursor position and a full SGR for every run of cells.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "platform/text_screen.h"
#include "runtime/door_state.h"

namespace bench {

// The cells a door drew in one stretch of output, as they stand afterwards.
struct DrawnCells {
  std::array<std::uint16_t, platform::kScreenColumns * platform::kScreenRows> words{};
  std::array<bool, platform::kScreenColumns * platform::kScreenRows> written{};
  int cursor_x = 1;  // where the door left its cursor
  int cursor_y = 1;
  bool cleared = false;  // the stretch began with a clear screen
};

// What the naive encoder sends for `cells` on rows 1..`rows` to a caller in `mode`: the mode's
// clear-screen bytes when the stretch began with a clear (cells left blank by it, a space in
// 07h, are then not sent again); then for every run of written cells in one attribute on a row
// the absolute cursor position (ESC[y;xH, or 16h 08h y x for AVATAR), the full SGR from a
// reset (ESC[0;5;1;3f;4bm, blink and bright only when set) and the characters; last the
// absolute position of the door's cursor.
std::string NaiveEncode(const DrawnCells& cells, door::GraphicsMode mode, int rows = 23);

}  // namespace bench
