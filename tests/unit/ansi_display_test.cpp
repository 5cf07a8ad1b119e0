// The ANSI screen file display: escape sequences interpreted and replayed through the output
// operations, in each graphics mode, and the file handling around it.
#include "runtime/ansi_display.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "platform/text_screen.h"
#include "runtime/door_state.h"
#include "runtime/screen_output.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/screen_grid.h"
#include "tests/support/scripted_platform.h"

namespace door {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes B(std::string_view s) {
  return Bytes(s.begin(), s.end());
}

struct RowText {
  int row;
  std::string text;  // trailing spaces cut
};
struct CellAttr {
  int x, y;
  std::uint8_t attr;
};

// One file's bytes shown from a given cursor and colour; what the local screen ends as and
// what each kind of caller is sent. A sent text of "=" means "the same as for ANSI".
struct DisplayCase {
  const char* name;
  std::string file;
  int x = 10, y = 5;
  std::uint8_t attr = 0x07;
  std::uint8_t status_page = 9;
  int end_x, end_y;
  std::uint8_t end_attr;
  std::string plain, ansi, avatar;
  std::vector<RowText> rows = {};
  std::vector<CellAttr> cells = {};
};
// Named in the table, so that a case with screen checks still reads as one row of it.
using Rows = std::vector<RowText>;
using Cells = std::vector<CellAttr>;

std::string Esc(std::string_view rest) {
  return "\x1b" + std::string(rest);
}

std::string Repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

const DisplayCase kCases[] = {
    // Colours: SGR parameters applied through the table, sent as the minimal change.
    {"EmptySgrKeepsColour", Esc("[m"), 10, 5, 0x1E, 9, 10, 5, 0x1E, "", "", ""},
    {"TrailingEmptyParameterNotApplied", Esc("[1;m"), 10, 5, 0x07, 9, 10, 5, 0x0F, "=", Esc("[1m"),
     "="},
    {"ZeroResets", Esc("[0m"), 10, 5, 0x1E, 9, 10, 5, 0x07, "=", Esc("[0m"), "="},
    {"EmptyBeforeSemicolonIsZero", Esc("[;m"), 10, 5, 0x1E, 9, 10, 5, 0x07, "=", Esc("[0m"), "="},
    {"EmptyThenBright", Esc("[;1m"), 10, 5, 0x1E, 9, 10, 5, 0x0F, "=", Esc("[0;1m"), "="},
    {"BrightYellowOnBlue", Esc("[1;33;44m"), 10, 5, 0x07, 9, 10, 5, 0x1E, "=", Esc("[1;33;44m"),
     "="},
    {"ColourThenText", Esc("[1;31mRed") + Esc("[0m"), 10, 5, 0x07, 9, 13, 5, 0x07, "=",
     Esc("[1;31mRed") + Esc("[0m"), "=", Rows{{5, "         Red"}},
     Cells{{10, 5, 0x0C}, {12, 5, 0x0C}, {13, 5, 0x07}}},
    {"DigitsKeepLowEightBits", Esc("[257m"), 10, 5, 0x07, 9, 10, 5, 0x0F, "=", Esc("[1m"), "="},
    {"UnknownCodeChangesNothing", Esc("[1;99m"), 10, 5, 0x07, 9, 10, 5, 0x0F, "=", Esc("[1m"), "="},
    {"OtherBytesInsideIgnored", Esc("[=3 2m"), 10, 5, 0x07, 9, 10, 5, 0x02, "=", Esc("[32m"), "="},
    // Eleven parameters are kept: the bright of the eleventh counts, the colours after it not.
    {"TwentyParameters", Esc("[") + Repeat("0;", 10) + "1;" + Repeat("31;", 8) + "44m", 10, 5, 0x07,
     9, 10, 5, 0x0F, "=", Esc("[1m"), "="},
    {"TwelfthParameterAfterEmptyEleventh", Esc("[") + Repeat("1;", 10) + ";5m", 10, 5, 0x07, 9, 10,
     5, 0x07, "", "", ""},

    // Cursor moves, limited to the screen, sent in the caller's form.
    {"UpFiveOnRowThree", Esc("[5A"), 10, 3, 0x07, 9, 10, 1, 0x07, "=", Esc("[2A"),
     "\x16\x08\x01\x0A"},
    {"UpThreeOnRowThree", Esc("[3A"), 10, 3, 0x07, 9, 10, 1, 0x07, "=", Esc("[2A"),
     "\x16\x08\x01\x0A"},
    {"UpWithoutCountIsOne", Esc("[A"), 10, 3, 0x07, 9, 10, 2, 0x07, "=", Esc("[A"), "\x16\x03"},
    {"DownStopsAtStatusLine", Esc("[5B"), 10, 22, 0x07, 0, 10, 23, 0x07, "=", Esc("[B"),
     "\x16\x04"},
    {"DownStopsAtRow25", Esc("[9B"), 10, 22, 0x07, 9, 10, 25, 0x07, "=", Esc("[3B"),
     "\x16\x08\x19\x0A"},
    {"RightStopsAtColumn80", Esc("[99C"), 10, 5, 0x07, 9, 80, 5, 0x07, "=", Esc("[70C"),
     "\x16\x08\x05\x50"},
    {"LeftStopsAtColumn1", Esc("[20D"), 10, 5, 0x07, 9, 1, 5, 0x07, "=", Esc("[9D"),
     "\x16\x08\x05\x01"},
    {"HomeWithoutParameters", Esc("[H"), 10, 5, 0x07, 9, 1, 1, 0x07, "=", Esc("[1;1H"),
     "\x16\x08\x01\x01"},
    {"HomeWithZeros", Esc("[0;0H"), 10, 5, 0x07, 9, 1, 1, 0x07, "=", Esc("[1;1H"),
     "\x16\x08\x01\x01"},
    {"RowTwelveColumnForty", Esc("[12;40H"), 10, 5, 0x07, 9, 40, 12, 0x07, "=", Esc("[12;40H"),
     "\x16\x08\x0C\x28"},
    // The caller's cursor goes to row 25; the local one, outside the 23-row window, stays.
    {"Row25UnderStatusLine", Esc("[25;1H"), 5, 10, 0x07, 0, 5, 10, 0x07, "=", Esc("[25;1H"),
     "\x16\x08\x19\x01"},
    {"SaveAndTwoRestores", Esc("[s") + Esc("[12;40H") + Esc("[u") + Esc("[20;30H") + Esc("[u"), 10,
     5, 0x07, 9, 30, 20, 0x07, "=", Esc("[12;40H") + Esc("[5;10H") + Esc("[20;30H"),
     "\x16\x08\x0C\x28\x16\x08\x05\x0A\x16\x08\x14\x1E"},
    {"RestoreWithoutSave", Esc("[u"), 10, 5, 0x07, 9, 10, 5, 0x07, "", "", ""},
    {"EraseLineAndFFormDropped", Esc("[K") + Esc("[5;5f") + Esc("[2K"), 10, 5, 0x07, 9, 10, 5, 0x07,
     "", "", ""},

    // Clearing: ESC[J whatever its parameter, and a form feed.
    {"ClearScreenSequence", "X" + Esc("[2J"), 10, 5, 0x1E, 9, 1, 1, 0x07, "X\x0C",
     "X" + Esc("[0m") + Esc("[2J"), "X\x0C\x16\x01\x07", Rows{{5, ""}}},
    {"FormFeedClears", "X\x0C", 10, 5, 0x1E, 9, 1, 1, 0x07, "X\x0C", "X" + Esc("[0m") + Esc("[2J"),
     "X\x0C\x16\x01\x07", Rows{{5, ""}}},

    // Plain bytes and the escapes that are not sequences.
    {"LoneEscDropped",
     "A\x1b"
     "B\x1b",
     10, 5, 0x07, 9, 12, 5, 0x07, "AB", "AB", "AB", Rows{{5, "         AB"}}},
    {"UnfinishedSequenceDropped", "AB" + Esc("[1;3"), 10, 5, 0x07, 9, 12, 5, 0x07, "AB", "AB", "AB",
     Rows{{5, "         AB"}}},
    {"ControlsActOnTheConsole", "AB\r\nC", 10, 5, 0x07, 9, 2, 6, 0x07, "AB\r\nC", "AB\r\nC",
     "AB\r\nC", Rows{{5, "         AB"}, {6, "C"}}},
    {"WrapAfterColumn80", "ABCDE", 78, 5, 0x07, 9, 3, 6, 0x07, "ABCDE", "ABCDE", "ABCDE",
     Rows{{5, std::string(77, ' ') + "ABC"}, {6, "DE"}}},
    // Byte by byte on row 23 under a status line: each byte that reaches column 80 goes
    // straight into that cell, so the last one stands there and nothing spills into row 24.
    {"Row23UnderStatusLine", "ABCDEFGHIJ", 75, 23, 0x07, 0, 80, 23, 0x07, "ABCDEFGHIJ",
     "ABCDEFGHIJ", "ABCDEFGHIJ", Rows{{23, std::string(74, ' ') + "ABCDEJ"}}},
    // DOS end of text: the SAUCE record after it is never shown.
    {"SauceAfterCtrlZ", "Hi\x1ASAUCE00Title of the screen         Artist", 10, 5, 0x07, 9, 12, 5,
     0x07, "Hi", "Hi", "Hi", Rows{{5, "         Hi"}, {25, ""}}},
    {"CtrlZInsideSequence", Esc("[1\x1Am") + "X", 10, 5, 0x07, 9, 10, 5, 0x07, "", "", ""},
};

void PrintTo(const DisplayCase& c, std::ostream* os) {
  *os << c.name;
}

class ShowAnsiBytesTest : public ::testing::TestWithParam<DisplayCase> {};

TEST_P(ShowAnsiBytesTest, LocalScreenAndBytesSentPerMode) {
  const DisplayCase& c = GetParam();
  const struct {
    GraphicsMode mode;
    const std::string& sent;
  } modes[] = {{GraphicsMode::Plain, c.plain == "=" ? c.ansi : c.plain},
               {GraphicsMode::Ansi, c.ansi},
               {GraphicsMode::Avatar, c.avatar == "=" ? c.ansi : c.avatar}};
  for (const auto& m : modes) {
    SCOPED_TRACE(testing::Message() << "mode " << static_cast<int>(m.mode));
    scripted::Platform p;
    p.StartRemoteCall(m.mode, 38400, c.status_page);
    platform::TextScreen& screen = platform::Screen();
    screen.set_attr(0x07);
    screen.ClearWindow();
    screen.GotoXY(c.x, c.y);
    SetCurrentAttr(c.attr);

    ShowAnsiBytes(B(c.file));

    EXPECT_EQ(p.TakeSent(), m.sent);
    EXPECT_EQ(screen.CursorX(), c.end_x);
    EXPECT_EQ(screen.CursorY(), c.end_y);
    EXPECT_EQ(CurrentAttr(), c.end_attr);
    const screentest::Grid grid = screentest::FromTextScreen(screen);
    for (const RowText& r : c.rows)
      EXPECT_EQ(screentest::TextDump(grid, r.row, r.row), r.text) << "row " << r.row;
    for (const CellAttr& a : c.cells)
      EXPECT_EQ(grid.At(a.x, a.y).attr, a.attr) << "(" << a.x << "," << a.y << ")";
  }
}

INSTANTIATE_TEST_SUITE_P(Display, ShowAnsiBytesTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Plain text is batched into fewer writes; the caller must still get every byte in order, and
// the local screen must match the text drawn one byte at a time.
TEST(ShowAnsiBytes, LongTextArrivesWhole) {
  scripted::Platform p;
  p.StartRemoteCall(GraphicsMode::Ansi);
  std::string text;
  for (int i = 0; i < 3000; ++i) text += static_cast<char>(0x20 + (i * 7) % 0x5F);
  text += "\r\nEnd";
  ShowAnsiBytes(B(text));
  EXPECT_EQ(p.TakeSent(), text);
  const screentest::Grid grid = screentest::FromTextScreen(platform::Screen());
  EXPECT_EQ(screentest::TextDump(grid, 25, 25), "End");
  EXPECT_EQ(grid.RowText(24), text.substr(2960, 40) + std::string(40, ' '));
  EXPECT_EQ(grid.RowText(23), text.substr(2880, 80));
}

// --- the fast paths against the slow one ---------------------------------------------------

// A screen file of every kind of thing a file holds, from a fixed seed: runs of glyphs long
// and short (past column 80 too), line ends, backspaces and bells, form feeds, colours with up
// to 13 parameters and values past 255, every cursor sequence with counts past the screen,
// erase and save/restore, unknown and lone escapes.
std::string MixedScreenFile(std::size_t size) {
  std::uint32_t state = 1995;
  const auto next = [&state](std::uint32_t below) {
    state = state * 1103515245u + 12345u;
    return (state >> 16) % below;
  };
  const auto number = [&](std::uint32_t below) { return std::to_string(next(below)); };
  std::string file;
  while (file.size() < size) {
    switch (next(16)) {
      case 0:
      case 1:
      case 2:
      case 3:
      case 4: {
        const std::uint32_t run = next(8) == 0 ? 60 + next(200) : 1 + next(12);
        for (std::uint32_t i = 0; i < run; ++i) {
          char c = static_cast<char>(0x20 + next(0xE0));
          if (c == '\x1b' || c == '\x1a') c = '#';
          file += c;
        }
        break;
      }
      case 5:
        file += next(3) == 0 ? "\n" : "\r\n";
        break;
      case 6:
        file += "\b\a\r"[next(3)];
        break;
      case 7:
        file += next(40) == 0 ? "\x0c" : "\r";
        break;
      case 8:
      case 9:
      case 10: {
        file += "\x1b[";
        const std::uint32_t params = next(14);
        for (std::uint32_t i = 0; i < params; ++i) {
          if (i > 0) file += ';';
          if (next(6) != 0) file += number(next(10) == 0 ? 300 : 48);
        }
        file += 'm';
        break;
      }
      case 11:
        file += "\x1b[" + (next(3) == 0 ? "" : number(90)) + "ABCD"[next(4)];
        break;
      case 12:
        file += "\x1b[" + number(30) + ";" + number(90) + "H";
        break;
      case 13:
        file += std::string("\x1b[") + (next(2) ? "s" : "u");
        break;
      case 14:
        file += std::string("\x1b[") + "2J\0K\0f\0Z"[2 * next(4)];
        break;
      default:
        file += next(2) ? "\x1bx" : "\x1b[;?5h";
        break;
    }
  }
  return file;
}

// The caller's bytes and the local screen after a display.
struct Shown {
  std::string sent;
  screentest::Grid grid;
};

struct Setting {
  const char* name;
  GraphicsMode mode;
  CallerCharset charset;
  std::uint8_t status_page;
  std::uint64_t sent_fingerprint;  // of what this display has always sent for the mixed file
};
const Setting kSettings[] = {
    {"Plain", GraphicsMode::Plain, CallerCharset::Cp437, 9, 0xfd817f342155c9f1},
    {"Ansi", GraphicsMode::Ansi, CallerCharset::Cp437, 9, 0x92760e8d7d4b1e62},
    {"AnsiUnderAStatusPage", GraphicsMode::Ansi, CallerCharset::Cp437, 0, 0x58aa58bc6730cc6b},
    {"Avatar", GraphicsMode::Avatar, CallerCharset::Cp437, 9, 0x970b70895ed93200},
    {"AnsiUtf8", GraphicsMode::Ansi, CallerCharset::Utf8, 9, 0xff3f3748fc6540b9},
    {"PlainUtf8UnderAStatusPage", GraphicsMode::Plain, CallerCharset::Utf8, 0, 0x1d5a4626e62e5927},
};

// `piece` bytes a Feed call; 0: the whole file in one.
Shown Display(const Setting& setting, const std::string& file, std::size_t piece) {
  scripted::Platform p;
  p.StartRemoteCall(setting.mode, 38400, setting.status_page);
  DoorState.Charset = setting.charset;
  const Bytes bytes = B(file);
  AnsiScreenPass pass;
  if (piece == 0) {
    pass.Feed(bytes);
  } else {
    for (std::size_t at = 0; at < bytes.size(); at += piece) {
      pass.Feed(std::span(bytes).subspan(at, std::min(piece, bytes.size() - at)));
    }
  }
  return {p.TakeSent(), screentest::FromTextScreen(platform::Screen())};
}

// FNV-1a: what is sent for the mixed file, kept as a short check.
std::uint64_t Fingerprint(std::string_view bytes) {
  std::uint64_t hash = 14695981039346656037ull;
  for (const char c : bytes) hash = (hash ^ static_cast<std::uint8_t>(c)) * 1099511628211ull;
  return hash;
}

class MixedFile : public ::testing::TestWithParam<Setting> {};

// The display takes what it can in one step (runs of glyphs in one write, a sequence parsed
// whole); fed a byte at a time it takes every byte on its own. Both send the same bytes and
// leave the same screen, and what they send is what this display has always sent.
TEST_P(MixedFile, WholeRunsSendWhatOneByteAtATimeSends) {
  static const std::string file = MixedScreenFile(200'000);
  const Shown whole = Display(GetParam(), file, 0);
  const Shown bytewise = Display(GetParam(), file, 1);
  const Shown odd_pieces = Display(GetParam(), file, 4093);
  EXPECT_EQ(whole.sent, bytewise.sent);
  EXPECT_TRUE(whole.grid.cells == bytewise.grid.cells);
  EXPECT_EQ(whole.grid.cursor_x, bytewise.grid.cursor_x);
  EXPECT_EQ(whole.grid.cursor_y, bytewise.grid.cursor_y);
  EXPECT_EQ(whole.sent, odd_pieces.sent);
  EXPECT_TRUE(whole.grid.cells == odd_pieces.grid.cells);
  EXPECT_EQ(Fingerprint(whole.sent), GetParam().sent_fingerprint)
      << std::hex << Fingerprint(whole.sent);
}

INSTANTIATE_TEST_SUITE_P(Settings, MixedFile, ::testing::ValuesIn(kSettings),
                         [](const auto& info) { return std::string(info.param.name); });

// Files on disk: the name rules, a missing or empty file, any size.
class DoorShowAnsiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = scratch::MakeDir("/tmp/ansidisplay");  // no dot: the name rule looks at the whole path
  }
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

  void Put(const std::string& relative, const std::string& bytes) {
    std::ofstream(dir_ + "/" + relative, std::ios::binary) << bytes;
  }

  std::string dir_;
};

TEST_F(DoorShowAnsiTest, NameRules) {
  ASSERT_EQ(mkdir((dir_ + "/screens.d").c_str(), 0755), 0);
  Put("YesNo.ANS", "ans");
  Put("UPPER.ANS", "upper");
  Put("screens.d/YesNo", "plain");
  Put("screens.d/YesNo.ANS", "wrong");
  Put("empty.ans", "");
  const std::string long_name = "long." + std::string(79 - dir_.size() - 6, 'x');
  Put(long_name, "cut");

  const struct {
    std::string name;
    bool missing;
    std::string shown;
  } cases[] = {
      {dir_ + "/YesNo", false, "ans"},                  // ".ANS" added
      {dir_ + "\\upper.ans", false, "upper"},           // DOS separator, any case
      {dir_ + "/screens.d/YesNo", false, "plain"},      // a dot in the directory: nothing added
      {dir_ + "/empty.ans", false, ""},                 // shown, nothing drawn
      {dir_ + "/none.ans", true, ""},                   // cannot be opened
      {dir_ + "/none", true, ""},                       //
      {dir_ + "/" + long_name + "more", false, "cut"},  // cut to 79 characters
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    scripted::Platform p;
    p.StartRemoteCall(GraphicsMode::Ansi);
    EXPECT_EQ(DoorShowAnsi(c.name), c.missing);
    EXPECT_EQ(p.TakeSent(), c.shown);
  }
}

TEST_F(DoorShowAnsiTest, FileOfAnySize) {
  // Each line goes home first; from the start of row 2 that is one row up.
  const std::string line = std::string(70, 'x') + "\r\n";
  std::string big, expected;
  while (big.size() < 200'000) {
    expected += big.empty() ? line : Esc("[A") + line;
    big += Esc("[1;1H") + line;
  }
  Put("big.ans", big);
  scripted::Platform p;
  p.StartRemoteCall(GraphicsMode::Ansi);
  EXPECT_FALSE(DoorShowAnsi(dir_ + "/big.ans"));
  EXPECT_EQ(p.TakeSent(), expected);
}

// The file is read 64 KiB at a time: whatever a piece leaves unfinished (an ESC, a sequence, a
// run of text) goes on in the next, so a file on disk shows exactly as the same bytes in memory
// do, wherever the pieces meet.
TEST_F(DoorShowAnsiTest, PiecesOfTheFileMeetAnywhere) {
  constexpr std::size_t kPiece = 64 * 1024;
  const std::string line = std::string(78, 'x') + "\r\n";
  std::string text;
  while (text.size() < kPiece) text += line;
  const std::string tails[] = {
      Esc("[1;32mG") + Esc("[2;3HH"),  // sequences
      Esc("Q") + "lone" + Esc("[s") + "ab" + Esc("[u") + "c",
      "\x0c" + std::string(100, 'y'),  // form feed, text
      Esc("[1") + "\x1a" + "mX",       // a Ctrl-Z ends the file inside a sequence
      "ab\x1a" + Esc("[2J") + "SAUCE",
  };
  for (const std::string& tail : tails) {
    for (std::size_t before = 0; before <= tail.size(); ++before) {
      SCOPED_TRACE(testing::Message() << testing::PrintToString(tail) << " at " << before);
      // The piece ends `before` bytes into the tail.
      const std::string file = text.substr(0, kPiece - before) + tail;
      std::string whole_sent;
      screentest::Grid whole_grid;
      {
        scripted::Platform p;
        p.StartRemoteCall(GraphicsMode::Ansi);
        ShowAnsiBytes(B(file));
        whole_sent = p.TakeSent();
        whole_grid = screentest::FromTextScreen(platform::Screen());
      }
      Put("pieces.ans", file);
      scripted::Platform p;
      p.StartRemoteCall(GraphicsMode::Ansi);
      EXPECT_FALSE(DoorShowAnsi(dir_ + "/pieces.ans"));
      EXPECT_EQ(p.TakeSent(), whole_sent);
      const screentest::Grid grid = screentest::FromTextScreen(platform::Screen());
      EXPECT_TRUE(grid.cells == whole_grid.cells);
      EXPECT_EQ(grid.cursor_x, whole_grid.cursor_x);
      EXPECT_EQ(grid.cursor_y, whole_grid.cursor_y);
    }
  }
}

// A read that fails after the open is a run-time I/O error, like any other in the runtime.
TEST_F(DoorShowAnsiTest, ReadErrorEndsTheProgram) {
  const std::string link = dir_ + "/unreadable.ans";
  if (symlink("/proc/self/mem", link.c_str()) != 0) GTEST_SKIP() << "no /proc/self/mem";
  // "fast": the child is forked here and uses this fixture's directory, which TearDown removes;
  // a child that ran the test over again from SetUp would make a directory it never removes.
  GTEST_FLAG_SET(death_test_style, "fast");
  EXPECT_EXIT(
      {
        scripted::Platform p;
        p.StartLocalCall();
        DoorShowAnsi(link);
      },
      ::testing::ExitedWithCode(100), "");
}

}  // namespace
}  // namespace door
