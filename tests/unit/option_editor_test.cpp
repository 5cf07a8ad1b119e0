// The option editor: key scripts from starting flag bytes to stored flag bytes, and the screen
// it draws.
#include "options/option_editor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/text_screen.h"
#include "runtime/door_state.h"
#include "runtime/screen_output.h"
#include "tests/support/scripted_platform.h"

namespace door {
namespace {

// A key on the local keyboard: an ordinary character, or an extended key (0, scan code).
struct Key {
  bool extended;
  std::uint8_t code;
};
constexpr Key K(char c) {
  return {false, static_cast<std::uint8_t>(c)};
}
constexpr Key X(std::uint8_t scan) {
  return {true, scan};
}

constexpr Key kEnter = K('\r');
constexpr Key kEsc = K('\x1B');
constexpr Key kSpace = K(' ');
constexpr Key kUp = X(0x48);
constexpr Key kDown = X(0x50);
constexpr Key kLeft = X(0x4B);
constexpr Key kRight = X(0x4D);
constexpr Key kHome = X(0x47);
constexpr Key kAltD = X(0x20);
constexpr Key kAltM = X(0x32);
constexpr Key kAltQ = X(0x10);  // the sysop's quit key: the read ends with KeyReason.Quit

OptionConfig SampleConfig() {
  OptionConfig config;
  for (int k = 1; k <= 14; ++k) {
    config.ItemLabel[k] = "Label " + std::to_string(k);
    config.ItemHelp[k][1] = "Help " + std::to_string(k) + "a";
    config.ItemHelp[k][2] = "Help " + std::to_string(k) + "b";
  }
  config.ItemLabel[3] = " three, with blanks ";
  config.ItemLabel[13] = "";  // a missing line
  config.ItemHelp[1][1] = "Help 1a: a first help line long enough to show that it is blanked";
  config.ItemHelp[1][2] = "Help 1b: and its second line, just as long, blanked before the next";
  return config;
}

// The caller's record as start-up leaves it, with time to spare.
void SetRecord(std::uint8_t flags_c, std::uint8_t flags_d, std::uint16_t minutes_left = 60) {
  DoorState.ExitInfo.Set(UserRecord::FlagsC, flags_c);
  DoorState.ExitInfo.Set(UserRecord::FlagsD, flags_d);
  DoorState.ExitInfo.Set(ExitInfoRecord::MinutesLeft, minutes_left);
}

// What the door has done before the editor: cursor at (1, 2) in 4Fh.
void RunEditor(const OptionConfig& config) {
  DoorGotoXY(1, 2);
  DoorSetColor(0x4F);
  OptionFlags flags = LoadOptionFlags(DoorState.ExitInfo);
  RunOptionEditor(config, flags);
  ExitInfoRecord stored;
  StoreOptionFlags(flags, stored);
  EXPECT_EQ(stored.Get(UserRecord::FlagsC), DoorState.ExitInfo.Get(UserRecord::FlagsC))
      << "the options left in memory are the ones stored";
  EXPECT_EQ(stored.Get(UserRecord::FlagsD), DoorState.ExitInfo.Get(UserRecord::FlagsD));
}

void Press(scripted::Platform& platform, const std::vector<Key>& keys) {
  for (const Key& key : keys) {
    if (key.extended)
      platform.console.PressExtended(key.code);
    else
      platform.console.Press(key.code);
  }
}

std::vector<Key> Repeat(Key key, int times, std::vector<Key> then) {
  std::vector<Key> keys(static_cast<std::size_t>(times), key);
  keys.insert(keys.end(), then.begin(), then.end());
  return keys;
}

TEST(RunOptionEditor, KeyScriptsStoreTheFlagBytes) {
  struct Case {
    const char* name;
    std::uint8_t c_in, d_in;
    std::vector<Key> keys;
    std::uint8_t c_out, d_out;
    std::uint16_t minutes_left = 60;
  };
  const Case cases[] = {
      {"ESC at once", 0x00, 0x00, {kEsc}, 0x00, 0x01},
      {"ESC at once keeps the answer and the items", 0x81, 0x00, {kEsc}, 0x81, 0x01},
      {"Enter at once", 0x00, 0x01, {kEnter}, 0x00, 0x01},
      {"item 1 on", 0x00, 0x00, {kSpace, kEnter}, 0x02, 0x01},
      {"ESC keeps the changes too", 0x00, 0x00, {kSpace, kEsc}, 0x02, 0x01},
      {"up from row 1 is row 14: item 14 on", 0x00, 0x00, {kUp, kSpace, kEnter}, 0x00, 0x81},
      {"8 from row 1 is row 14", 0x00, 0x00, {K('8'), kSpace, kEnter}, 0x00, 0x81},
      {"down from row 14 is row 1", 0x00, 0x00, {kUp, kDown, kSpace, kEnter}, 0x02, 0x01},
      {"2 from row 14 is row 1", 0x00, 0x00, {K('8'), K('2'), kSpace, kEnter}, 0x02, 0x01},
      {"thirteen times down, then past the end", 0x00, 0x00,
       Repeat(kDown, 13, {kSpace, kDown, kSpace, kEsc}), 0x02, 0x81},
      {"every item in turn",
       0x00,
       0x00,
       {kSpace, K('2'), kSpace, K('2'), kSpace, K('2'), kSpace, K('2'), kSpace, K('2'),
        kSpace, K('2'), kSpace, K('2'), kSpace, K('2'), kSpace, K('2'), kSpace, K('2'),
        kSpace, K('2'), kSpace, K('2'), kSpace, K('2'), kSpace, kEnter},
       0xFE,
       0xFF},
      {"item 8 is set D flag 2", 0x00, 0x00, Repeat(kDown, 7, {kSpace, kEnter}), 0x00, 0x03},
      {"items turned off", 0xFF, 0xFE, {kSpace, kUp, kSpace, kEnter}, 0xFD, 0x7F},
      {"left flips", 0x00, 0x00, {kLeft, kEnter}, 0x02, 0x01},
      {"right flips", 0x00, 0x00, {kRight, kEnter}, 0x02, 0x01},
      {"4 flips", 0x00, 0x00, {K('4'), kEnter}, 0x02, 0x01},
      {"6 flips", 0x00, 0x00, {K('6'), kEnter}, 0x02, 0x01},
      {"space twice", 0x5A, 0x3C, {kSpace, kSpace, kEnter}, 0x5A, 0x3D},
      {"left twice", 0x5A, 0x3C, {kLeft, kLeft, kEnter}, 0x5A, 0x3D},
      {"right twice", 0x5A, 0x3C, {kRight, kRight, kEnter}, 0x5A, 0x3D},
      {"4 twice", 0x5A, 0x3C, {K('4'), K('4'), kEnter}, 0x5A, 0x3D},
      {"6 twice", 0x5A, 0x3C, {K('6'), K('6'), kEnter}, 0x5A, 0x3D},
      {"Alt-D twice", 0x5A, 0x3C, {kAltD, kAltD, kEnter}, 0x5A, 0x3D},
      {"Alt-D (scan code 20h) flips", 0x00, 0x00, {kAltD, kEnter}, 0x02, 0x01},
      {"Alt-M (scan code 32h, \"2\") moves down", 0x00, 0x00, {kAltM, kSpace, kEnter}, 0x04, 0x01},
      {"other keys change nothing",
       0x00,
       0x00,
       {K('a'), K('5'), K('\b'), kHome, X(0x49), X(0x53), kSpace, kEnter},
       0x02,
       0x01},
      {"a read ended by a reason changes nothing", 0x81, 0x00, {kAltQ, kEsc}, 0x81, 0x01},
      {"a read ended by a reason neither moves nor flips",
       0x00,
       0x00,
       {kSpace, kAltQ, kAltQ, kEnter},
       0x02,
       0x01},
      // No minutes left: the first read ends with KeyReason.TimeUp and its key is lost.
      {"time up at the first key wait", 0x00, 0x00, {kSpace, kSpace, kEnter}, 0x02, 0x01, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    scripted::Platform platform;
    platform.clock.max_ticks = 1000;  // a script that runs out of keys fails, not hangs
    platform.StartLocalCall();
    SetRecord(c.c_in, c.d_in, c.minutes_left);
    Press(platform, c.keys);
    RunEditor(SampleConfig());
    EXPECT_EQ(DoorState.ExitInfo.Get(UserRecord::FlagsC), c.c_out);
    EXPECT_EQ(DoorState.ExitInfo.Get(UserRecord::FlagsD), c.d_out);
    EXPECT_TRUE(platform.console.keys.empty()) << "the editor ended before the last key";
  }
}

TEST(RunOptionEditor, RemoteCursorKeysActAsLocalOnes) {
  scripted::Platform platform;
  platform.clock.max_ticks = 1000;
  platform.StartRemoteCall(GraphicsMode::Ansi);
  SetRecord(0x00, 0x00);
  // Down, flip item 2, up twice to row 14, flip it, "2" to row 1, flip it twice, Enter.
  platform.link->Type("\x1B[B \x1B[A\x1B[A 2  \r");
  RunEditor(SampleConfig());
  EXPECT_EQ(DoorState.ExitInfo.Get(UserRecord::FlagsC), 0x04);
  EXPECT_EQ(DoorState.ExitInfo.Get(UserRecord::FlagsD), 0x81);
  EXPECT_TRUE(platform.link->incoming.empty());
}

std::size_t Count(const std::string& text, std::string_view what) {
  std::size_t count = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
    ++count;
  return count;
}

// Prompt and labels once; the item rows and help rows again after every key, whether it
// changed anything or not (a key that does nothing, a read ended by a reason).
TEST(RunOptionEditor, RedrawsTheRowsAfterEveryKeyAndTheLabelsNever) {
  scripted::Platform platform;
  platform.clock.max_ticks = 1000;
  platform.StartRemoteCall(GraphicsMode::Ansi);
  SetRecord(0x00, 0x00);
  Press(platform, {K('a'), kAltQ, kHome, kEsc});
  RunEditor(SampleConfig());
  const std::string sent = platform.TakeSent();
  EXPECT_EQ(Count(sent, "Press ESC to Quit and use tha cursor keys to edit"), 1u);
  // "Label 1", "Label 10" to "Label 12" and "Label 14" once each ("Label 13" is empty).
  EXPECT_EQ(Count(sent, "Label 1"), 5u);
  EXPECT_EQ(Count(sent, "->"), 4u);
  EXPECT_EQ(Count(sent, "No!"), 4u * 14u);
  EXPECT_EQ(Count(sent, "Help 1a"), 4u);
  EXPECT_EQ(Count(sent, "Help 1b"), 4u);
}

// Every cell painted with a "." in attribute 00h first, so that a cell the editor never
// writes shows as "." in both dumps.
void PaintCanvas(platform::TextScreen& screen) {
  for (int y = 1; y <= platform::kScreenRows; ++y)
    for (int x = 1; x <= platform::kScreenColumns; ++x) screen.SetWord(x, y, '.');
}

// The screen as text and as attributes ("R" 4Fh, "w" 0Fh, "." 00h, "?" anything else), one
// line per row.
std::string TextDump(const platform::TextScreen& screen) {
  std::string dump;
  for (int y = 1; y <= platform::kScreenRows; ++y) {
    dump += '\n';
    for (int x = 1; x <= platform::kScreenColumns; ++x)
      dump += static_cast<char>(screen.Char(x, y));
  }
  return dump;
}

std::string AttributeDump(const platform::TextScreen& screen) {
  std::string dump;
  for (int y = 1; y <= platform::kScreenRows; ++y) {
    dump += '\n';
    for (int x = 1; x <= platform::kScreenColumns; ++x) {
      const std::uint8_t a = screen.Attr(x, y);
      dump += a == 0x4F ? 'R' : a == 0x0F ? 'w' : a == 0x00 ? '.' : '?';
    }
  }
  return dump;
}

const char kGoldenText[] = R"(
................................................................................
Press ESC to Quit and use tha cursor keys to edit...............................
................................................................................
................................................................................
  Yes No!.Label 1...............................................................
->Yes No!.Label 2...............................................................
  Yes No!. three, with blanks ..................................................
  Yes No!.Label 4...............................................................
  Yes No!.Label 5...............................................................
  Yes No!.Label 6...............................................................
  Yes No!.Label 7...............................................................
  Yes No!.Label 8...............................................................
  Yes No!.Label 9...............................................................
  Yes No!.Label 10..............................................................
  Yes No!.Label 11..............................................................
  Yes No!.Label 12..............................................................
  Yes No!.......................................................................
  Yes No!.Label 14..............................................................
................................................................................
Help 2a                                                                        .
Help 2b                                                                        .
................................................................................
................................................................................
................................................................................
................................................................................)";

const char kGoldenAttributes[] = R"(
................................................................................
RRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRR...............................
................................................................................
................................................................................
wwwwwwRRR.wwwwwww...............................................................
wwRRRwwww.wwwwwww...............................................................
wwwwwwRRR.wwwwwwwwwwwwwwwwwwww..................................................
wwwwwwRRR.wwwwwww...............................................................
wwwwwwRRR.wwwwwww...............................................................
wwwwwwRRR.wwwwwww...............................................................
wwwwwwRRR.wwwwwww...............................................................
wwwwwwRRR.wwwwwww...............................................................
wwwwwwRRR.wwwwwww...............................................................
wwwwwwRRR.wwwwwwww..............................................................
wwwwwwRRR.wwwwwwww..............................................................
wwwwwwRRR.wwwwwwww..............................................................
wwwwwwRRR.......................................................................
wwRRRwwww.wwwwwwww..............................................................
................................................................................
wwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwww.
wwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwww.
................................................................................
................................................................................
................................................................................
................................................................................)";

// Item 14 on at the start; down to item 2, flip it, ESC. Item 1's long help lines were drawn
// first, and item 2's short ones replace them completely.
TEST(RunOptionEditor, DrawsTheGoldenScreen) {
  scripted::Platform platform;
  platform.clock.max_ticks = 1000;
  platform.StartLocalCall();
  SetRecord(0x00, 0x80);
  PaintCanvas(platform::Screen());
  Press(platform, {kDown, kSpace, kEsc});
  RunEditor(SampleConfig());
  const platform::TextScreen& screen = platform::Screen();
  EXPECT_EQ(TextDump(screen), kGoldenText);
  EXPECT_EQ(AttributeDump(screen), kGoldenAttributes);
  EXPECT_EQ(screen.CursorX(), 1);
  EXPECT_EQ(screen.CursorY(), 22);
  EXPECT_EQ(CurrentAttr(), 0x0F);
  EXPECT_EQ(DoorState.ExitInfo.Get(UserRecord::FlagsC), 0x04);
  EXPECT_EQ(DoorState.ExitInfo.Get(UserRecord::FlagsD), 0x81);
}

}  // namespace
}  // namespace door
