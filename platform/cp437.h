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

}  // namespace platform
