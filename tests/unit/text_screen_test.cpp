// The in-memory PC text screen and the console operations over it.
#include "platform/text_screen.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/screen_grid.h"

namespace platform {
namespace {

using screentest::FromTextScreen;
using screentest::TextDump;

std::string Row(const TextScreen& s, int y) {
  std::string row = FromTextScreen(s).RowText(y);
  while (!row.empty() && row.back() == ' ') row.pop_back();
  return row;
}

// Fill every row with its own letter so that scrolls can be followed.
void Letter(TextScreen& s) {
  for (int y = 1; y <= kScreenRows; ++y)
    for (int x = 1; x <= kScreenColumns; ++x)
      s.SetWord(x, y, static_cast<std::uint16_t>(0x0700 | ('A' + y - 1)));
}

TEST(TextScreen, StartsBlankInLightGreyWithTheCursorHome) {
  TextScreen s;
  for (int y = 1; y <= kScreenRows; ++y)
    for (int x = 1; x <= kScreenColumns; ++x) ASSERT_EQ(s.Word(x, y), 0x0720) << x << "," << y;
  EXPECT_EQ(s.attr(), 0x07);
  EXPECT_EQ(s.CursorX(), 1);
  EXPECT_EQ(s.CursorY(), 1);
  EXPECT_EQ(s.WindowBottom(), 25);
  EXPECT_TRUE(s.CursorVisible());
}

TEST(TextScreen, CellIsTheWordAtThePcOffset) {
  TextScreen s;
  s.SetWord(3, 2, 0x1E41);
  EXPECT_EQ(s.Byte(160 + 4), 0x41);
  EXPECT_EQ(s.Byte(160 + 5), 0x1E);
  EXPECT_EQ(s.Memory()[164], 0x41);
  s.SetByte(3998, 'Z');
  s.SetByte(3999, 0x4F);
  EXPECT_EQ(s.Char(80, 25), 'Z');
  EXPECT_EQ(s.Attr(80, 25), 0x4F);
  EXPECT_EQ(s.Word(80, 25), 0x4F5A);
}

TEST(TextScreen, NothingIsWrittenOutsideTheScreen) {
  TextScreen s;
  const auto before = s.Memory();
  s.SetByte(4000, 1);
  s.SetByte(-1, 1);
  s.SetWord(81, 1, 0x1111);
  s.SetWord(1, 26, 0x1111);
  s.SetWord(0, 1, 0x1111);
  EXPECT_EQ(s.Memory(), before);
  EXPECT_EQ(s.Byte(4000), 0);
  EXPECT_EQ(s.Word(1, 26), 0);
}

TEST(TextScreenWrite, DrawsAtTheCursorInTheCurrentAttribute) {
  TextScreen s;
  s.GotoXY(5, 3);
  s.set_attr(0x1E);
  s.Write("Hi");
  EXPECT_EQ(s.Word(5, 3), 0x1E48);
  EXPECT_EQ(s.Word(6, 3), 0x1E69);
  EXPECT_EQ(s.CursorX(), 7);
  EXPECT_EQ(s.CursorY(), 3);
}

TEST(TextScreenWrite, ControlsAndGlyphs) {
  struct Case {
    const char* name;
    std::string text;
    std::string row1, row2;
    int x, y;
  };
  const Case cases[] = {
      {"CR returns to column 1", "abc\rX", "Xbc", "", 2, 1},
      {"LF only moves down", "abc\nX", "abc", "   X", 5, 2},
      {"LF CR is a line break", "ab\n\rX", "ab", "X", 2, 2},
      {"BS moves left without erasing", "abc\b\bX", "aXc", "", 3, 1},
      {"BS stops at column 1", "\b\ba", "a", "", 2, 1},
      {"BEL draws nothing", "a\ab", "ab", "", 3, 1},
      {"other controls are glyphs", std::string("\x01\x1b\x0c\x00\x7f", 5),
       std::string("\x01\x1b\x0c\x00\x7f", 5), "", 6, 1},
      {"wrap after column 80", std::string(79, '.') + "xyz", std::string(79, '.') + "x", "yz", 3,
       2},
      {"exactly 80 leaves the cursor on the next row", std::string(80, '-'), std::string(80, '-'),
       "", 1, 2},
  };
  for (const Case& c : cases) {
    TextScreen s;
    s.Write(c.text);
    EXPECT_EQ(Row(s, 1), c.row1) << c.name;
    EXPECT_EQ(Row(s, 2), c.row2) << c.name;
    EXPECT_EQ(s.CursorX(), c.x) << c.name;
    EXPECT_EQ(s.CursorY(), c.y) << c.name;
  }
}

TEST(TextScreenWrite, BellsAreCounted) {
  TextScreen s;
  s.Write("\a\a");
  EXPECT_EQ(s.Bells(), 2u);
}

TEST(TextScreenWrite, LineFeedOnTheLastWindowRowScrollsTheWindowOnly) {
  TextScreen s;
  Letter(s);
  s.SetWindowBottom(23);
  s.set_attr(0x1F);
  s.GotoXY(4, 23);
  s.Write("\n");
  EXPECT_EQ(Row(s, 1)[0], 'B');
  EXPECT_EQ(Row(s, 22)[0], 'W');
  EXPECT_EQ(Row(s, 23), "");
  EXPECT_EQ(s.Attr(1, 23), 0x1F);  // the new line takes the current attribute
  EXPECT_EQ(Row(s, 24)[0], 'X');   // status rows untouched
  EXPECT_EQ(Row(s, 25)[0], 'Y');
  EXPECT_EQ(s.CursorX(), 4);
  EXPECT_EQ(s.CursorY(), 23);
}

TEST(TextScreenWrite, WrapOnTheLastRowScrolls) {
  TextScreen s;
  s.GotoXY(79, 25);
  s.Write("abc");
  EXPECT_EQ(Row(s, 24), std::string(78, ' ') + "ab");
  EXPECT_EQ(Row(s, 25), "c");
  EXPECT_EQ(s.CursorX(), 2);
  EXPECT_EQ(s.CursorY(), 25);
}

TEST(TextScreenCursor, GotoXYIsIgnoredOutsideTheWindow) {
  TextScreen s;
  s.SetWindowBottom(23);
  s.GotoXY(10, 5);
  for (auto [x, y] : {std::pair{0, 5}, {81, 5}, {10, 0}, {10, 24}, {10, 25}}) {
    s.GotoXY(x, y);
    EXPECT_EQ(s.CursorX(), 10) << x << "," << y;
    EXPECT_EQ(s.CursorY(), 5) << x << "," << y;
  }
  s.GotoXY(80, 23);
  EXPECT_EQ(s.CursorX(), 80);
  EXPECT_EQ(s.CursorY(), 23);
  s.SetCursorRaw(3, 25);  // the BIOS call knows no window
  EXPECT_EQ(s.CursorY(), 25);
}

TEST(TextScreenCursor, ShrinkingTheWindowClampsTheCursor) {
  TextScreen s;
  s.GotoXY(7, 25);
  s.SetWindowBottom(23);
  EXPECT_EQ(s.CursorX(), 7);
  EXPECT_EQ(s.CursorY(), 23);
}

TEST(TextScreen, ClearWindowClearsOnlyTheWindowInTheCurrentAttribute) {
  TextScreen s;
  Letter(s);
  s.SetWindowBottom(23);
  s.GotoXY(9, 9);
  s.set_attr(0x17);
  s.ClearWindow();
  for (int y = 1; y <= 23; ++y) ASSERT_EQ(Row(s, y), "") << y;
  EXPECT_EQ(s.Word(80, 23), 0x1720);
  EXPECT_EQ(Row(s, 24)[0], 'X');
  EXPECT_EQ(s.CursorX(), 1);
  EXPECT_EQ(s.CursorY(), 1);
}

TEST(TextScreen, ScrollMovesOnlyTheRectangle) {
  struct Case {
    int n;
    std::string column_2;  // rows 2..6 of column 2 afterwards
  };
  // Rectangle columns 2-3, rows 2-6 of a screen whose rows are lettered A.., fill '.'.
  const Case cases[] = {
      {1, "CDEF "}, {2, "DEF  "}, {-1, " BCDE"}, {-3, "   BC"},
      {0, "     "}, {5, "     "}, {9, "     "},  {-5, "     "},
  };
  for (const Case& c : cases) {
    TextScreen s;
    Letter(s);
    s.Scroll(2, 2, 3, 6, c.n, 0x30);
    std::string column;
    for (int y = 2; y <= 6; ++y) column += static_cast<char>(s.Char(2, y));
    EXPECT_EQ(column, c.column_2) << c.n;
    EXPECT_EQ(s.Char(3, 2), static_cast<std::uint8_t>(c.column_2[0])) << c.n;
    EXPECT_EQ(s.Char(1, 3), 'C') << c.n;  // outside the rectangle
    EXPECT_EQ(s.Char(4, 3), 'C') << c.n;
    EXPECT_EQ(s.Char(2, 1), 'A') << c.n;
    EXPECT_EQ(s.Char(2, 7), 'G') << c.n;
    for (int y = 2; y <= 6; ++y) {
      if (c.column_2[y - 2] == ' ') {
        EXPECT_EQ(s.Attr(2, y), 0x30) << c.n;
      }
    }
  }
}

TEST(TextScreen, VersionChangesWithEveryVisibleChange) {
  TextScreen s;
  auto changes = [&s](auto&& operation) {
    const std::uint64_t before = s.Version();
    operation();
    return s.Version() != before;
  };
  EXPECT_TRUE(changes([&] { s.Write("x"); }));
  EXPECT_TRUE(changes([&] { s.GotoXY(5, 5); }));
  EXPECT_FALSE(changes([&] { s.GotoXY(5, 5); }));
  EXPECT_TRUE(changes([&] { s.SetWord(1, 1, 0x1234); }));
  EXPECT_TRUE(changes([&] { s.SetByte(10, 'q'); }));
  EXPECT_TRUE(changes([&] { s.SetCursorVisible(false); }));
  EXPECT_FALSE(changes([&] { s.SetCursorVisible(false); }));
  EXPECT_TRUE(changes([&] { s.ClearWindow(); }));
  EXPECT_TRUE(changes([&] { s.Scroll(1, 1, 80, 25, 1, 7); }));
  EXPECT_TRUE(changes([&] { s.SetCursorRaw(1, 25); }));
  EXPECT_TRUE(changes([&] { s.SetWindowBottom(23); }));  // the cursor moves up into it
}

}  // namespace
}  // namespace platform

namespace platform {
namespace {

// A window that scrolled line after line (whose rows are not moved but taken in turn) reads
// the same through every way in, in the PC's order, as the window changes, as the rows below
// it are written, and as a part of it scrolls on its own.
TEST(TextScreen, AScrolledWindowReadsInThePcOrderEveryWay) {
  TextScreen s;
  Letter(s);
  s.SetWindowBottom(23);
  s.GotoXY(1, 23);
  for (int line = 1; line <= 30; ++line) s.Write("line " + std::to_string(line) + "\r\n");
  // Row 23 is blank (the last line feed), rows 1..22 hold lines 9..30; 24 and 25 their letters.
  const auto expect_rows = [&s](int first_line) {
    for (int y = 1; y <= 22; ++y) {
      SCOPED_TRACE("row " + std::to_string(y));
      const std::string text = "line " + std::to_string(first_line + y - 1);
      EXPECT_EQ(Row(s, y), text);
      EXPECT_EQ(s.Char(1, y), 'l');
      EXPECT_EQ(s.Byte(CellOffset(1, y)), 'l');
      EXPECT_EQ(s.Memory()[static_cast<std::size_t>(CellOffset(6, y))], text[5]);
    }
    EXPECT_EQ(Row(s, 23), "");
    EXPECT_EQ(s.Char(1, 24), 'X');
    EXPECT_EQ(s.Char(80, 25), 'Y');
  };
  expect_rows(9);
  s.SetByte(CellOffset(80, 22), '!');  // video memory straight, as the status line's row 23
  s.SetWord(1, 25, 0x0700 | '?');
  EXPECT_EQ(s.Word(80, 22), 0x0700 | '!');
  EXPECT_EQ(s.Memory()[static_cast<std::size_t>(CellOffset(80, 22))], '!');
  EXPECT_EQ(s.Char(1, 25), '?');
  s.Write("line 31\r\n");
  EXPECT_EQ(s.Word(80, 21), 0x0700 | '!');
  s.SetByte(CellOffset(80, 21), ' ');
  expect_rows(10);

  // The whole screen as the window, then a part of it on its own (the status line's own
  // scroll, say).
  s.Write("line 32\r\n");  // the rows taken in turn again, not put in order by a look
  s.SetWindowBottom(25);
  s.GotoXY(1, 25);
  s.Write("\n");
  EXPECT_EQ(Row(s, 1), "line 12");
  EXPECT_EQ(Row(s, 21), "line 32");
  EXPECT_EQ(s.Char(1, 23), 'X');  // row 24's letter, now one row up
  EXPECT_EQ(s.Char(1, 24), '?');  // row 25, now one row up
  EXPECT_EQ(s.Char(2, 24), 'Y');
  s.Scroll(1, 1, kScreenColumns, 10, 2, 0x07);
  EXPECT_EQ(Row(s, 1), "line 14");
  EXPECT_EQ(Row(s, 9), "");
  EXPECT_EQ(Row(s, 11), "line 22");
  EXPECT_EQ(Row(s, 25), "");
}

}  // namespace
}  // namespace platform
