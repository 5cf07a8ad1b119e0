// The output operations on both screens: exact bytes to the caller in each graphics mode, and
// what the local text screen shows.
#include "runtime/screen_output.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/text_screen.h"
#include "runtime/door_state.h"
#include "tests/support/screen_grid.h"
#include "tests/support/scripted_platform.h"

namespace door {
namespace {

using namespace std::string_literals;
using platform::Screen;

constexpr GraphicsMode kAllModes[] = {GraphicsMode::Plain, GraphicsMode::Ansi,
                                      GraphicsMode::Avatar};

const char* Name(GraphicsMode m) {
  return m == GraphicsMode::Plain ? "plain" : m == GraphicsMode::Ansi ? "ansi" : "avatar";
}

std::string Row(int y) {
  std::string row = screentest::FromTextScreen(Screen()).RowText(y);
  while (!row.empty() && row.back() == ' ') row.pop_back();
  return row;
}

// Every row lettered, so that a scroll or a stray write shows.
void LetterRows() {
  for (int y = 1; y <= 25; ++y)
    for (int x = 1; x <= 80; ++x)
      Screen().SetWord(x, y, static_cast<std::uint16_t>(0x0700 | ('a' + y - 1)));
}

TEST(DoorGotoXY, SendsTheFirstFormOfTheLadderThatFits) {
  struct Case {
    GraphicsMode mode;
    int X, Y, x, y;
    std::string bytes;
  };
  const GraphicsMode P = GraphicsMode::Plain, A = GraphicsMode::Ansi, V = GraphicsMode::Avatar;
  const Case cases[] = {
      // Column 1 of the next row: CR LF in every mode, before any other form.
      {P, 5, 5, 1, 6, "\r\n"},
      {A, 5, 5, 1, 6, "\r\n"},
      {V, 5, 5, 1, 6, "\r\n"},
      {A, 1, 5, 1, 6, "\r\n"},
      {V, 1, 5, 1, 6, "\r\n"},
      // AVATAR one-step moves, then the absolute form for anything else.
      {V, 5, 5, 5, 4, "\x16\x03"},
      {V, 5, 5, 5, 6, "\x16\x04"},
      {V, 5, 5, 4, 5, "\x16\x05"},
      {V, 5, 5, 6, 5, "\x16\x06"},
      {V, 5, 5, 7, 5, "\x16\x08\x05\x07"},
      {V, 5, 5, 5, 7, "\x16\x08\x07\x05"},
      {V, 1, 1, 80, 23, "\x16\x08\x17\x50"},
      {V, 5, 5, 1, 7, "\x16\x08\x07\x01"},
      // ANSI and plain: relative moves on a row or a column (count 1 left out), else absolute.
      {A, 5, 5, 6, 5, "\x1b[C"},
      {P, 5, 5, 6, 5, "\x1b[C"},
      {A, 5, 5, 7, 5, "\x1b[2C"},
      {P, 5, 5, 7, 5, "\x1b[2C"},
      {A, 1, 5, 80, 5, "\x1b[79C"},
      {A, 5, 5, 4, 5, "\x1b[D"},
      {A, 5, 5, 1, 5, "\x1b[4D"},
      {P, 80, 5, 1, 5, "\x1b[79D"},
      {A, 5, 5, 9, 9, "\x1b[9;9H"},
      {P, 5, 5, 1, 7, "\x1b[7;1H"},
      {A, 1, 1, 80, 23, "\x1b[23;80H"},
      {A, 5, 5, 5, 6, "\x1b[B"},
      {A, 5, 5, 5, 8, "\x1b[3B"},
      {P, 1, 1, 1, 23, "\x1b[22B"},
      {A, 5, 5, 5, 4, "\x1b[A"},
      {P, 5, 23, 5, 1, "\x1b[22A"},
      {A, 1, 6, 1, 5, "\x1b[A"},
  };
  for (const Case& c : cases) {
    scripted::Platform p;
    p.StartRemoteCall(c.mode);
    Screen().GotoXY(c.X, c.Y);
    DoorGotoXY(c.x, c.y);
    const std::string where = std::string(Name(c.mode)) + " (" + std::to_string(c.X) + "," +
                              std::to_string(c.Y) + ")->(" + std::to_string(c.x) + "," +
                              std::to_string(c.y) + ")";
    EXPECT_EQ(p.TakeSent(), c.bytes) << where;
    EXPECT_EQ(Screen().CursorX(), c.x) << where;
    EXPECT_EQ(Screen().CursorY(), c.y) << where;
  }
}

TEST(DoorGotoXY, ToWhereTheCursorStandsDoesNothing) {
  for (GraphicsMode mode : kAllModes) {
    scripted::Platform p;
    p.StartRemoteCall(mode);
    Screen().GotoXY(12, 7);
    const std::uint64_t version = Screen().Version();
    DoorGotoXY(12, 7);
    EXPECT_EQ(p.TakeSent(), "") << Name(mode);
    EXPECT_EQ(Screen().Version(), version) << Name(mode);
  }
}

TEST(DoorSetColor, SendsOnlyWhatChanges) {
  struct Case {
    std::uint8_t from, to;
    std::string bytes;
  };
  const Case cases[] = {
      {0x07, 0x0E, "\x1b[1;33m"},    // yellow: bright and brown
      {0x0E, 0x07, "\x1b[0m"},       // back to light grey: a reset says it all
      {0x07, 0x1F, "\x1b[1;44m"},    // light grey stays, bright and blue background come
      {0xFF, 0x07, "\x1b[0m"},       // FFh: the caller's colour is unknown
      {0x8F, 0x0F, "\x1b[0;1m"},     // blink goes off only through a reset
      {0xFF, 0x0E, "\x1b[0;1;33m"},  // unknown colour: reset, then everything
      {0x07, 0x87, "\x1b[5m"},         {0x07, 0x70, "\x1b[30;47m"},
      {0x07, 0x00, "\x1b[30m"},        {0x10, 0x00, "\x1b[40m"},
      {0x17, 0x07, "\x1b[0m"},         {0x1E, 0x1F, "\x1b[37m"},
      {0x0F, 0x1E, "\x1b[33;44m"},  // bright stays, no reset
      {0x07, 0xCD, "\x1b[5;1;35;41m"}, {0x4C, 0x0C, "\x1b[40m"},
      {0x1F, 0x17, "\x1b[0;44m"},  // bright off: reset, then the blue background again
  };
  for (GraphicsMode mode : kAllModes) {
    for (const Case& c : cases) {
      scripted::Platform p;
      p.StartRemoteCall(mode);
      SetCurrentAttr(c.from);
      DoorSetColor(c.to);
      EXPECT_EQ(p.TakeSent(), c.bytes) << Name(mode) << " " << int(c.from) << "->" << int(c.to);
      EXPECT_EQ(CurrentAttr(), c.to);
      EXPECT_EQ(Screen().attr(), c.to);
    }
  }
}

TEST(DoorSetColor, TheCurrentColourSendsNothing) {
  scripted::Platform p;
  p.StartRemoteCall(GraphicsMode::Ansi);
  EXPECT_EQ(CurrentAttr(), 0x07);  // the console's attribute at start
  DoorSetColor(0x07);
  SetCurrentAttr(0x8F);
  DoorSetColor(0x8F);
  EXPECT_EQ(p.TakeSent(), "");
}

TEST(DoorWrite, DrawsLocallyAndSendsTheStringUnchanged) {
  scripted::Platform p;
  p.StartRemoteCall(GraphicsMode::Avatar);
  SetCurrentAttr(0x1E);
  Screen().GotoXY(3, 2);
  const std::string text = "Hi\x16\x19\xb3!\n\r>";
  DoorWrite(text);
  EXPECT_EQ(p.TakeSent(), text);
  EXPECT_EQ(Row(2), "  Hi\x16\x19\xb3!");
  EXPECT_EQ(Screen().Attr(3, 2), 0x1E);
  EXPECT_EQ(Row(3), ">");
}

TEST(DoorWrite, OnRow23AboveAStatusPageNothingWrapsOrScrolls) {
  scripted::Platform p;
  p.StartRemoteCall(GraphicsMode::Ansi, 38400, /*status_page=*/0);
  LetterRows();
  Screen().GotoXY(75, 23);
  DoorWrite("0123456789");
  EXPECT_EQ(p.TakeSent(), "0123456789");
  EXPECT_EQ(Screen().CursorX(), 75);
  EXPECT_EQ(Screen().CursorY(), 23);
  EXPECT_EQ(Row(1), std::string(80, 'a'));  // no scroll
  EXPECT_EQ(Row(23), std::string(74, 'w') + "012345");
  EXPECT_EQ(Row(24), "6789" + std::string(76, 'x'));  // into the status rows
}

// Regression: a screen file's line that reached column 80 of row 23 under a status page left
// the local cursor there for good, every later byte (its CR LF included) going as a glyph into
// that one cell, while the caller's terminal went on.
TEST(DoorWrite, ControlsOnRow23AboveAStatusPageStillMoveTheCursor) {
  scripted::Platform p;
  p.StartRemoteCall(GraphicsMode::Ansi, 38400, /*status_page=*/0);
  LetterRows();
  const std::string status_rows = Row(24) + Row(25);
  Screen().GotoXY(80, 23);
  DoorWrite("X");  // the glyph would pass column 80: video memory, the cursor stays
  EXPECT_EQ(Screen().CursorX(), 80);
  DoorWrite("\r\n");
  EXPECT_EQ(Screen().CursorX(), 1);
  EXPECT_EQ(Screen().CursorY(), 23);
  EXPECT_EQ(Row(22), std::string(79, 'w') + "X");  // the window scrolled up one row
  EXPECT_EQ(Row(23), "");
  DoorWrite("next\x0A\x0D");  // LineBreak: line feed, then carriage return
  EXPECT_EQ(Row(22), "next");
  EXPECT_EQ(Screen().CursorX(), 1);
  EXPECT_EQ(Row(24) + Row(25), status_rows);  // nothing printed into the status line
  EXPECT_EQ(p.TakeSent(), "X\r\nnext\x0A\x0D");
}

TEST(DoorWrite, Row23RuleOnlyWhenTheStringWouldPassColumn80) {
  struct Case {
    std::uint8_t status_page;
    int x;
    std::string text;
    int cursor_x, cursor_y;
  };
  const Case cases[] = {
      {0, 76, "abcd", 80, 23},   // ends in column 79: the console
      {0, 76, "abcde", 76, 23},  // would pass column 80: video memory
      {9, 76, "abcde", 1, 24},   // no status page: the console wraps
      {255, 76, "abcde", 1, 24},
  };
  for (const Case& c : cases) {
    scripted::Platform p;
    p.StartRemoteCall(GraphicsMode::Ansi, 38400, c.status_page);
    Screen().GotoXY(c.x, 23);
    DoorWrite(c.text);
    EXPECT_EQ(p.TakeSent(), c.text);
    EXPECT_EQ(Screen().CursorX(), c.cursor_x) << int(c.status_page) << " " << c.text;
    EXPECT_EQ(Screen().CursorY(), c.cursor_y) << int(c.status_page) << " " << c.text;
    EXPECT_EQ(Screen().Char(80, 23), c.text.size() == 5 ? 'e' : ' ');
  }
}

TEST(DoorWrite, TextThatWouldRunPastTheLastCellIsCutThere) {
  scripted::Platform p;
  p.StartRemoteCall(GraphicsMode::Ansi, 38400, 0);
  Screen().GotoXY(1, 23);
  const std::string text = CharString(255, '#');
  DoorWrite(text);
  EXPECT_EQ(p.TakeSent(), text);
  EXPECT_EQ(Row(23), std::string(80, '#'));
  EXPECT_EQ(Row(25), std::string(80, '#'));
  EXPECT_EQ(Row(1), "");  // nothing wrapped round to the top
}

TEST(DoorClearScreen, ModesAndTheStatusRows) {
  struct Case {
    GraphicsMode mode;
    std::string bytes;
  };
  const Case cases[] = {
      {GraphicsMode::Avatar, "\x0c\x16\x01\x07"},
      {GraphicsMode::Ansi, "\x1b[0m\x1b[2J"},
      {GraphicsMode::Plain, "\x0c"},
  };
  for (const Case& c : cases) {
    for (std::uint8_t page : {std::uint8_t{0}, std::uint8_t{9}}) {
      scripted::Platform p;
      p.StartRemoteCall(c.mode, 38400, page);
      LetterRows();
      SetCurrentAttr(0x1E);
      Screen().GotoXY(9, 9);
      DoorClearScreen();
      const std::string where = std::string(Name(c.mode)) + " page " + std::to_string(page);
      EXPECT_EQ(p.TakeSent(), c.bytes) << where;  // no SGR of its own
      EXPECT_EQ(CurrentAttr(), 0x07) << where;
      EXPECT_EQ(Screen().CursorX(), 1) << where;
      EXPECT_EQ(Screen().CursorY(), 1) << where;
      for (int y = 1; y <= 23; ++y) EXPECT_EQ(Row(y), "") << where << " row " << y;
      EXPECT_EQ(Screen().Attr(80, 23), 0x07) << where;
      EXPECT_EQ(Row(24), page == 0 ? std::string(80, 'x') : "") << where;
      EXPECT_EQ(Row(25), page == 0 ? std::string(80, 'y') : "") << where;
    }
  }
}

TEST(DoorClearEol, ClearsColumnsUpTo79AndSendsTheModesForm) {
  struct Case {
    GraphicsMode mode;
    int x;
    std::string bytes;
  };
  const Case cases[] = {
      {GraphicsMode::Avatar, 10, "\x16\x07"},
      {GraphicsMode::Ansi, 10, "\x1b[K"},
      {GraphicsMode::Plain, 10, std::string(70, ' ')},
      {GraphicsMode::Plain, 79, " "},
      {GraphicsMode::Plain, 80, ""},
      {GraphicsMode::Ansi, 80, "\x1b[K"},
      {GraphicsMode::Avatar, 1, "\x16\x07"},
  };
  for (const Case& c : cases) {
    scripted::Platform p;
    p.StartRemoteCall(c.mode, 38400, 0);
    LetterRows();
    SetCurrentAttr(0x4F);
    Screen().GotoXY(c.x, 23);
    DoorClearEol();
    const std::string where = std::string(Name(c.mode)) + " column " + std::to_string(c.x);
    EXPECT_EQ(p.TakeSent(), c.bytes) << where;
    // Column 80 keeps its character; the spaces take the current attribute.
    EXPECT_EQ(Row(23), std::string(c.x - 1, 'w') + std::string(80 - c.x, ' ') + "w") << where;
    if (c.x < 80) {
      EXPECT_EQ(Screen().Attr(c.x, 23), 0x4F) << where;
    }
    EXPECT_EQ(Screen().CursorX(), c.x) << where;
    EXPECT_EQ(Screen().CursorY(), 23) << where;
    EXPECT_EQ(Row(22), std::string(80, 'v')) << where;  // no scroll
  }
}

TEST(DoorWriteSpaces, AvatarRepeatsRunsOfMoreThanThree) {
  struct Case {
    GraphicsMode mode;
    std::uint8_t n;
    std::string bytes;
  };
  const Case cases[] = {
      {GraphicsMode::Avatar, 3, "   "},  {GraphicsMode::Avatar, 4, "\x19\x20\x04"},
      {GraphicsMode::Avatar, 1, " "},    {GraphicsMode::Avatar, 200, "\x19\x20\xc8"},
      {GraphicsMode::Avatar, 0, ""},     {GraphicsMode::Ansi, 4, "    "},
      {GraphicsMode::Plain, 5, "     "}, {GraphicsMode::Ansi, 0, ""},
  };
  for (const Case& c : cases) {
    scripted::Platform p;
    p.StartRemoteCall(c.mode);
    LetterRows();
    SetCurrentAttr(0x21);
    Screen().GotoXY(2, 3);
    DoorWriteSpaces(c.n);
    const std::string where = std::string(Name(c.mode)) + " " + std::to_string(c.n);
    EXPECT_EQ(p.TakeSent(), c.bytes) << where;
    const int end = 2 + c.n;  // cell after the last space, counted from (1, 3)
    EXPECT_EQ(Screen().CursorX(), (end - 1) % 80 + 1) << where;
    EXPECT_EQ(Screen().CursorY(), 3 + (end - 1) / 80) << where;
    EXPECT_EQ(Screen().Char(2, 3), c.n ? ' ' : 'c') << where;
    if (c.n) {
      EXPECT_EQ(Screen().Attr(2, 3), 0x21) << where;
    }
  }
}

TEST(Output, WithTheLinkNotInUseOnlyTheLocalScreenChanges) {
  scripted::Platform p;
  p.StartLocalCall(9);
  DoorWrite("local");
  DoorSetColor(0x1E);
  DoorGotoXY(3, 3);
  DoorClearEol();
  DoorWriteSpaces(5);
  DoorClearScreen();
  DoorWrite("x");
  EXPECT_EQ(p.link->sent, "");
  EXPECT_EQ(Row(1), "x");
}

TEST(StringRoutines, CharStringCopyFromTwoDigits) {
  EXPECT_EQ(CharString(0, 'x'), "");
  EXPECT_EQ(CharString(3, '\xdb'), "\xdb\xdb\xdb");
  EXPECT_EQ(CharString(255, ' ').size(), 255u);
  EXPECT_EQ(CopyFrom("abc", 3), "c");
  EXPECT_EQ(CopyFrom("abc", 1), "abc");
  EXPECT_EQ(CopyFrom("abc", 4), "");
  EXPECT_EQ(CopyFrom("abc", 0), "");
  EXPECT_EQ(CopyFrom("", 1), "");
  EXPECT_EQ(TwoDigits(0), "00");
  EXPECT_EQ(TwoDigits(7), "07");
  EXPECT_EQ(TwoDigits(42), "42");
  EXPECT_EQ(TwoDigits(99), "99");
}

TEST(VideoRoutines, WriteStraightIntoVideoMemory) {
  scripted::Platform p;
  p.StartRemoteCall(GraphicsMode::Ansi);
  SetCurrentAttr(0x3B);
  Screen().GotoXY(5, 5);
  const std::uint64_t cursor_version = Screen().Version();
  VideoWrite(78, 3, "abcd");
  EXPECT_NE(Screen().Version(), cursor_version);
  EXPECT_EQ(Row(3), std::string(77, ' ') + "abc");
  EXPECT_EQ(Row(4), "d");
  EXPECT_EQ(Screen().Attr(1, 4), 0x3B);
  VideoWrite(79, 25, "123");  // cut after the last cell
  EXPECT_EQ(Row(25), std::string(78, ' ') + "12");
  VideoWritePadded(1, 24, "ab", 80);
  EXPECT_EQ(Row(24), "ab");
  EXPECT_EQ(Screen().Attr(80, 24), 0x3B);
  SetCurrentAttr(0x07);
  VideoWritePadded(75, 10, "xyz", 10);  // the padding goes on onto the next row
  EXPECT_EQ(Screen().Attr(80, 10), 0x07);
  EXPECT_EQ(Screen().Attr(78, 10), 0x07);
  VideoWritePadded(1, 12, "long", 2);
  EXPECT_EQ(Row(12), "long");
  EXPECT_EQ(Screen().CursorX(), 5);
  EXPECT_EQ(Screen().CursorY(), 5);
  EXPECT_EQ(p.TakeSent(), "");
}

TEST(VideoRoutines, ScrollFillsWithTheCurrentAttribute) {
  scripted::Platform p;
  LetterRows();
  SetCurrentAttr(0x5A);
  VideoScroll(1, 1, 80, 25, 2);
  EXPECT_EQ(Row(1), std::string(80, 'c'));
  EXPECT_EQ(Row(24), "");
  EXPECT_EQ(Screen().Attr(1, 25), 0x5A);
  VideoScroll(1, 1, 80, 3, -1);
  EXPECT_EQ(Row(1), "");
  EXPECT_EQ(Row(2), std::string(80, 'c'));
  VideoScroll(10, 2, 20, 2, 0);
  EXPECT_EQ(Row(2), std::string(9, 'c') + std::string(11, ' ') + std::string(60, 'c'));
}

TEST(VideoRoutines, CursorShapeAndInit) {
  scripted::Platform p;
  VideoInit();
  SetCursorVisible(0);
  EXPECT_FALSE(Screen().CursorVisible());
  SetCursorVisible(1);
  EXPECT_TRUE(Screen().CursorVisible());
}

}  // namespace
}  // namespace door
