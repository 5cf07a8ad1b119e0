// The PC keyboard's vocabulary: a key as the BIOS reads it, and the scan codes of the extended
// keys. Declared here once; the console's decoder, the runtime and the option editor name keys
// only through it.
#pragma once

#include <cstdint>
#include <string_view>

namespace platform {

// A key as the PC BIOS reads it.
struct PcKey {
  std::uint8_t ch = 0;    // the character; 0 for an extended key
  std::uint8_t scan = 0;  // the scan code of an extended key

  static constexpr PcKey Char(std::uint8_t c) { return PcKey{c, 0}; }
  static constexpr PcKey Extended(std::uint8_t s) { return PcKey{0, s}; }
  constexpr bool extended() const { return ch == 0; }
  bool operator==(const PcKey&) const = default;
};

// The PC Alt scan code of a letter (either case) or digit, or 0 for any other byte. The PC
// numbers its keys row by row: Q..P from 10h, A..L from 1Eh, Z..M from 2Ch, and the Alt-digits
// have codes of their own, 1..9 from 78h and 0 at 81h.
constexpr std::uint8_t AltScanCode(std::uint8_t ch) {
  constexpr std::string_view kRows[] = {"qwertyuiop", "asdfghjkl", "zxcvbnm"};
  constexpr std::uint8_t kRowStart[] = {0x10, 0x1E, 0x2C};
  if (ch >= '1' && ch <= '9') return static_cast<std::uint8_t>(0x78 + (ch - '1'));
  if (ch == '0') return 0x81;
  if (ch >= 'A' && ch <= 'Z') ch = static_cast<std::uint8_t>(ch - 'A' + 'a');
  for (int row = 0; row < 3; ++row) {
    const std::size_t at = kRows[row].find(static_cast<char>(ch));
    if (at != std::string_view::npos) return static_cast<std::uint8_t>(kRowStart[row] + at);
  }
  return 0;
}

// PC scan codes of the extended keys.
namespace scan {
inline constexpr std::uint8_t kNul = 0x03;      // Ctrl-@ (the key that reads as 0, 03h)
inline constexpr std::uint8_t kBackTab = 0x0F;  // Shift-Tab

// Alt and a letter (AltScanCode gives them all).
inline constexpr std::uint8_t kAltQ = AltScanCode('q');  // 10h
inline constexpr std::uint8_t kAltH = AltScanCode('h');  // 23h
inline constexpr std::uint8_t kAltL = AltScanCode('l');  // 26h
inline constexpr std::uint8_t kAltN = AltScanCode('n');  // 31h

// F1..F10 run on from the first of each group; F11 and F12 came later and sit apart.
inline constexpr std::uint8_t kF1 = 0x3B;  // F1..F10 are 3Bh..44h
inline constexpr std::uint8_t kF10 = 0x44;
inline constexpr std::uint8_t kShiftF1 = 0x54;  // Shift-F1..F10 are 54h..5Dh
inline constexpr std::uint8_t kCtrlF1 = 0x5E;   // Ctrl-F1..F10 are 5Eh..67h
inline constexpr std::uint8_t kAltF1 = 0x68;    // Alt-F1..F10 are 68h..71h
inline constexpr std::uint8_t kF11 = 0x85;
inline constexpr std::uint8_t kF12 = 0x86;
inline constexpr std::uint8_t kShiftF11 = 0x87;
inline constexpr std::uint8_t kShiftF12 = 0x88;
inline constexpr std::uint8_t kCtrlF11 = 0x89;
inline constexpr std::uint8_t kCtrlF12 = 0x8A;
inline constexpr std::uint8_t kAltF11 = 0x8B;
inline constexpr std::uint8_t kAltF12 = 0x8C;

// The cursor block; Shift gives the same codes.
inline constexpr std::uint8_t kHome = 0x47;
inline constexpr std::uint8_t kUp = 0x48;
inline constexpr std::uint8_t kPgUp = 0x49;
inline constexpr std::uint8_t kLeft = 0x4B;
inline constexpr std::uint8_t kRight = 0x4D;
inline constexpr std::uint8_t kEnd = 0x4F;
inline constexpr std::uint8_t kDown = 0x50;
inline constexpr std::uint8_t kPgDn = 0x51;
inline constexpr std::uint8_t kInsert = 0x52;
inline constexpr std::uint8_t kDelete = 0x53;

// The cursor block with Ctrl.
inline constexpr std::uint8_t kCtrlLeft = 0x73;
inline constexpr std::uint8_t kCtrlRight = 0x74;
inline constexpr std::uint8_t kCtrlEnd = 0x75;
inline constexpr std::uint8_t kCtrlPgDn = 0x76;
inline constexpr std::uint8_t kCtrlHome = 0x77;
inline constexpr std::uint8_t kCtrlPgUp = 0x84;
inline constexpr std::uint8_t kCtrlUp = 0x8D;
inline constexpr std::uint8_t kCtrlDown = 0x91;
inline constexpr std::uint8_t kCtrlInsert = 0x92;
inline constexpr std::uint8_t kCtrlDelete = 0x93;

// The cursor block with Alt.
inline constexpr std::uint8_t kAltHome = 0x97;
inline constexpr std::uint8_t kAltUp = 0x98;
inline constexpr std::uint8_t kAltPgUp = 0x99;
inline constexpr std::uint8_t kAltLeft = 0x9B;
inline constexpr std::uint8_t kAltRight = 0x9D;
inline constexpr std::uint8_t kAltEnd = 0x9F;
inline constexpr std::uint8_t kAltDown = 0xA0;
inline constexpr std::uint8_t kAltPgDn = 0xA1;
inline constexpr std::uint8_t kAltInsert = 0xA2;
inline constexpr std::uint8_t kAltDelete = 0xA3;
}  // namespace scan

}  // namespace platform
