// Key input from both keyboards, the sysop's hot keys, and the time limits.
#pragma once

#include <cstdint>

#include "platform/pc_keys.h"
#include "platform/services.h"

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

// Take what the sysop has typed into the type-ahead (whole keys, in order) for the next key
// wait to act on, as a wait that is not key input's does. True when a key that drops the
// caller's line (Alt-H, Alt-L) waits there. DoorTypeAheadFull: no more keys fit (the rest stay
// with the console).
bool DoorTakeSysopKeys();
bool DoorTypeAheadFull();

// The runtime's limits on the call for a send that waits for room on the caller's line
// (platform::Services::send_wait_mark and send_wait). The mark is what the send found when it
// started to wait; at each wake the answer is GiveUp once the caller's time runs out or the
// inactivity time of a key wait runs out during the wait, once the sysop has typed Alt-H or
// Alt-L, when the door is ending by a signal or when the exit's wait for unsent output is
// over: the caller's stream stops there whole, and the key wait (or the exit) does the rest,
// so that a caller who reads a trickle cannot hold the door past its limits. A limit already
// reached when the send began does not stop it: a caller who starts with no time gets the
// whole screen, then the time-up. Later for a line key input no longer uses, outside the
// exit; else Wait.
std::uint32_t DoorSendWaitMark();
platform::SendWaitAnswer DoorSendWait(std::uint32_t mark);

}  // namespace door
