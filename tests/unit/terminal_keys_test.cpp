// The console keyboard decoder: byte sequences of each terminal type to PC keys, fed whole
// and one byte at a time, with the escape time-out on an injected clock.
#include "platform/console/terminal_keys.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

using platform::KeyDecoder;
using platform::KeyStrings;
using platform::PcKey;

// Keys as the BIOS hands them on: an extended key is 0 then its scan code.
using Bios = std::vector<std::uint8_t>;

Bios ToBios(const std::vector<PcKey>& keys) {
  Bios out;
  for (const PcKey& k : keys) {
    out.push_back(k.ch);
    if (k.extended()) out.push_back(k.scan);
  }
  return out;
}

std::span<const std::uint8_t> Bytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Everything the bytes decode to when no time passes while they arrive, then once the escape
// time is over.
Bios DecodeWhole(const std::string& bytes, const KeyStrings& terminal = {}) {
  KeyDecoder d(terminal);
  std::vector<PcKey> keys;
  d.Feed(Bytes(bytes), 1000);
  while (auto k = d.Next(1000)) keys.push_back(*k);
  while (auto k = d.Next(1000 + KeyDecoder::kEscapeTimeoutMs)) keys.push_back(*k);
  return ToBios(keys);
}

Bios DecodeBytewise(const std::string& bytes, const KeyStrings& terminal = {}) {
  KeyDecoder d(terminal);
  std::vector<PcKey> keys;
  for (char c : bytes) {
    const std::uint8_t b = static_cast<std::uint8_t>(c);
    d.Feed({&b, 1}, 1000);
    while (auto k = d.Next(1000)) keys.push_back(*k);
  }
  while (auto k = d.Next(1000 + KeyDecoder::kEscapeTimeoutMs)) keys.push_back(*k);
  return ToBios(keys);
}

struct KeyCase {
  const char* what;
  std::string bytes;
  Bios keys;
};

void CheckTable(const char* terminal, const std::vector<KeyCase>& table) {
  for (const KeyCase& c : table) {
    SCOPED_TRACE(std::string(terminal) + ": " + c.what);
    EXPECT_EQ(DecodeWhole(c.bytes), c.keys);
    EXPECT_EQ(DecodeBytewise(c.bytes), c.keys);
  }
}

TEST(ConsoleKeys, Xterm) {
  CheckTable("xterm", {
                          {"Up", "\x1b[A", {0, 0x48}},
                          {"Down", "\x1b[B", {0, 0x50}},
                          {"Right", "\x1b[C", {0, 0x4D}},
                          {"Left", "\x1b[D", {0, 0x4B}},
                          {"Up, application mode", "\x1bOA", {0, 0x48}},
                          {"Down, application mode", "\x1bOB", {0, 0x50}},
                          {"Right, application mode", "\x1bOC", {0, 0x4D}},
                          {"Left, application mode", "\x1bOD", {0, 0x4B}},
                          {"Home", "\x1b[H", {0, 0x47}},
                          {"End", "\x1b[F", {0, 0x4F}},
                          {"Home, application mode", "\x1bOH", {0, 0x47}},
                          {"End, application mode", "\x1bOF", {0, 0x4F}},
                          {"PgUp", "\x1b[5~", {0, 0x49}},
                          {"PgDn", "\x1b[6~", {0, 0x51}},
                          {"Insert", "\x1b[2~", {0, 0x52}},
                          {"Delete", "\x1b[3~", {0, 0x53}},
                          {"F1", "\x1bOP", {0, 0x3B}},
                          {"F2", "\x1bOQ", {0, 0x3C}},
                          {"F3", "\x1bOR", {0, 0x3D}},
                          {"F4", "\x1bOS", {0, 0x3E}},
                          {"F5", "\x1b[15~", {0, 0x3F}},
                          {"F6", "\x1b[17~", {0, 0x40}},
                          {"F7", "\x1b[18~", {0, 0x41}},
                          {"F8", "\x1b[19~", {0, 0x42}},
                          {"F9", "\x1b[20~", {0, 0x43}},
                          {"F10", "\x1b[21~", {0, 0x44}},
                          {"F11", "\x1b[23~", {0, 0x85}},
                          {"F12", "\x1b[24~", {0, 0x86}},
                          {"Ctrl-PgUp", "\x1b[5;5~", {0, 0x84}},
                          {"Ctrl-PgDn", "\x1b[6;5~", {0, 0x76}},
                          {"Shift-PgUp", "\x1b[5;2~", {0, 0x49}},
                          {"Ctrl-Up", "\x1b[1;5A", {0, 0x8D}},
                          {"Ctrl-Left", "\x1b[1;5D", {0, 0x73}},
                          {"Alt-Up", "\x1b[1;3A", {0, 0x98}},
                          {"Shift-F1", "\x1b[1;2P", {0, 0x54}},
                          {"Ctrl-F1", "\x1b[1;5P", {0, 0x5E}},
                          {"Alt-F1", "\x1b[1;3P", {0, 0x68}},
                          {"Ctrl-F5", "\x1b[15;5~", {0, 0x62}},
                          {"Ctrl-F1, old xterm", "\x1bO5P", {0, 0x5E}},
                          {"Shift-Tab", "\x1b[Z", {0, 0x0F}},
                          {"keypad Enter, application mode", "\x1bOM", {0x0D}},
                          {"keypad 7, application mode", "\x1bOw", {'7'}},
                      });
}

TEST(ConsoleKeys, TmuxAndScreen) {
  CheckTable("tmux/screen", {
                                {"Home", "\x1b[1~", {0, 0x47}},
                                {"End", "\x1b[4~", {0, 0x4F}},
                                {"Up", "\x1bOA", {0, 0x48}},
                                {"F1", "\x1bOP", {0, 0x3B}},
                                {"F5", "\x1b[15~", {0, 0x3F}},
                                {"Ctrl-PgUp", "\x1b[5;5~", {0, 0x84}},
                                {"Ctrl-PgDn", "\x1b[6;5~", {0, 0x76}},
                                {"Ctrl-Right", "\x1b[1;5C", {0, 0x74}},
                            });
}

TEST(ConsoleKeys, Rxvt) {
  CheckTable("rxvt", {
                         {"Home", "\x1b[7~", {0, 0x47}},
                         {"End", "\x1b[8~", {0, 0x4F}},
                         {"F1", "\x1b[11~", {0, 0x3B}},
                         {"F2", "\x1b[12~", {0, 0x3C}},
                         {"F3", "\x1b[13~", {0, 0x3D}},
                         {"F4", "\x1b[14~", {0, 0x3E}},
                         {"Ctrl-PgUp", "\x1b[5^", {0, 0x84}},
                         {"Ctrl-PgDn", "\x1b[6^", {0, 0x76}},
                         {"Ctrl-F1", "\x1b[11^", {0, 0x5E}},
                         {"Shift-Insert", "\x1b[2$", {0, 0x52}},
                         {"Shift-F3", "\x1b[25~", {0, 0x56}},
                         {"Shift-F11", "\x1b[23$", {0, 0x87}},
                         {"Shift-Up", "\x1b[a", {0, 0x48}},
                         {"Ctrl-Up", "\x1bOa", {0, 0x8D}},
                         {"Ctrl-Left", "\x1bOd", {0, 0x73}},
                     });
}

TEST(ConsoleKeys, LinuxConsole) {
  CheckTable("linux", {
                          {"F1", "\x1b[[A", {0, 0x3B}},
                          {"F2", "\x1b[[B", {0, 0x3C}},
                          {"F3", "\x1b[[C", {0, 0x3D}},
                          {"F4", "\x1b[[D", {0, 0x3E}},
                          {"F5", "\x1b[[E", {0, 0x3F}},
                          {"F6", "\x1b[17~", {0, 0x40}},
                          {"F10", "\x1b[21~", {0, 0x44}},
                          {"Home", "\x1b[1~", {0, 0x47}},
                          {"End", "\x1b[4~", {0, 0x4F}},
                          {"Up", "\x1b[A", {0, 0x48}},
                          {"Delete", "\x1b[3~", {0, 0x53}},
                          {"keypad 5 has no key", "\x1b[G", {}},
                      });
}

// Alt with a letter or digit: the terminal sends ESC first ("meta sends escape").
TEST(ConsoleKeys, AltKeys) {
  CheckTable("any", {
                        {"Alt-H hang-up", "\x1bh", {0, 0x23}},
                        {"Alt-L lock-out", "\x1bl", {0, 0x26}},
                        {"Alt-N next-on", "\x1bn", {0, 0x31}},
                        {"Alt-Q quit", "\x1bq", {0, 0x10}},
                        {"Alt-D",
                         "\x1b"
                         "d",
                         {0, 0x20}},
                        {"Alt-M", "\x1bm", {0, 0x32}},
                        {"Alt-P", "\x1bp", {0, 0x19}},
                        {"Alt-A",
                         "\x1b"
                         "a",
                         {0, 0x1E}},
                        {"Alt-Z", "\x1bz", {0, 0x2C}},
                        {"Alt-Q, upper case", "\x1bQ", {0, 0x10}},
                        {"Alt-H, upper case", "\x1bH", {0, 0x23}},
                        {"Alt-1",
                         "\x1b"
                         "1",
                         {0, 0x78}},
                        {"Alt-9",
                         "\x1b"
                         "9",
                         {0, 0x80}},
                        {"Alt-0",
                         "\x1b"
                         "0",
                         {0, 0x81}},
                        {"Alt-O when nothing follows", "\x1bO", {0, 0x18}},
                        {"Alt-O before another key", "\x1bO\x1b[A", {0, 0x18, 0, 0x48}},
                    });
  const std::string rows[] = {"qwertyuiop", "asdfghjkl", "zxcvbnm"};
  const std::uint8_t starts[] = {0x10, 0x1E, 0x2C};
  for (int r = 0; r < 3; ++r) {
    for (std::size_t i = 0; i < rows[r].size(); ++i) {
      EXPECT_EQ(platform::AltScanCode(static_cast<std::uint8_t>(rows[r][i])), starts[r] + i)
          << rows[r][i];
    }
  }
  EXPECT_EQ(platform::AltScanCode('-'), 0);
}

TEST(ConsoleKeys, OrdinaryBytes) {
  CheckTable("any", {
                        {"letters", "aZ", {'a', 'Z'}},
                        {"Enter is CR", "\r", {0x0D}},
                        {"line feed stays", "\n", {0x0A}},
                        {"Backspace DEL reads as 08h", "\x7f", {0x08}},
                        {"Ctrl-H", "\x08", {0x08}},
                        {"Ctrl-C is a key", "\x03", {0x03}},
                        {"Tab", "\t", {0x09}},
                        {"NUL is the extended key 03h", std::string(1, '\0'), {0, 0x03}},
                        {"UTF-8 letter", "\xc3\xa9", {0x82}},
                        {"UTF-8 block glyph", "\xe2\x96\x91", {0xB0}},
                        {"a glyph of the control range is no key", "\xe2\x98\xba", {}},
                        {"a character code page 437 lacks", "\xe2\x82\xac", {}},
                        {"an 8-bit byte of a non-UTF-8 terminal", "\xe9", {0xE9}},
                        {"a lone continuation byte", "\x80x", {0x80, 'x'}},
                    });
}

TEST(ConsoleKeys, EscapeAndUnknownSequences) {
  CheckTable("any", {
                        {"lone ESC", "\x1b", {0x1B}},
                        {"ESC ESC", "\x1b\x1b", {0x1B, 0x1B}},
                        {"ESC then Up", "\x1b\x1b[A", {0x1B, 0, 0x48}},
                        {"ESC with punctuation", "\x1b,", {0x1B, ','}},
                        {"ESC [ and nothing more", "\x1b[", {0x1B, '['}},
                        {"an unfinished sequence is dropped", "\x1b[1;", {}},
                        {"unknown tilde key", "\x1b[99~x", {'x'}},
                        {"device attributes report", "\x1b[?1;2c", {}},
                        {"mouse report", "\x1b[<0;10;5M", {}},
                        {"focus in", "\x1b[I", {}},
                        {"unknown SS3 key", "\x1bOZ", {}},
                        {"keypad 5 with Ctrl", "\x1b[1;5E", {}},
                        {"broken off by ESC", "\x1b[12\x1b[B", {0, 0x50}},
                        {"two keys in one read", "\x1b[5~\x1b[6~", {0, 0x49, 0, 0x51}},
                        {"keys and text", "a\x1b[Ab", {'a', 0, 0x48, 'b'}},
                    });
}

TEST(ConsoleKeys, TerminfoStringsComeFirst) {
  // cons25 sends ESC [ M for F1, which the built-in table does not know.
  const KeyStrings cons25 = {{"\x1b[M", PcKey::Extended(0x3B)}, {"\x1b[N", PcKey::Extended(0x3C)}};
  EXPECT_EQ(DecodeWhole("\x1b[M"), Bios{});
  EXPECT_EQ(DecodeWhole("\x1b[M\x1b[N", cons25), (Bios{0, 0x3B, 0, 0x3C}));
  EXPECT_EQ(DecodeBytewise("\x1b[M\x1b[N", cons25), (Bios{0, 0x3B, 0, 0x3C}));
  // The built-in sequences still work beside them.
  EXPECT_EQ(DecodeBytewise("\x1b[A", cons25), (Bios{0, 0x48}));
}

TEST(ConsoleKeys, LoneEscWaitsForTheEscapeTime) {
  KeyDecoder d;
  const std::uint8_t esc = 0x1B;
  d.Feed({&esc, 1}, 5000);
  EXPECT_FALSE(d.Next(5000));
  EXPECT_FALSE(d.Next(5000 + KeyDecoder::kEscapeTimeoutMs - 1));
  EXPECT_TRUE(d.Holding());
  EXPECT_EQ(d.Next(5000 + KeyDecoder::kEscapeTimeoutMs), PcKey::Char(0x1B));
  EXPECT_FALSE(d.Holding());

  // A byte that comes in time makes it Alt; one that comes late is a key of its own.
  const std::uint8_t x = 'x';
  d.Feed({&esc, 1}, 6000);
  d.Feed({&x, 1}, 6010);
  EXPECT_EQ(d.Next(6010), PcKey::Extended(0x2D));
  d.Feed({&esc, 1}, 7000);
  EXPECT_EQ(d.Next(7100), PcKey::Char(0x1B));
  d.Feed({&x, 1}, 7100);
  EXPECT_EQ(d.Next(7100), PcKey::Char('x'));
}

TEST(ConsoleKeys, MatcherIsTriState) {
  const KeyStrings none;
  auto match = [&none](const std::string& s) {
    return platform::MatchEscapeSequence(Bytes(s), none);
  };
  EXPECT_EQ(match("\x1b").match, platform::KeyMatch::NeedMore);
  EXPECT_EQ(match("\x1b[").match, platform::KeyMatch::NeedMore);
  EXPECT_EQ(match("\x1b[5;5").match, platform::KeyMatch::NeedMore);
  EXPECT_EQ(match("\x1b,").match, platform::KeyMatch::NoMatch);
  const platform::KeyMatchResult up = match("\x1b[Ax");
  EXPECT_EQ(up.match, platform::KeyMatch::Complete);
  EXPECT_EQ(up.length, 3u);
  EXPECT_EQ(up.key, PcKey::Extended(0x48));
  const platform::KeyMatchResult dropped = match("\x1b[99~");
  EXPECT_EQ(dropped.match, platform::KeyMatch::Complete);
  EXPECT_EQ(dropped.length, 5u);
  EXPECT_FALSE(dropped.key);
}

// However the bytes are split between reads, the keys are the same.
TEST(ConsoleKeys, SplitsDoNotChangeTheKeys) {
  const std::string pieces[] = {"\x1b[A",   "\x1b[5;5~", "\x1bOP",  "\x1b[[C", "\x1bh",
                                "\x1b[6^",  "q",         "\r",      "\x7f",    "\xc3\xa9",
                                "\x1b[99~", "\x1b[1;2P", "\x1b\x1b"};
  std::mt19937 random(437);
  for (int round = 0; round < 200; ++round) {
    std::string input;
    for (int i = 0; i < 12; ++i) input += pieces[random() % std::size(pieces)];
    const Bios whole = DecodeWhole(input);
    EXPECT_EQ(DecodeBytewise(input), whole);
    KeyDecoder d;
    std::vector<PcKey> keys;
    for (std::size_t at = 0; at < input.size();) {
      const std::size_t n = std::min<std::size_t>(1 + random() % 5, input.size() - at);
      d.Feed(Bytes(input.substr(at, n)), 1000);
      at += n;
      while (auto k = d.Next(1000)) keys.push_back(*k);
    }
    while (auto k = d.Next(2000)) keys.push_back(*k);
    EXPECT_EQ(ToBios(keys), whole) << "round " << round;
  }
}

// Endless garbage never piles up in the decoder.
TEST(ConsoleKeys, HeldInputIsBounded) {
  KeyDecoder d;
  const std::string start = "\x1b[";
  d.Feed(Bytes(start), 0);
  const std::string digits(4096, '1');
  d.Feed(Bytes(digits), 0);
  while (d.Next(0)) {
  }
  while (d.Next(1000)) {
  }
  EXPECT_FALSE(d.Holding());
}

}  // namespace
