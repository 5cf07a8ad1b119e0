// Popup messages written over the screen on both sides, with the cells under them saved from
// the local screen and redrawn through the normal output path when they go.
#include "runtime/popup.h"

#include "platform/text_screen.h"
#include "runtime/door_state.h"
#include "runtime/screen_output.h"

namespace door {

namespace {

constexpr std::size_t kMaxSaved = 2 * platform::kScreenColumns;  // one row of cells
constexpr std::uint8_t kLastPopup = static_cast<std::uint8_t>(Popup::WaitedTooLong);

}  // namespace

// Reads the local screen two bytes per cell, character before attribute, so `count` cells give 2 *
// `count` bytes.
std::string DoorSaveRegion(int x, int y, int count) {
  const platform::TextScreen& screen = platform::Screen();
  std::string cells;
  int offset = platform::CellOffset(x, y);
  for (int i = 0; i < count; ++i, offset += 2) {
    cells += static_cast<char>(screen.Byte(offset));
    cells += static_cast<char>(screen.Byte(offset + 1));
  }
  return cells;
}

// Draws from the current cursor position, so the caller must place the cursor first; the colour of
// the last cell stays set afterwards.
void DoorRestoreRegion(const std::string& cells) {
  for (std::size_t i = 0; i + 1 < cells.size(); i += 2) {
    DoorSetColor(static_cast<std::uint8_t>(cells[i + 1]));
    DoorWrite(std::string_view(&cells[i], 1));
  }
}

bool PopupShown(Popup popup) {
  return DoorState.PopupShown == static_cast<std::uint8_t>(popup);
}

void DoorPopup(std::uint8_t n) {
  // DoorReadKey asks for the same warning on each pass while the time runs low, and this keeps it
  // from being redrawn; removing a popup when none is shown also ends here.
  if (n == DoorState.PopupShown || n > kLastPopup) return;
  const platform::TextScreen& screen = platform::Screen();
  const int cx = screen.CursorX();
  const int cy = screen.CursorY();
  if (n >= 1) {
    const std::string_view message = PopupMessages[n];
    const int length = static_cast<int>(message.size());
    const int span = DoorState.PopupEndColumn - DoorState.PopupColumn + 1;
    const int width = DoorState.PopupEndColumn != 0 && span >= length ? span : length;
    // Empty saved cells mean no popup is up, so a new place may be chosen.
    if (DoorState.PopupSaved.empty()) {
      // A popup that replaces another keeps the place of the first.
      if (DoorState.PopupColumn != 0 || DoorState.PopupRow != 0) {
        DoorState.PopupX = DoorState.PopupColumn;
        DoorState.PopupY = DoorState.PopupRow;
      } else {
        DoorState.PopupX = static_cast<std::uint8_t>(cx);
        DoorState.PopupY = static_cast<std::uint8_t>(cy);
      }
    }
    // Only the difference in width is put back or saved.
    const int saved = static_cast<int>(DoorState.PopupSaved.size() / 2);
    // Going from the 21-character warning to "1 Minute left!" (14), with no end column set,
    // redraws the 7 cells on the right and keeps 28 bytes.
    if (saved > width) {
      DoorGotoXY(DoorState.PopupX + width, DoorState.PopupY);
      // The tail must be redrawn before the resize drops it.
      DoorRestoreRegion(CopyFrom(DoorState.PopupSaved, 2 * width + 1));
      DoorState.PopupSaved.resize(static_cast<std::size_t>(2 * width));
    } else if (saved < width) {
      // Cells already covered now hold the old popup's text, so saving them again would lose what
      // was beneath.
      DoorState.PopupSaved +=
          DoorSaveRegion(DoorState.PopupX + saved, DoorState.PopupY, width - saved);
      if (DoorState.PopupSaved.size() > kMaxSaved) DoorState.PopupSaved.resize(kMaxSaved);
    }
    if (DoorState.PopupColor != 0) DoorSetColor(DoorState.PopupColor);
    DoorGotoXY(DoorState.PopupX, DoorState.PopupY);
    DoorWrite(message);
    if (DoorState.PopupEndColumn == platform::kScreenColumns) {
      DoorClearEol();
    } else if (screen.CursorX() < DoorState.PopupEndColumn) {
      DoorWriteSpaces(static_cast<std::uint8_t>(DoorState.PopupEndColumn - screen.CursorX()));
    }
  } else {
    DoorGotoXY(DoorState.PopupX, DoorState.PopupY);
    DoorRestoreRegion(DoorState.PopupSaved);
    // Emptied so that the next popup picks its place afresh.
    DoorState.PopupSaved.clear();
  }
  DoorState.PopupShown = n;
  // Only the cursor is put back, not the colour; DoorReadKey resets that itself.
  DoorGotoXY(cx, cy);
}

}  // namespace door
