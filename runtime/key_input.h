// Key input from both keyboards, the sysop's hot keys, and the time limits.
#pragma once

#include <cstdint>

#include "platform/pc_keys.h"

namespace door {

// The PC scan codes, as the runtime and the door bodies name keys.
namespace scan = platform::scan;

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
    {'A', scan::kUp},     // ESC [ A: cursor up
    {'B', scan::kDown},   // ESC [ B: cursor down
    {'C', scan::kRight},  // ESC [ C: cursor forward
    {'D', scan::kLeft},   // ESC [ D: cursor back
    {'H', scan::kHome},   // ESC [ H: home
    {'K', scan::kEnd},    // ESC [ K: End, as ANSI-BBS terminals send it
};
// The final bytes after ESC O, as a VT-family terminal in application cursor mode sends its
// cursor keys, Home and End.
inline constexpr AnsiKey ApplicationKeyTable[6] = {
    {'A', scan::kUp},     // ESC O A: cursor up
    {'B', scan::kDown},   // ESC O B: cursor down
    {'C', scan::kRight},  // ESC O C: cursor forward
    {'D', scan::kLeft},   // ESC O D: cursor back
    {'H', scan::kHome},   // ESC O H: Home
    {'F', scan::kEnd},    // ESC O F: End
};

// Wait for a key or a reason. Returns the character, 0 for the first half of an extended key
// (the scan code comes from the next call), or 255 with a reason other than None.
std::uint8_t DoorReadKey(KeyReason& reason);

// Asked while a send waits for room on the caller's line: true when the caller's time is up,
// when the caller has let the inactivity time run out in a key wait, when the door is ending
// by a signal, or when the exit's wait for unsent output is over. The send then gives up its
// bytes and the key wait (or the exit) does the rest, so a caller who reads a trickle cannot
// hold the door past its limits.
bool DoorSendMustGiveUp();

}  // namespace door
