// Showing an ANSI screen file on both screens, interpreted and replayed in the caller's mode.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace door {

// One SGR parameter and what it does to a PC attribute a: (a AND and_mask) OR or_value.
struct SgrRow {
  std::uint8_t code;
  std::uint8_t and_mask;
  std::uint8_t or_value;
};
inline constexpr SgrRow SgrTable[22] = {
    {0, 0x00, 0x07},   // reset: light grey on black, no bright, no blink
    {1, 0xFF, 0x08},   // bold: bright on
    {4, 0xF8, 0x01},   // underline: foreground blue, as the PC colour screen shows it
    {5, 0xFF, 0x80},   // slow blink: blink on
    {7, 0xF8, 0x70},   // reverse: black on light grey
    {8, 0x88, 0x00},   // conceal: black on black, bright and blink kept
    {30, 0xF8, 0x00},  // foreground black
    {31, 0xF8, 0x04},  // foreground red
    {32, 0xF8, 0x02},  // foreground green
    {33, 0xF8, 0x06},  // foreground yellow: PC brown
    {34, 0xF8, 0x01},  // foreground blue
    {35, 0xF8, 0x05},  // foreground magenta
    {36, 0xF8, 0x03},  // foreground cyan
    {37, 0xF8, 0x07},  // foreground white: PC light grey
    {40, 0x8F, 0x00},  // background black
    {41, 0x8F, 0x40},  // background red
    {42, 0x8F, 0x20},  // background green
    {43, 0x8F, 0x60},  // background yellow: PC brown
    {44, 0x8F, 0x10},  // background blue
    {45, 0x8F, 0x50},  // background magenta
    {46, 0x8F, 0x30},  // background cyan
    {47, 0x8F, 0x70},  // background white: PC light grey
};

// The file DoorShowAnsi opens for `name`: its first 79 characters, with ".ANS" added when they
// hold no dot (and cut to 79 again).
std::string AnsiScreenPath(std::string_view name);

// Show the file `name` (".ANS" added when it has no dot). True when it cannot be opened.
// The file is read a piece at a time into one fixed buffer, however large it is.
bool DoorShowAnsi(std::string_view name);

// The display's single pass over a screen file, fed a piece at a time: what one piece leaves
// unfinished (an ESC, a sequence) goes on in the next, so the file shows the same however it
// is cut into pieces.
class AnsiScreenPass {
 public:
  AnsiScreenPass();
  ~AnsiScreenPass();
  AnsiScreenPass(const AnsiScreenPass&) = delete;
  AnsiScreenPass& operator=(const AnsiScreenPass&) = delete;
  // Interpret and replay the next piece. False once the file's first Ctrl-Z has been met:
  // nothing after it is shown.
  bool Feed(std::span<const std::uint8_t> bytes);

 private:
  class Pass;
  std::unique_ptr<Pass> pass_;
};

// Interpret and replay screen-file bytes already in memory (the display's core).
void ShowAnsiBytes(std::span<const std::uint8_t> bytes);

}  // namespace door
