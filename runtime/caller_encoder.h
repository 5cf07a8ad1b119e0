// The bytes that make the caller's terminal do one thing, spelled for its graphics mode: one
// encoder per mode behind one small interface. Each output operation does its local part and
// sends what the caller's encoder gives for the remote part; a new kind of caller terminal is
// one more encoder.
#pragma once

#include <cstdint>
#include <string>

#include "runtime/door_state.h"

namespace door {

// A cell of the screen, 1-based, column first.
struct Position {
  int x = 1;
  int y = 1;
};

struct CallerEncoder {
  // Clear the screen; the caller's colour is light grey on black afterwards.
  std::string (*clear_screen)();
  // Clear from the cursor to the end of the line, which is `cells` cells long (the cursor's
  // column to column 79: column 80 keeps its character).
  std::string (*clear_to_end_of_line)(int cells);
  // `n` spaces at the cursor.
  std::string (*spaces)(std::uint8_t n);
  // Move the cursor from `from` to another cell `to`.
  std::string (*cursor_move)(Position from, Position to);
  // Turn the caller's colour from attribute `from` into another attribute `to` (a `from` of
  // FFh: not known, start with a reset).
  std::string (*color)(std::uint8_t from, std::uint8_t to);
};

// The encoder for callers in `mode`.
const CallerEncoder& EncoderFor(GraphicsMode mode);
// The encoder for this call's caller, by the graphics mode start-up derived.
const CallerEncoder& CallerEncoding();

}  // namespace door
