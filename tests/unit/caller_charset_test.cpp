// The caller's charset: exact bytes to a UTF-8 caller for text, spaces and the clear screen,
// the code page 437 stream left as it was, and a VT terminal (libvterm as it is) fed the UTF-8
// stream showing what the local screen shows.
#include "runtime/caller_charset.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/text_screen.h"
#include "runtime/door_state.h"
#include "runtime/screen_output.h"
#include "tests/support/screen_grid.h"
#include "tests/support/scripted_platform.h"
#include "tests/support/vterm_screen.h"

namespace door {
namespace {

using namespace std::string_literals;

constexpr auto kCp437 = CallerCharset::Cp437;
constexpr auto kUtf8 = CallerCharset::Utf8;
constexpr auto kPlain = GraphicsMode::Plain;
constexpr auto kAnsi = GraphicsMode::Ansi;
constexpr auto kAvatar = GraphicsMode::Avatar;

TEST(CharsetNamed, Utf8OrAutoInAnyCaseElseCodePage437) {
  constexpr auto kUtf8Set = CharsetSetting::Utf8;
  constexpr auto kCp437Set = CharsetSetting::Cp437;
  const struct {
    const char* value;
    CharsetSetting setting;
  } cases[] = {{"utf-8", kUtf8Set},
               {"UTF-8", kUtf8Set},
               {"utf8", kUtf8Set},
               {"Utf8", kUtf8Set},
               {"cp437", kCp437Set},
               {"", kCp437Set},
               {"latin1", kCp437Set},
               {"utf-16", kCp437Set},
               {"auto", CharsetSetting::Auto},
               {"AUTO", CharsetSetting::Auto},
               {"automatic", kCp437Set}};
  for (const auto& c : cases) EXPECT_EQ(CharsetNamed(c.value), c.setting) << c.value;
}

// The names themselves, as `tavrin run --charset` takes them: another name is none.
TEST(ParseCharset, TheSpellingsOfBothCharsetsAndAuto) {
  const struct {
    const char* value;
    std::optional<CharsetSetting> setting;
  } cases[] = {{"utf-8", CharsetSetting::Utf8},
               {"UTF8", CharsetSetting::Utf8},
               {"cp437", CharsetSetting::Cp437},
               {"CP437", CharsetSetting::Cp437},
               {"auto", CharsetSetting::Auto},
               {"Auto", CharsetSetting::Auto},
               {"", std::nullopt},
               {"latin1", std::nullopt},
               {"utf 8", std::nullopt},
               {"cp-437", std::nullopt},
               {"auto ", std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(ParseCharset(c.value), c.setting) << c.value;
}

// The caller's cursor at (x, y) on both screens, with nothing sent for getting there.
void CursorAt(scripted::Platform& p, int x, int y) {
  platform::Screen().GotoXY(x, y);
  p.TakeSent();
}

TEST(CallerCharset, ExactBytesOfEachOperation) {
  struct Case {
    const char* name;
    GraphicsMode mode;
    CallerCharset charset;
    int x, y;       // the cursor before
    void (*act)();  // the operation
    std::string sent;
  };
  const Case cases[] = {
      // Code page 437: the stream as it always was, byte for byte.
      {"cp437 glyphs", kAnsi, kCp437, 1, 1, [] { DoorWrite("\xC9\xCD\xBB\x1b\x9B"); },
       "\xC9\xCD\xBB\x1b\x9B"},
      {"cp437 column 80", kAnsi, kCp437, 79, 1, [] { DoorWrite("abc"); }, "abc"},
      {"cp437 plain clear", kPlain, kCp437, 5, 5, [] { DoorClearScreen(); }, "\x0c"},
      {"cp437 ansi clear", kAnsi, kCp437, 5, 5, [] { DoorClearScreen(); }, "\x1b[0m\x1b[2J"},
      // UTF-8: every glyph as its character, the control range's glyphs too; the console's
      // controls pass.
      {"utf-8 box", kAnsi, kUtf8, 1, 1, [] { DoorWrite("\xC9\xCD\xBB"); }, "╔═╗"},
      {"utf-8 C1 range is glyphs", kAnsi, kUtf8, 1, 1, [] { DoorWrite("\x80\x9B\x9F"); }, "Ç¢ƒ"},
      {"utf-8 control-range glyphs", kAnsi, kUtf8, 1, 1, [] { DoorWrite("\x1b\x0c\x01\x7f"s); },
       "←♀☺⌂"},
      {"utf-8 NUL is a blank", kPlain, kUtf8, 1, 1, [] { DoorWrite("a\0b"s); }, "a b"},
      {"utf-8 controls", kAnsi, kUtf8, 3, 3, [] { DoorWrite("a\r\n\b\a\xB0"); }, "a\r\n\b\a░"},
      {"utf-8 ASCII as it is", kPlain, kUtf8, 1, 1, [] { DoorWrite("Yes No!"); }, "Yes No!"},
      // A glyph in column 80: the PC's wrap follows it.
      {"utf-8 column 80 wraps", kAnsi, kUtf8, 79, 1,
       [] {
         DoorWrite(
             "a\xDB"
             "c");
       },
       "a█\r\nc"},
      {"utf-8 column 80 last", kAnsi, kUtf8, 80, 4, [] { DoorWrite("z"); }, "z\r\n"},
      {"utf-8 column 80 then a line end", kAnsi, kUtf8, 80, 4, [] { DoorWrite("z\n\r"); },
       "z\r\n\n\r"},
      {"utf-8 column 80 on the last row", kAnsi, kUtf8, 80, 25, [] { DoorWrite("z"); }, "z\r\n"},
      {"utf-8 after a carriage return", kAnsi, kUtf8, 70, 2,
       [] { DoorWrite("\r" + std::string(80, '-')); }, "\r" + std::string(80, '-') + "\r\n"},
      {"utf-8 after a backspace", kAnsi, kUtf8, 80, 2, [] { DoorWrite("\bxy"); }, "\bxy\r\n"},
      {"utf-8 two rows", kAnsi, kUtf8, 1, 2, [] { DoorWrite(std::string(160, '\xC4')); },
       [] {
         std::string row;
         for (int i = 0; i < 80; ++i) row += "─";
         return row + "\r\n" + row + "\r\n";
       }()},
      {"utf-8 spaces over column 80", kAnsi, kUtf8, 78, 2, [] { DoorWriteSpaces(4); }, "   \r\n "},
      {"utf-8 spaces to column 79", kPlain, kUtf8, 76, 2, [] { DoorWriteSpaces(4); }, "    "},
      // A clear screen that also homes the cursor, in both modes.
      {"utf-8 plain clear", kPlain, kUtf8, 5, 5, [] { DoorClearScreen(); }, "\x1b[0m\x1b[2J\x1b[H"},
      {"utf-8 ansi clear", kAnsi, kUtf8, 5, 5, [] { DoorClearScreen(); }, "\x1b[0m\x1b[2J\x1b[H"},
      // An AVATAR caller is always code page 437.
      {"avatar glyphs", kAvatar, kUtf8, 79, 1, [] { DoorWrite("\xC9\xCD\xBB"); }, "\xC9\xCD\xBB"},
      {"avatar spaces", kAvatar, kUtf8, 78, 2, [] { DoorWriteSpaces(4); }, "\x19 \x04"},
      {"avatar clear", kAvatar, kUtf8, 5, 5, [] { DoorClearScreen(); }, "\x0c\x16\x01\x07"},
      // What is not text is the encoder's, unchanged.
      {"utf-8 colour", kAnsi, kUtf8, 5, 5, [] { DoorSetColor(0x1E); }, "\x1b[1;33;44m"},
      {"utf-8 cursor move", kAnsi, kUtf8, 5, 5, [] { DoorGotoXY(80, 5); }, "\x1b[75C"},
      {"utf-8 plain clear to end of line", kPlain, kUtf8, 77, 5, [] { DoorClearEol(); }, "   "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    scripted::Platform p;
    p.StartRemoteCall(c.mode);
    DoorState.Charset = c.charset;
    CursorAt(p, c.x, c.y);
    c.act();
    EXPECT_EQ(p.TakeSent(), c.sent);
  }
}

// A screen that writes column 80 on every row, with line ends after some, colours and moves:
// libvterm as it is, fed the UTF-8 stream, shows what the local screen shows, cursor included.
TEST(CallerCharset, VtTerminalShowsTheLocalScreen) {
  for (const GraphicsMode mode : {kPlain, kAnsi}) {
    for (const std::uint8_t page : {std::uint8_t{0}, std::uint8_t{9}}) {
      SCOPED_TRACE(std::string(mode == kPlain ? "plain" : "ansi") +
                   (page == 0 ? ", status page" : ", no status page"));
      scripted::Platform p;
      p.StartRemoteCall(mode, 38400, page);
      DoorState.Charset = kUtf8;
      DoorSetColor(0x4E);  // something to clear away
      DoorWrite("x");
      DoorClearScreen();
      const int rows = page == 0 ? 23 : 25;
      for (int y = 1; y < rows; ++y) {
        DoorSetColor(static_cast<std::uint8_t>(0x01 + y % 15));
        std::string line(79, static_cast<char>(0xB0 + y % 4));
        line += static_cast<char>(0x80 + y);  // column 80, a glyph of the C1 range
        if (y % 3 == 0) line += "\n\r";       // a line end after the wrap
        if (y % 3 == 1) {
          DoorWrite(line.substr(0, 40));
          DoorWriteSpaces(39);
          DoorWrite(line.substr(79));
        } else {
          DoorWrite(line);
        }
        if (y % 3 == 0) DoorGotoXY(1, y + 1);
      }
      DoorGotoXY(1, rows - 1);
      DoorWrite(std::string(80, '\xDB'));  // column 80 of the window's last row but one
      DoorGotoXY(40, 12);
      DoorSetColor(0x8F);
      DoorWrite("\x9B\xE1");

      screentest::VtermScreen caller(screentest::VtermScreen::Terminal::Vt);
      caller.Feed(p.TakeSent());
      const screentest::Grid local = screentest::FromTextScreen(platform::Screen());
      const screentest::Grid seen = caller.Snapshot();
      EXPECT_EQ(screentest::Differences(local, seen, 1, rows), "");
      EXPECT_EQ(seen.cursor_x, platform::Screen().CursorX());
      EXPECT_EQ(seen.cursor_y, platform::Screen().CursorY());
    }
  }
}

}  // namespace
}  // namespace door
