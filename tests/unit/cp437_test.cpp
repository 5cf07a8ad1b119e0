// Code page 437 glyphs as the console shows them.
#include "platform/cp437.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "tests/support/cp437.h"

namespace {

// The code point of one UTF-8 character, or -1 when `s` is not exactly one.
long DecodeOne(std::string_view s) {
  if (s.empty()) return -1;
  const unsigned char lead = static_cast<unsigned char>(s[0]);
  std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
  if (length == 0 || s.size() != length) return -1;
  long c = length == 1 ? lead : lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    if ((s[i] & 0xC0) != 0x80) return -1;
    c = (c << 6) | (s[i] & 0x3F);
  }
  return c;
}

TEST(Cp437, EveryByteRoundTrips) {
  std::set<char32_t> seen;
  for (int b = 1; b < 256; ++b) {
    const char32_t c = platform::Cp437ToUnicode(static_cast<std::uint8_t>(b));
    EXPECT_EQ(platform::UnicodeToCp437(c), b) << std::hex << b;
    EXPECT_EQ(DecodeOne(platform::Cp437ToUtf8(static_cast<std::uint8_t>(b))), long(c)) << b;
    EXPECT_TRUE(seen.insert(c).second) << "two bytes share a glyph at " << b;
  }
  EXPECT_EQ(platform::Cp437ToUnicode(0), U' ');
  EXPECT_EQ(platform::Cp437ToUtf8(0), " ");
  EXPECT_EQ(platform::UnicodeToCp437(U'€'), -1);
}

// Whatever a screen holds, its glyphs reach the terminal as printable characters only:
// never a C0 or C1 control or DEL.
TEST(Cp437, NoGlyphIsAControlCharacter) {
  for (int b = 0; b < 256; ++b) {
    const char32_t c = platform::Cp437ToUnicode(static_cast<std::uint8_t>(b));
    EXPECT_TRUE(c >= 0x20 && c != 0x7F && !(c >= 0x80 && c < 0xA0)) << std::hex << b;
  }
}

TEST(Cp437, KnownGlyphs) {
  const struct {
    std::uint8_t byte;
    const char* utf8;
  } cases[] = {
      {0x01, "☺"}, {0x02, "☻"},      {0x03, "♥"}, {0x07, "•"}, {0x0D, "♪"}, {0x1B, "←"},
      {0x7F, "⌂"}, {0x80, "Ç"},      {0x9B, "¢"}, {0xB0, "░"}, {0xB1, "▒"}, {0xB2, "▓"},
      {0xB3, "│"}, {0xC4, "─"},      {0xC9, "╔"}, {0xCD, "═"}, {0xBB, "╗"}, {0xBA, "║"},
      {0xC8, "╚"}, {0xBC, "╝"},      {0xDB, "█"}, {0xDC, "▄"}, {0xDF, "▀"}, {0xE1, "ß"},
      {0xFE, "■"}, {0xFF, "\u00A0"}, {'A', "A"},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::Cp437ToUtf8(c.byte), c.utf8) << int(c.byte);
}

// The console and the tests' terminal reader agree on every glyph.
TEST(Cp437, AgreesWithTheTestTable) {
  for (int b = 0; b < 256; ++b) {
    EXPECT_EQ(platform::Cp437ToUnicode(static_cast<std::uint8_t>(b)),
              screentest::Cp437ToUnicode(static_cast<std::uint8_t>(b)))
        << std::hex << b;
  }
}

}  // namespace
