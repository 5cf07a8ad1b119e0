// Code page 437: the glyph the PC shows for each of the 256 character bytes, as Unicode.
#pragma once

#include <cstdint>
#include <string_view>

namespace platform {

// The Unicode character of the glyph of `ch`. The control range has its glyphs too (01h is
// U+263A, 7Fh U+2302); 00h shows as a space.
char32_t Cp437ToUnicode(std::uint8_t ch);

// The same glyph encoded as UTF-8 (one to three bytes).
std::string_view Cp437ToUtf8(std::uint8_t ch);

// The byte whose glyph is `c`, or -1 when code page 437 has no such glyph. U+0020 gives 20h.
int UnicodeToCp437(char32_t c);

// How many bytes the UTF-8 character that `lead` starts has (2 to 4), or 0 when `lead` starts
// no multi-byte character (ASCII, a continuation byte, C0h, C1h, F5h-FFh). The character's
// bits in `lead` are lead & (7Fh >> length).
int Utf8Length(std::uint8_t lead);

}  // namespace platform
