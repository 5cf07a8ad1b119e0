// Showing an ANSI screen file on both screens, interpreted and replayed in the caller's mode.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace door {

struct SgrRow {
  std::uint8_t code;
  std::uint8_t and_mask;
  std::uint8_t or_value;
};
inline constexpr SgrRow SgrTable[22] = {
    {0, 0x00, 0x07},  {1, 0xFF, 0x08},  {4, 0xF8, 0x01},  {5, 0xFF, 0x80},  {7, 0xF8, 0x70},
    {8, 0x88, 0x00},  {30, 0xF8, 0x00}, {31, 0xF8, 0x04}, {32, 0xF8, 0x02}, {33, 0xF8, 0x06},
    {34, 0xF8, 0x01}, {35, 0xF8, 0x05}, {36, 0xF8, 0x03}, {37, 0xF8, 0x07}, {40, 0x8F, 0x00},
    {41, 0x8F, 0x40}, {42, 0x8F, 0x20}, {43, 0x8F, 0x60}, {44, 0x8F, 0x10}, {45, 0x8F, 0x50},
    {46, 0x8F, 0x30}, {47, 0x8F, 0x70},
};

// Show the file `name` (".ANS" added when it has no dot). True when it cannot be opened.
bool DoorShowAnsi(std::string_view name);
// Interpret and replay screen-file bytes already in memory (the display's core).
void ShowAnsiBytes(std::span<const std::uint8_t> bytes);

}  // namespace door
