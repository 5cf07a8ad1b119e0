// Code page 437: the glyph the PC shows for each of the 256 character bytes, as Unicode, and
// the one UTF-8 decoder (the caller's keys, the sysop's keys and a drop file's UTF-8 text all
// go through it).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace platform {

// The Unicode character of the glyph of `ch`. The control range has its glyphs too (01h is
// U+263A, 7Fh U+2302); 00h shows as a space.
char32_t Cp437ToUnicode(std::uint8_t ch);

// The same glyph encoded as UTF-8 (one to three bytes).
std::string_view Cp437ToUtf8(std::uint8_t ch);

// The byte whose glyph is `c`, or -1 when code page 437 has no such glyph. U+0020 gives 20h.
int UnicodeToCp437(char32_t c);

// Code page 437 text as UTF-8, every byte as the glyph the PC shows for it: no byte of it can
// act as a control on a terminal (00h shows as a space, 1Bh as U+2190).
std::string Cp437ToUtf8Text(std::string_view cp437);

// The UTF-8 character at the front of some bytes.
struct Utf8Char {
  enum class Status {
    Complete,    // `code_point`, in `length` bytes (an ASCII byte is one of them)
    Invalid,     // the first byte starts no character: a continuation byte, C0h, C1h, F5h-FFh,
                 // a lead byte followed by one that does not continue it, an overlong form or
                 // one beyond U+10FFFF
    Incomplete,  // the bytes there are begin a character that needs more of them
  };
  Status status = Status::Invalid;
  char32_t code_point = 0;  // Complete only; a surrogate half (D800h-DFFFh) is given as it is
  std::size_t length = 0;   // Complete only
};

// Decode the character at the front of `bytes` (none at all is Incomplete).
Utf8Char DecodeUtf8(std::span<const std::uint8_t> bytes);
inline Utf8Char DecodeUtf8(std::string_view text) {
  return DecodeUtf8({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

}  // namespace platform
