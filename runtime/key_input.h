// Key input from both keyboards, the sysop's hot keys, and the time limits.
#pragma once

#include <cstdint>

namespace door {

enum class KeyReason : std::uint8_t {
  None = 0,
  Quit = 2,
  CarrierLost = 3,
  Inactive = 4,
  TimeUp = 5,
  HangUp = 6,
  LockOut = 7,
};

struct AnsiKey {
  std::uint8_t final_byte;
  std::uint8_t scan_code;
};
inline constexpr AnsiKey AnsiKeyTable[6] = {
    {'A', 0x48},  // Up
    {'B', 0x50},  // Down
    {'C', 0x4D},  // Right
    {'D', 0x4B},  // Left
    {'H', 0x47},  // Home
    {'K', 0x4F},  // End
};

// Wait for a key or a reason. Returns the character, 0 for the first half of an extended key
// (the scan code comes from the next call), or 255 with a reason other than None.
std::uint8_t DoorReadKey(KeyReason& reason);

}  // namespace door
