// The PC text screen: 80 x 25 cells in memory, and the local console's operations over it.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace platform {

inline constexpr int kScreenColumns = 80;
inline constexpr int kScreenRows = 25;
inline constexpr int kScreenBytes = kScreenColumns * kScreenRows * 2;
// The sysop's status line takes the bottom rows; while a page is shown there, the window ends
// on the row above them.
inline constexpr int kStatusRows = 2;
inline constexpr int kStatusTopRow = kScreenRows - kStatusRows + 1;
inline constexpr int kWindowBottomUnderStatus = kStatusTopRow - 1;

// The byte offset of cell (x, y) in video memory: its character, the attribute after it.
constexpr int CellOffset(int x, int y) {
  return (y - 1) * kScreenColumns * 2 + (x - 1) * 2;
}

// Video memory plus the local console (window, cursor, current attribute). Positions are
// 1-based, column first. The cell (x, y) is the 16-bit word at byte offset
// (y - 1) * 160 + (x - 1) * 2: low byte the character, high byte the attribute.
class TextScreen {
 public:
  // A cleared PC screen: spaces in light grey on black. Constant, so that the process's one
  // screen is there before any other start-up code runs.
  constexpr TextScreen() {
    for (int i = 0; i < kScreenBytes; i += 2) {
      memory_[i] = ' ';
      memory_[i + 1] = 0x07;
    }
  }

  // --- video memory (no window, no cursor) ---
  std::uint8_t Char(int x, int y) const;
  std::uint8_t Attr(int x, int y) const;
  std::uint16_t Word(int x, int y) const;
  void SetWord(int x, int y, std::uint16_t word);  // ignored outside the screen
  // Raw byte at a video-memory offset 0..3999; writes past the last cell are ignored.
  std::uint8_t Byte(int offset) const;
  void SetByte(int offset, std::uint8_t value);
  const std::array<std::uint8_t, kScreenBytes>& Memory() const;

  // --- the local console: a window, a cursor and an attribute over video memory ---
  // Attribute that console writes and clears use (the runtime's CurrentAttr).
  std::uint8_t attr() const { return attr_; }
  void set_attr(std::uint8_t attr) { attr_ = attr; }

  int CursorX() const { return cursor_x_; }  // window-relative == screen-relative (window at row 1)
  int CursorY() const { return cursor_y_; }
  // Move the cursor inside the window; a position outside the window is ignored.
  void GotoXY(int x, int y);
  // BIOS set cursor position: anywhere on the screen, no window check.
  void SetCursorRaw(int x, int y);

  // The window always spans all columns from row 1; its last row is kWindowBottomUnderStatus
  // or kScreenRows.
  int WindowBottom() const { return window_bottom_; }
  void SetWindowBottom(int row);  // cursor is clamped into the new window

  // Write at the cursor in attr(): wraps after column 80, scrolls the window up when a line
  // feed or a wrap happens on its last row; CR, LF, BS and BEL are controls (BEL rings),
  // every other byte is drawn as its glyph.
  void Write(std::string_view text);
  // Write of glyphs only (no CR, LF, BS or BEL among them): the same, without looking for them.
  void WriteGlyphs(std::string_view glyphs);
  // Clear the window in attr(), cursor to (1, 1).
  void ClearWindow();
  // BIOS scroll of the rectangle x1..x2, y1..y2 (1-based): n > 0 up, n < 0 down, 0 clears.
  // Lines that come in are spaces in fill_attr.
  void Scroll(int x1, int y1, int x2, int y2, int n, std::uint8_t fill_attr);

  bool CursorVisible() const { return cursor_visible_; }
  void SetCursorVisible(bool visible);

  // Bumped by every change of cells, cursor or cursor visibility, so a mirror can skip work.
  std::uint64_t Version() const { return version_; }
  // Number of times BEL was written (the console mirror rings the terminal's bell).
  std::uint32_t Bells() const { return bells_; }

 private:
  // The cells of `glyphs` at the cursor, wrapping after column 80 (Write's drawing; the
  // version is the caller's to bump).
  void PutGlyphs(std::string_view glyphs);
  void LineFeed();

  // Where row y's cells lie in memory_. The window's rows scroll as a ring (a line feed on the
  // last row moves no cells): its row y is stored top_ rows on, counted round the window;
  // the rows below the window stay where they are. Memory() puts the ring back in order.
  int StoredRow(int y) const {
    if (y > window_bottom_) return y;
    const int row = y + top_;
    return row > window_bottom_ ? row - window_bottom_ : row;
  }
  int StoredOffset(int offset) const {
    const int row = offset / (kScreenColumns * 2) + 1;
    return offset + (StoredRow(row) - row) * kScreenColumns * 2;
  }
  std::uint8_t* Cell(int x, int y) { return &memory_[CellOffset(x, StoredRow(y))]; }
  void PutRingInOrder() const;

  mutable std::array<std::uint8_t, kScreenBytes> memory_{};
  mutable int top_ = 0;  // the window's rows stored from row top_ + 1 on
  std::uint8_t attr_ = 0x07;
  int cursor_x_ = 1;
  int cursor_y_ = 1;
  int window_bottom_ = kScreenRows;
  bool cursor_visible_ = true;
  std::uint64_t version_ = 0;
  std::uint32_t bells_ = 0;
};

namespace detail {
extern TextScreen g_screen;
}  // namespace detail

// The one text screen of the process.
inline TextScreen& Screen() {
  return detail::g_screen;
}

}  // namespace platform
