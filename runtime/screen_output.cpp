// Output to both screens: the local text screen, which is the model of the caller's screen,
// and the caller's terminal through SendString, the one sink for remote bytes.
#include "runtime/screen_output.h"

#include "platform/text_screen.h"
#include "runtime/door_state.h"
#include "runtime/fossil.h"

namespace door {

namespace {

constexpr char kEsc = '\x1b';
constexpr char kAvatarCommand = '\x16';  // AVATAR ^V: a command byte follows
constexpr char kAvatarRepeat = '\x19';   // AVATAR ^Y ch n: ch repeated n times
constexpr char kFormFeed = '\x0c';

bool StatusPageShown() {
  return DoorState.StatusPage < 9;
}

// One row of the cursor-move ladder: when `applies` holds for the move from (X, Y) to (x, y)
// in `mode`, `bytes` gives what is sent. The first row that applies wins.
struct CursorMove {
  bool (*applies)(GraphicsMode mode, int X, int Y, int x, int y);
  std::string (*bytes)(int X, int Y, int x, int y);
};

// The count of a relative ANSI move, left out when it is 1.
std::string Count(int n) {
  return n == 1 ? std::string() : std::to_string(n);
}

std::string Avatar(char command) {
  return std::string{kAvatarCommand, command};
}

constexpr CursorMove kCursorMoves[] = {
    // CR LF: column 1 of the next row, in every mode.
    {[](GraphicsMode, int, int Y, int x, int y) { return x == 1 && y == Y + 1; },
     [](int, int, int, int) { return std::string("\r\n"); }},
    // AVATAR one-step moves: up, down, left, right.
    {[](GraphicsMode m, int X, int Y, int x, int y) {
       return m == GraphicsMode::Avatar && x == X && y == Y - 1;
     },
     [](int, int, int, int) { return Avatar('\x03'); }},
    {[](GraphicsMode m, int X, int Y, int x, int y) {
       return m == GraphicsMode::Avatar && x == X && y == Y + 1;
     },
     [](int, int, int, int) { return Avatar('\x04'); }},
    {[](GraphicsMode m, int X, int Y, int x, int y) {
       return m == GraphicsMode::Avatar && y == Y && x == X - 1;
     },
     [](int, int, int, int) { return Avatar('\x05'); }},
    {[](GraphicsMode m, int X, int Y, int x, int y) {
       return m == GraphicsMode::Avatar && y == Y && x == X + 1;
     },
     [](int, int, int, int) { return Avatar('\x06'); }},
    // AVATAR absolute move: ^V^H row column.
    {[](GraphicsMode m, int, int, int, int) { return m == GraphicsMode::Avatar; },
     [](int, int, int x, int y) {
       return Avatar('\x08') + static_cast<char>(y) + static_cast<char>(x);
     }},
    // ANSI (also for plain callers): forward, back, absolute, down, up.
    {[](GraphicsMode, int X, int Y, int x, int y) { return y == Y && x > X; },
     [](int X, int, int x, int) {
       return std::string{kEsc, '['} + Count(x - X) + "C";
     }},
    {[](GraphicsMode, int X, int Y, int x, int y) { return y == Y && x < X; },
     [](int X, int, int x, int) {
       return std::string{kEsc, '['} + Count(X - x) + "D";
     }},
    {[](GraphicsMode, int X, int Y, int x, int y) { return y != Y && x != X; },
     [](int, int, int x, int y) {
       return std::string{kEsc, '['} + std::to_string(y) + ";" + std::to_string(x) + "H";
     }},
    {[](GraphicsMode, int, int Y, int, int y) { return y > Y; },
     [](int, int Y, int, int y) {
       return std::string{kEsc, '['} + Count(y - Y) + "B";
     }},
    {[](GraphicsMode, int, int Y, int, int y) { return y < Y; },
     [](int, int Y, int, int y) {
       return std::string{kEsc, '['} + Count(Y - y) + "A";
     }},
};

}  // namespace

std::uint8_t CurrentAttr() {
  return platform::Screen().attr();
}

void SetCurrentAttr(std::uint8_t attr) {
  platform::Screen().set_attr(attr);
}

namespace {

// Carriage return, line feed, backspace and bell act on the local console; every other byte
// is a glyph.
bool IsConsoleControl(char c) {
  return c == '\r' || c == '\n' || c == '\b' || c == '\a';
}

// The local part of DoorWrite for a run of glyphs: on the last window row above a status
// page, a run that would wrap goes straight into video memory, so that the window neither
// wraps nor scrolls under the status line.
void WriteGlyphsLocally(std::string_view glyphs) {
  platform::TextScreen& screen = platform::Screen();
  if (StatusPageShown() && screen.CursorY() == 23 &&
      screen.CursorX() + static_cast<int>(glyphs.size()) > 80) {
    VideoWrite(screen.CursorX(), 23, glyphs);
  } else {
    screen.Write(glyphs);
  }
}

}  // namespace

void DoorWrite(std::string_view s) {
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
  SendString(s);
}

void DoorSetColor(std::uint8_t attr) {
  std::uint8_t old = CurrentAttr();
  if (attr == old) return;
  std::string seq;
  // Bright and blink can only be switched off by a reset, and so can any colour going back to
  // light grey on black (the reset gives exactly that).
  const bool reset = ((old & 0x77) != 0x07 && (attr & 0x77) == 0x07) ||
                     ((old & 0x08) && !(attr & 0x08)) || ((old & 0x80) && !(attr & 0x80)) ||
                     old == 0xFF;
  if (reset) {
    seq = "0;";
    old = 0x07;
  }
  if (!(old & 0x80) && (attr & 0x80)) seq += "5;";
  if (!(old & 0x08) && (attr & 0x08)) seq += "1;";
  if ((attr & 0x07) != (old & 0x07)) {
    seq += '3';
    seq += static_cast<char>('0' + ColorMap[attr & 0x07]);
    seq += ';';
  }
  if ((attr & 0x70) != (old & 0x70)) {
    seq += '4';
    seq += static_cast<char>('0' + ColorMap[(attr >> 4) & 0x07]);
    seq += ';';
  }
  if (!seq.empty() && seq.back() == ';') seq.pop_back();
  SendString(std::string{kEsc, '['} + seq + "m");
  SetCurrentAttr(attr);
}

void DoorGotoXY(int x, int y) {
  platform::TextScreen& screen = platform::Screen();
  const int X = screen.CursorX();
  const int Y = screen.CursorY();
  if (x == X && y == Y) return;
  const GraphicsMode mode = CurrentGraphicsMode();
  for (const CursorMove& move : kCursorMoves) {
    if (move.applies(mode, X, Y, x, y)) {
      SendString(move.bytes(X, Y, x, y));
      break;
    }
  }
  screen.GotoXY(x, y);
}

void DoorClearScreen() {
  platform::TextScreen& screen = platform::Screen();
  SetCurrentAttr(0x07);
  if (StatusPageShown()) {
    screen.Scroll(1, 1, 80, 23, 0, 0x07);
    screen.SetCursorRaw(1, 1);
  } else {
    screen.ClearWindow();
  }
  switch (CurrentGraphicsMode()) {
    case GraphicsMode::Avatar:
      SendString(std::string{kFormFeed, kAvatarCommand, '\x01', '\x07'});
      break;
    case GraphicsMode::Ansi:
      SendString("\x1b[0m\x1b[2J");
      break;
    case GraphicsMode::Plain:
      SendString(std::string(1, kFormFeed));
      break;
  }
}

void DoorClearEol() {
  platform::TextScreen& screen = platform::Screen();
  const int x = screen.CursorX();
  const int y = screen.CursorY();
  // Columns x..79 only: a space in column 80 would wrap the cursor (and scroll on the last row).
  const std::string spaces = CharString(80 - x, ' ');
  screen.Write(spaces);
  screen.SetCursorRaw(x, y);
  switch (CurrentGraphicsMode()) {
    case GraphicsMode::Avatar:
      SendString(Avatar('\x07'));
      break;
    case GraphicsMode::Ansi:
      SendString("\x1b[K");
      break;
    case GraphicsMode::Plain:
      SendString(spaces);
      break;
  }
}

void DoorWriteSpaces(std::uint8_t n) {
  if (n == 0) return;
  const std::string spaces = CharString(n, ' ');
  platform::Screen().Write(spaces);
  if (CurrentGraphicsMode() == GraphicsMode::Avatar && n > 3) {
    SendString(std::string{kAvatarRepeat, ' ', static_cast<char>(n)});
  } else {
    SendString(spaces);
  }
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
  int offset = (y - 1) * platform::kScreenColumns * 2 + (x - 1) * 2;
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
