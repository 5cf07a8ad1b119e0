// Popup messages over the screen, and the saved cells under them.
#pragma once

#include <cstdint>
#include <string>

namespace door {

// The popups by their numbers, as DoorPopup and DoorState.PopupShown count them.
enum class Popup : std::uint8_t {
  None = 0,  // no popup: remove the one shown
  Warning = 1,
  OneMinute = 2,
  TwoMinutes = 3,
  NoTime = 4,
  LockedOut = 5,
  WaitedTooLong = 6,
};

// The text of each popup, indexed by its number.
inline constexpr const char* PopupMessages[7] = {
    "",                       // Popup::None
    "WARNING! Press a key!",  // Popup::Warning
    "1 Minute left!",         // Popup::OneMinute
    "2 Minutes left!",        // Popup::TwoMinutes
    "No more time left!",     // Popup::NoTime
    "You're locked out!",     // Popup::LockedOut
    "You waited to long!",    // Popup::WaitedTooLong
};

// Show popup n (1..6), or remove the popup and put the screen back (0).
void DoorPopup(std::uint8_t n);
inline void DoorPopup(Popup popup) {
  DoorPopup(static_cast<std::uint8_t>(popup));
}
// Whether `popup` is the one on the screen now.
bool PopupShown(Popup popup);
// `count` cells from (x, y) on, in screen order, as (character, attribute) pairs.
std::string DoorSaveRegion(int x, int y, int count);
// Redraw saved cells at the cursor through the normal output path.
void DoorRestoreRegion(const std::string& cells);

}  // namespace door
