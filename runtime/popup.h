// Popup messages over the screen, and the saved cells under them.
#pragma once

#include <cstdint>
#include <string>

namespace door {

inline constexpr const char* PopupMessages[7] = {
    "",                       // 0: remove
    "WARNING! Press a key!",  // 1
    "1 Minute left!",         // 2
    "2 Minutes left!",        // 3
    "No more time left!",     // 4
    "You're locked out!",     // 5
    "You waited to long!",    // 6
};

// Show popup n (1..6), or remove the popup and put the screen back (0).
void DoorPopup(std::uint8_t n);
// `count` cells from (x, y) on, in screen order, as (character, attribute) pairs.
std::string DoorSaveRegion(int x, int y, int count);
// Redraw saved cells at the cursor through the normal output path.
void DoorRestoreRegion(const std::string& cells);

}  // namespace door
