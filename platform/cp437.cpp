#include "platform/cp437.h"

#include <array>

namespace platform {

namespace {

// Glyph of each byte, row by row as the PC character set chart has them.
// clang-format off
constexpr std::array<char16_t, 256> kGlyphs = {
    // 00h-1Fh: the control range shows faces, suits, arrows and the like.
    u' ', u'☺', u'☻', u'♥', u'♦', u'♣', u'♠', u'•', u'◘', u'○', u'◙', u'♂', u'♀', u'♪', u'♫', u'☼',
    u'►', u'◄', u'↕', u'‼', u'¶', u'§', u'▬', u'↨', u'↑', u'↓', u'→', u'←', u'∟', u'↔', u'▲', u'▼',
    // 20h-7Fh: ASCII, and the house glyph for 7Fh.
    u' ', u'!', u'"', u'#', u'$', u'%', u'&', u'\'', u'(', u')', u'*', u'+', u',', u'-', u'.', u'/',
    u'0', u'1', u'2', u'3', u'4', u'5', u'6', u'7', u'8', u'9', u':', u';', u'<', u'=', u'>', u'?',
    u'@', u'A', u'B', u'C', u'D', u'E', u'F', u'G', u'H', u'I', u'J', u'K', u'L', u'M', u'N', u'O',
    u'P', u'Q', u'R', u'S', u'T', u'U', u'V', u'W', u'X', u'Y', u'Z', u'[', u'\\', u']', u'^', u'_',
    u'`', u'a', u'b', u'c', u'd', u'e', u'f', u'g', u'h', u'i', u'j', u'k', u'l', u'm', u'n', u'o',
    u'p', u'q', u'r', u's', u't', u'u', u'v', u'w', u'x', u'y', u'z', u'{', u'|', u'}', u'~', u'⌂',
    // 80h-AFh: accented letters, currency, punctuation.
    u'Ç', u'ü', u'é', u'â', u'ä', u'à', u'å', u'ç', u'ê', u'ë', u'è', u'ï', u'î', u'ì', u'Ä', u'Å',
    u'É', u'æ', u'Æ', u'ô', u'ö', u'ò', u'û', u'ù', u'ÿ', u'Ö', u'Ü', u'¢', u'£', u'¥', u'₧', u'ƒ',
    u'á', u'í', u'ó', u'ú', u'ñ', u'Ñ', u'ª', u'º', u'¿', u'⌐', u'¬', u'½', u'¼', u'¡', u'«', u'»',
    // B0h-DFh: shades, box drawing and blocks.
    u'░', u'▒', u'▓', u'│', u'┤', u'╡', u'╢', u'╖', u'╕', u'╣', u'║', u'╗', u'╝', u'╜', u'╛', u'┐',
    u'└', u'┴', u'┬', u'├', u'─', u'┼', u'╞', u'╟', u'╚', u'╔', u'╩', u'╦', u'╠', u'═', u'╬', u'╧',
    u'╨', u'╤', u'╥', u'╙', u'╘', u'╒', u'╓', u'╫', u'╪', u'┘', u'┌', u'█', u'▄', u'▌', u'▐', u'▀',
    // E0h-FFh: Greek letters and mathematics; FFh is the no-break space.
    u'α', u'ß', u'Γ', u'π', u'Σ', u'σ', u'µ', u'τ', u'Φ', u'Θ', u'Ω', u'δ', u'∞', u'φ', u'ε', u'∩',
    u'≡', u'±', u'≥', u'≤', u'⌠', u'⌡', u'÷', u'≈', u'°', u'∙', u'·', u'√', u'ⁿ', u'²', u'■', u'\u00A0',
};
// clang-format on

struct Utf8Glyph {
  std::array<char, 3> bytes{};
  std::uint8_t length = 0;
};

constexpr Utf8Glyph EncodeUtf8(char32_t c) {
  Utf8Glyph g;
  if (c < 0x80) {
    g.bytes[0] = static_cast<char>(c);
    g.length = 1;
  } else if (c < 0x800) {
    g.bytes[0] = static_cast<char>(0xC0 | (c >> 6));
    g.bytes[1] = static_cast<char>(0x80 | (c & 0x3F));
    g.length = 2;
  } else {
    g.bytes[0] = static_cast<char>(0xE0 | (c >> 12));
    g.bytes[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    g.bytes[2] = static_cast<char>(0x80 | (c & 0x3F));
    g.length = 3;
  }
  return g;
}

constexpr std::array<Utf8Glyph, 256> BuildUtf8() {
  std::array<Utf8Glyph, 256> table{};
  for (int i = 0; i < 256; ++i) table[i] = EncodeUtf8(kGlyphs[i]);
  return table;
}

constexpr std::array<Utf8Glyph, 256> kUtf8 = BuildUtf8();

}  // namespace

char32_t Cp437ToUnicode(std::uint8_t ch) {
  return kGlyphs[ch];
}

std::string_view Cp437ToUtf8(std::uint8_t ch) {
  const Utf8Glyph& g = kUtf8[ch];
  return {g.bytes.data(), g.length};
}

int UnicodeToCp437(char32_t c) {
  if (c == U' ') return 0x20;  // 00h also shows as a space; the space is 20h
  for (int i = 1; i < 256; ++i) {
    if (kGlyphs[i] == c) return i;
  }
  return -1;
}

std::string Cp437ToUtf8Text(std::string_view cp437) {
  std::string out;
  out.reserve(cp437.size() + 8);
  for (const char ch : cp437) out += Cp437ToUtf8(static_cast<std::uint8_t>(ch));
  return out;
}

Utf8Char DecodeUtf8(std::span<const std::uint8_t> bytes) {
  using Status = Utf8Char::Status;
  if (bytes.empty()) return {Status::Incomplete};
  const std::uint8_t lead = bytes[0];
  if (lead < 0x80) return {Status::Complete, lead, 1};
  // The length from the lead byte; the character's bits in it are lead & (7Fh >> length).
  const std::size_t length = lead >= 0xC2 && lead <= 0xDF   ? 2
                             : lead >= 0xE0 && lead <= 0xEF ? 3
                             : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                            : 0;
  if (length == 0) return {Status::Invalid};
  char32_t c = lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    if (i >= bytes.size()) return {Status::Incomplete};
    if ((bytes[i] & 0xC0) != 0x80) return {Status::Invalid};
    c = (c << 6) | (bytes[i] & 0x3F);
  }
  // The least code point of each length: a smaller one in that many bytes is overlong.
  constexpr char32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
  if (c < kLeast[length] || c > 0x10FFFF) return {Status::Invalid};
  return {Status::Complete, c, length};
}

}  // namespace platform
