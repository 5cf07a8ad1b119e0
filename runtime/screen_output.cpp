// Output to both screens: the local text screen, which is the model of the caller's screen,
// and the caller's terminal through SendString, the one sink for remote bytes. Text and the
// clear screen pass the caller's charset stage on the way.
#include "runtime/screen_output.h"

#include "platform/text_screen.h"
#include "runtime/caller_charset.h"
#include "runtime/caller_encoder.h"
#include "runtime/door_state.h"
#include "runtime/fossil.h"
#include "runtime/status_line.h"

namespace door {

std::uint8_t CurrentAttr() {
  return platform::Screen().attr();
}

void SetCurrentAttr(std::uint8_t attr) {
  platform::Screen().set_attr(attr);
}

namespace {

// Carriage return, line feed, backspace and bell act on the local console; every other byte
// is a glyph.
constexpr bool IsConsoleControl(char c) {
  const auto b = static_cast<std::uint8_t>(c);
  return b <= '\r' && ((1u << '\r' | 1u << '\n' | 1u << '\b' | 1u << '\a') >> b & 1u) != 0;
}

// The local part of DoorWrite for a run of glyphs: on the last window row above a status
// page, a run that would wrap goes straight into video memory, so that the window neither
// wraps nor scrolls under the status line.
void WriteGlyphsLocally(std::string_view glyphs) {
  platform::TextScreen& screen = platform::Screen();
  const int row = platform::kWindowBottomUnderStatus;
  if (StatusPageShown() && screen.CursorY() == row &&
      screen.CursorX() + static_cast<int>(glyphs.size()) > platform::kScreenColumns) {
    VideoWrite(screen.CursorX(), row, glyphs);
  } else {
    screen.WriteGlyphs(glyphs);
  }
}

}  // namespace

void DoorWrite(std::string_view s) {
  const int column = platform::Screen().CursorX();
  // Controls always go through the console, also on row 23 under a status page: drawn into
  // video memory as glyphs they would leave the cursor standing at the end of row 23 for
  // good (a screen file's line ends included) and print their glyphs into the status line.
  std::size_t start = 0;
  while (start < s.size()) {
    std::size_t end = start;
    while (end < s.size() && !IsConsoleControl(s[end])) ++end;
    if (end > start) WriteGlyphsLocally(s.substr(start, end - start));
    if (end < s.size()) platform::Screen().Write(s.substr(end, 1));
    start = end + 1;
  }
  SendCallerText(s, column);
}

void DoorWriteGlyphs(std::string_view glyphs) {
  const int column = platform::Screen().CursorX();
  WriteGlyphsLocally(glyphs);
  SendCallerText(glyphs, column);
}

void DoorSetColor(std::uint8_t attr) {
  const std::uint8_t old = CurrentAttr();
  if (attr == old) return;
  SendString(CallerEncoding().color(old, attr));
  SetCurrentAttr(attr);
}

void DoorGotoXY(int x, int y) {
  platform::TextScreen& screen = platform::Screen();
  const Position from{screen.CursorX(), screen.CursorY()};
  if (x == from.x && y == from.y) return;
  SendString(CallerEncoding().cursor_move(from, {x, y}));
  screen.GotoXY(x, y);
}

void DoorClearScreen() {
  platform::TextScreen& screen = platform::Screen();
  SetCurrentAttr(0x07);
  if (StatusPageShown()) {
    screen.Scroll(1, 1, platform::kScreenColumns, WindowLastRow(), 0, 0x07);
    screen.SetCursorRaw(1, 1);
  } else {
    screen.ClearWindow();
  }
  SendCallerClearScreen(CallerEncoding().clear_screen());
}

void DoorClearEol() {
  platform::TextScreen& screen = platform::Screen();
  const int x = screen.CursorX();
  const int y = screen.CursorY();
  // Columns x..79 only: a space in column 80 would wrap the cursor (and scroll on the last row).
  const int cells = platform::kScreenColumns - x;
  screen.Write(CharString(cells, ' '));
  screen.SetCursorRaw(x, y);
  SendString(CallerEncoding().clear_to_end_of_line(cells));
}

void DoorWriteSpaces(std::uint8_t n) {
  if (n == 0) return;
  platform::TextScreen& screen = platform::Screen();
  const int column = screen.CursorX();
  screen.Write(CharString(n, ' '));
  // An AVATAR caller's repeat code passes the stage unchanged: AVATAR is always code page 437.
  SendCallerText(CallerEncoding().spaces(n), column);
}

std::string CharString(int n, char ch) {
  if (n < 0) n = 0;
  if (n > 255) n = 255;
  return std::string(static_cast<std::size_t>(n), ch);
}

std::string CopyFrom(std::string_view s, int start) {
  if (start < 1 || start > static_cast<int>(s.size())) return std::string();
  return std::string(s.substr(static_cast<std::size_t>(start - 1)));
}

std::string TwoDigits(int n) {
  return std::string{static_cast<char>('0' + n / 10), static_cast<char>('0' + n % 10)};
}

void VideoWrite(int x, int y, std::string_view s) {
  platform::TextScreen& screen = platform::Screen();
  const std::uint8_t attr = CurrentAttr();
  // Consecutive cells in screen order: past column 80 the text goes on at column 1 of the next
  // row; past the last cell of row 25 it is cut (SetByte ignores offsets beyond the screen).
  int offset = platform::CellOffset(x, y);
  for (const char c : s) {
    if (offset >= platform::kScreenBytes) break;
    screen.SetByte(offset, static_cast<std::uint8_t>(c));
    screen.SetByte(offset + 1, attr);
    offset += 2;
  }
}

void VideoWritePadded(int x, int y, std::string_view s, int width) {
  VideoWrite(x, y, s);
  const int length = static_cast<int>(s.size());
  if (length < width) {
    const int at = (y - 1) * platform::kScreenColumns + (x - 1) + length;  // cell index
    VideoWrite(at % platform::kScreenColumns + 1, at / platform::kScreenColumns + 1,
               std::string(static_cast<std::size_t>(width - length), ' '));
  }
}

void VideoScroll(int x1, int y1, int x2, int y2, std::int8_t n) {
  platform::Screen().Scroll(x1, y1, x2, y2, n, CurrentAttr());
}

void SetCursorVisible(int on) {
  platform::Screen().SetCursorVisible(on == 1);
}

// The text screen is always the in-memory colour screen, so there is no segment to choose.
void VideoInit() {}

}  // namespace door
