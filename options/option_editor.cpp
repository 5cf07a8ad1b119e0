#include "options/option_editor.h"

#include <cstdint>
#include <string>

#include "platform/text_screen.h"
#include "runtime/door_state.h"
#include "runtime/key_input.h"
#include "runtime/screen_output.h"

namespace door {
namespace {

constexpr int kItems = 14;
constexpr int kFirstItemRow = 5;           // item k stands on row 4 + k
constexpr std::uint8_t kHighlight = 0x4F;  // bright white on red
constexpr std::uint8_t kNormal = 0x0F;     // bright white on black

// Key values the editor acts on.
constexpr std::uint8_t kEnter = 0x0D;
constexpr std::uint8_t kEscape = 0x1B;
constexpr std::uint8_t kSpace = 0x20;

// A whole row but its last cell, where a space would wrap the cursor onto the next row.
const std::string kRowOfSpaces(platform::kScreenColumns - 1, ' ');

// One item row: the marker, "Yes" and "No!" with the item's state highlighted.
void DrawItemRow(int k, bool selected, bool on) {
  DoorGotoXY(1, kFirstItemRow + k - 1);
  DoorSetColor(kNormal);
  DoorWrite(selected ? "->" : "  ");
  if (on) DoorSetColor(kHighlight);
  DoorWrite("Yes");
  DoorSetColor(kNormal);
  DoorWrite(" ");
  if (!on) DoorSetColor(kHighlight);
  DoorWrite("No!");
  DoorSetColor(kNormal);
}

// Both help rows blanked, then the selected item's two help lines.
void DrawHelpRows(const OptionConfig& config, int selected) {
  DoorGotoXY(1, kHelpRow);
  DoorWrite(kRowOfSpaces + kLineBreak);
  DoorWrite(kRowOfSpaces);
  DoorGotoXY(1, kHelpRow);
  DoorWrite(config.ItemHelp[selected][1] + kLineBreak);
  DoorWrite(config.ItemHelp[selected][2] + kLineBreak);
}

// Read one key and act on it. An extended key's scan code goes on through the ordinary-key
// rules as well, so a scan code that equals an ordinary key value acts as that key (Alt-D,
// scan code 20h, flips; Alt-M, 32h, moves down as "2" does). A read ended by a reason gives
// 255, which changes nothing. Returns true for Enter or ESC.
bool HandleKey(OptionFlags& flags, int& selected) {
  KeyReason reason = KeyReason::None;
  std::uint8_t c = DoorReadKey(reason);
  if (c == 0) {
    c = DoorReadKey(reason);
    if (c == scan::kUp) --selected;
    if (c == scan::kDown) ++selected;
    if (c == scan::kLeft || c == scan::kRight) c = kSpace;
  }
  if (c == '2') ++selected;
  if (c == '8') --selected;
  if (c == '4' || c == '6') c = kSpace;
  if (c == kSpace) flags.OptionItem(selected) ^= 1;
  if (selected == 0) selected = kItems;
  if (selected == kItems + 1) selected = 1;
  return c == kEnter || c == kEscape;
}

}  // namespace

void RunOptionEditor(const OptionConfig& config, OptionFlags& flags) {
  DoorWrite("Press ESC to Quit and use tha cursor keys to edit");
  DoorSetColor(kNormal);
  for (int k = 1; k <= kItems; ++k) {
    DoorGotoXY(kLabelColumn, kFirstItemRow + k - 1);
    DoorWrite(config.ItemLabel[k]);
  }
  bool done = false;
  int selected = 1;
  while (!done) {
    for (int k = 1; k <= kItems; ++k) DrawItemRow(k, k == selected, flags.OptionItem(k) == 1);
    DrawHelpRows(config, selected);
    done = HandleKey(flags, selected);
  }
  flags.SetupDone() = 1;
  StoreOptionFlags(flags, DoorState.ExitInfo);
}

void DrawEditorHeader(int bar_writes, std::string_view title) {
  DoorClearScreen();
  DoorGotoXY(1, 1);
  DoorSetColor(kHighlight);
  for (int i = 0; i < bar_writes; ++i) {
    DoorWrite(i == 0 ? kRowOfSpaces + kLineBreak : kRowOfSpaces);
  }
  DoorGotoXY(1, 1);
  DoorWrite(std::string(title) + kLineBreak);
}

}  // namespace door
