// The three caller encoders. Colours go out as ANSI SGR in every mode, and plain text has no
// cursor addressing, so a plain caller gets the ANSI colours and cursor moves too.
#include "runtime/caller_encoder.h"

#include "platform/pc_colors.h"

namespace door {
namespace {

constexpr char kEsc = '\x1b';
constexpr char kFormFeed = '\x0c';
constexpr char kAvatarCommand = '\x16';  // AVATAR ^V: a command byte follows
constexpr char kAvatarRepeat = '\x19';   // AVATAR ^Y ch n: ch repeated n times

// AVATAR commands after ^V.
constexpr char kAvatarSetAttr = '\x01';   // ^V^A attr: set the colour
constexpr char kAvatarUp = '\x03';        // ^V^C: cursor up one row
constexpr char kAvatarDown = '\x04';      // ^V^D: cursor down one row
constexpr char kAvatarLeft = '\x05';      // ^V^E: cursor left one column
constexpr char kAvatarRight = '\x06';     // ^V^F: cursor right one column
constexpr char kAvatarClearEol = '\x07';  // ^V^G: clear to the end of the line
constexpr char kAvatarGoto = '\x08';      // ^V^H row column: cursor to the cell

constexpr std::uint8_t kBright = 0x08;
constexpr std::uint8_t kBlink = 0x80;
constexpr std::uint8_t kLightGreyOnBlack = 0x07;

std::string Csi(std::string_view parameters, char final_byte) {
  std::string sequence{kEsc, '['};
  sequence += parameters;
  sequence += final_byte;
  return sequence;
}

// The count of a relative ANSI move, left out when it is 1.
std::string Count(int n) {
  return n == 1 ? std::string() : std::to_string(n);
}

std::string Avatar(char command) {
  return std::string{kAvatarCommand, command};
}

std::string Spaces(int n) {
  return std::string(static_cast<std::size_t>(n > 0 ? n : 0), ' ');
}

// --- shared by every mode ---------------------------------------------------------------

// SGR, select graphic rendition, with only the attributes that change: bright and blink can
// only be switched off by a reset, and so can any colour going back to light grey on black
// (the reset gives exactly that).
std::string SgrColor(std::uint8_t from, std::uint8_t to) {
  // At most ESC [ 0;5;1;3x;4x m (14 bytes), written straight into the string's own buffer.
  std::string out(14, kEsc);
  char* const seq = out.data();
  seq[1] = '[';
  std::size_t n = 2;
  const auto add = [seq, &n](char a, char b = '\0') {
    seq[n++] = a;
    if (b != '\0') seq[n++] = b;
    seq[n++] = ';';
  };
  const bool reset = ((from & 0x77) != kLightGreyOnBlack && (to & 0x77) == kLightGreyOnBlack) ||
                     ((from & kBright) && !(to & kBright)) || ((from & kBlink) && !(to & kBlink)) ||
                     from == 0xFF;
  if (reset) {
    add('0');
    from = kLightGreyOnBlack;
  }
  if (!(from & kBlink) && (to & kBlink)) add('5');
  if (!(from & kBright) && (to & kBright)) add('1');
  if ((to & 0x07) != (from & 0x07)) {
    add('3', static_cast<char>('0' + platform::ColorMap[to & 0x07]));
  }
  if ((to & 0x70) != (from & 0x70)) {
    add('4', static_cast<char>('0' + platform::ColorMap[(to >> 4) & 0x07]));
  }
  if (seq[n - 1] == ';') --n;
  seq[n++] = 'm';
  out.resize(n);
  return out;
}

std::string PlainSpaces(std::uint8_t n) {
  return Spaces(n);
}

// The ANSI cursor-move ladder: the first rung that fits wins.
std::string AnsiCursorMove(Position from, Position to) {
  // Column 1 of the next row: CR LF.
  if (to.x == 1 && to.y == from.y + 1) return "\r\n";
  // The same row: CUF, cursor forward, or CUB, cursor back, by the difference.
  if (to.y == from.y && to.x > from.x) return Csi(Count(to.x - from.x), 'C');
  if (to.y == from.y && to.x < from.x) return Csi(Count(from.x - to.x), 'D');
  // Another row and another column: CUP, cursor position row;column.
  if (to.x != from.x) return Csi(std::to_string(to.y) + ";" + std::to_string(to.x), 'H');
  // The same column: CUD, cursor down, or CUU, cursor up, by the difference.
  if (to.y > from.y) return Csi(Count(to.y - from.y), 'B');
  return Csi(Count(from.y - to.y), 'A');
}

// --- plain text ---------------------------------------------------------------------------

std::string PlainClearScreen() {
  return std::string(1, kFormFeed);
}

// Plain text cannot clear: the cells are overwritten with spaces, and the caller's cursor
// stands that much further on.
std::string PlainClearToEndOfLine(int cells) {
  return Spaces(cells);
}

// --- ANSI ---------------------------------------------------------------------------------

// SGR 0, reset the colour, then ED 2, erase the whole display.
std::string AnsiClearScreen() {
  return Csi("0", 'm') + Csi("2", 'J');
}

// EL, erase in line, from the cursor on.
std::string AnsiClearToEndOfLine(int) {
  return Csi("", 'K');
}

// --- AVATAR -------------------------------------------------------------------------------

// Form feed clears the screen, ^V^A 07h sets light grey on black.
std::string AvatarClearScreen() {
  return std::string{kFormFeed, kAvatarCommand, kAvatarSetAttr, kLightGreyOnBlack};
}

std::string AvatarClearToEndOfLine(int) {
  return Avatar(kAvatarClearEol);
}

// More than three spaces go as one three-byte repeat, ^Y space n.
std::string AvatarSpaces(std::uint8_t n) {
  if (n > 3) return std::string{kAvatarRepeat, ' ', static_cast<char>(n)};
  return Spaces(n);
}

// The AVATAR cursor-move ladder: the first rung that fits wins.
std::string AvatarCursorMove(Position from, Position to) {
  // Column 1 of the next row: CR LF.
  if (to.x == 1 && to.y == from.y + 1) return "\r\n";
  // One step up, down, left or right: two bytes.
  if (to.x == from.x && to.y == from.y - 1) return Avatar(kAvatarUp);
  if (to.x == from.x && to.y == from.y + 1) return Avatar(kAvatarDown);
  if (to.y == from.y && to.x == from.x - 1) return Avatar(kAvatarLeft);
  if (to.y == from.y && to.x == from.x + 1) return Avatar(kAvatarRight);
  // Anywhere else: ^V^H, then the row and the column as one byte each.
  return Avatar(kAvatarGoto) + static_cast<char>(to.y) + static_cast<char>(to.x);
}

constexpr CallerEncoder kPlainEncoder = {PlainClearScreen, PlainClearToEndOfLine, PlainSpaces,
                                         AnsiCursorMove, SgrColor};
constexpr CallerEncoder kAnsiEncoder = {AnsiClearScreen, AnsiClearToEndOfLine, PlainSpaces,
                                        AnsiCursorMove, SgrColor};
constexpr CallerEncoder kAvatarEncoder = {AvatarClearScreen, AvatarClearToEndOfLine, AvatarSpaces,
                                          AvatarCursorMove, SgrColor};

}  // namespace

const CallerEncoder& EncoderFor(GraphicsMode mode) {
  switch (mode) {
    case GraphicsMode::Avatar:
      return kAvatarEncoder;
    case GraphicsMode::Ansi:
      return kAnsiEncoder;
    case GraphicsMode::Plain:
      break;
  }
  return kPlainEncoder;
}

const CallerEncoder& CallerEncoding() {
  return EncoderFor(CurrentGraphicsMode());
}

}  // namespace door
