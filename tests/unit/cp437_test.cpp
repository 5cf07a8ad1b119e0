// Code page 437 glyphs as the console shows them, and the one UTF-8 decoder.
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

// Text: every byte as its glyph, so that no control ever reaches a terminal.
TEST(Cp437, TextIsEveryByteAsItsGlyph) {
  EXPECT_EQ(platform::Cp437ToUtf8Text("\xFE MODEM.RA corrupt!"), "■ MODEM.RA corrupt!");
  EXPECT_EQ(platform::Cp437ToUtf8Text(std::string("a\0\x1b[2J\r\n", 8)), "a ←[2J♪◙");
  EXPECT_EQ(platform::Cp437ToUtf8Text(""), "");
}

// The one UTF-8 decoder: complete characters, what is not one, and what needs more bytes.
TEST(Utf8, DecodesOneCharacterAtTheFront) {
  using Status = platform::Utf8Char::Status;
  const struct {
    const char* what;
    std::string bytes;
    Status status;
    char32_t code_point;
    std::size_t length;
  } cases[] = {
      {"ASCII", "a!", Status::Complete, U'a', 1},
      {"NUL", std::string(1, '\0'), Status::Complete, 0, 1},
      {"two bytes", "\xC3\xA9x", Status::Complete, U'é', 2},
      {"three bytes", "\xE2\x96\x88", Status::Complete, U'█', 3},
      {"four bytes", "\xF0\x9F\x98\x80", Status::Complete, 0x1F600, 4},
      {"the last code point", "\xF4\x8F\xBF\xBF", Status::Complete, 0x10FFFF, 4},
      {"a surrogate half as it is", "\xED\xA0\x80", Status::Complete, 0xD800, 3},
      {"nothing yet", "", Status::Incomplete, 0, 0},
      {"a lead alone", "\xC3", Status::Incomplete, 0, 0},
      {"three bytes cut short", "\xE2\x96", Status::Incomplete, 0, 0},
      {"a continuation byte",
       "\x80"
       "a",
       Status::Invalid, 0, 0},
      {"C0h, overlong by its lead", "\xC0\xAF", Status::Invalid, 0, 0},
      {"C1h", "\xC1\xBF", Status::Invalid, 0, 0},
      {"F5h", "\xF5\x80\x80\x80", Status::Invalid, 0, 0},
      {"FFh", "\xFF", Status::Invalid, 0, 0},
      {"broken off",
       "\xC3"
       "a",
       Status::Invalid, 0, 0},
      {"broken off later",
       "\xE2\x96"
       "a",
       Status::Invalid, 0, 0},
      {"overlong in three bytes", "\xE0\x83\xA9", Status::Invalid, 0, 0},
      {"overlong in four bytes", "\xF0\x80\x83\xA9", Status::Invalid, 0, 0},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", Status::Invalid, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const platform::Utf8Char decoded = platform::DecodeUtf8(c.bytes);
    EXPECT_EQ(decoded.status, c.status);
    if (c.status != Status::Complete) continue;
    EXPECT_EQ(decoded.code_point, c.code_point);
    EXPECT_EQ(decoded.length, c.length);
  }
}

// Every glyph's own UTF-8 form decodes back to it.
TEST(Utf8, DecodesEveryGlyph) {
  for (int b = 0; b < 256; ++b) {
    const std::string_view utf8 = platform::Cp437ToUtf8(static_cast<std::uint8_t>(b));
    const platform::Utf8Char decoded = platform::DecodeUtf8(utf8);
    ASSERT_EQ(decoded.status, platform::Utf8Char::Status::Complete) << b;
    EXPECT_EQ(decoded.length, utf8.size()) << b;
    EXPECT_EQ(decoded.code_point, platform::Cp437ToUnicode(static_cast<std::uint8_t>(b))) << b;
  }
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
