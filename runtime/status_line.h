// The sysop's status line on rows 24-25 of the local console.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/process/clock.h"
#include "runtime/door_state.h"

namespace door {

inline constexpr const char* MonthNames[12] = {"Jan", "Feb", "Mrt", "Apr", "May", "Jun",
                                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// The blank page: it hands the status rows back to the window. Pages below it are drawn there.
inline constexpr std::uint8_t kStatusLineOff = 9;

// A status page is on the bottom rows, so the door's window ends above them.
inline bool StatusPageShown() {
  return DoorState.StatusPage < kStatusLineOff;
}
// The last row of the door's window: above the status rows while a page is shown, else the
// screen's last row.
int WindowLastRow();

// Draw status page `page` (0..8 drawn, 9 blank and off, 10.. nothing) and make it current.
void DoorStatusLine(std::uint8_t page);
// The attribute the pages are drawn in, from CONFIG.RA.
std::uint8_t StatusAttr();

// "DD-Mon-YY" for an MM-DD-YY field, or "Invalid".
std::string DateText(std::string_view mm_dd_yy);
struct AgeAndBirthDate {
  std::uint8_t age = 0;
  std::string birth_date_text = "Invalid";
};
AgeAndBirthDate AgeText(std::string_view birth_date, platform::Date today);

}  // namespace door
