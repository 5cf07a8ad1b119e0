// Code page 437 glyphs as Unicode, for tests that compare what a terminal shows with the PC
// text screen.
#pragma once

#include <cstdint>
#include <string>

namespace screentest {

// The Unicode character each of the 256 code page 437 glyphs looks like on a PC screen
// (0 is shown as a blank; FFh is the no-break space).
char32_t Cp437ToUnicode(std::uint8_t byte);
// The code page 437 byte whose glyph is `c`, or -1 when there is none. U+0020 and U+0000 both
// give the space.
int UnicodeToCp437(char32_t c);
// UTF-8 encoding of one character.
std::string Utf8(char32_t c);
// A string of code page 437 bytes as UTF-8 text; line feeds stay line feeds (for dumps).
std::string Cp437ToUtf8(const std::string& bytes);

}  // namespace screentest
