// Callers at a UTF-8 VT-family terminal (DOOR_CHARSET=utf-8): libvterm as it is, in its UTF-8
// mode and with its own late wrap, fed every byte the door sent, shows what the sysop's
// console shows on rows 1-23, glyphs, colours and cursor. Both doors, plain and ANSI callers,
// the example yes/no screen and screens that write column 80 on every row; the caller's keys
// typed in UTF-8.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "tests/support/bbs_fixture.h"
#include "tests/support/door_node.h"
#include "tests/support/door_process.h"
#include "tests/support/door_screens.h"

namespace {

using doornode::RemoteCaller;

screentest::Grid VtCallerScreen(std::string_view sent) {
  screentest::VtermScreen terminal(screentest::VtermScreen::Terminal::Vt);
  terminal.Feed(sent);
  return terminal.Snapshot();
}

// The door in `node` for a caller whose terminal speaks UTF-8.
doorproc::Options Utf8Door(const doornode::Node& node, std::vector<std::string> args) {
  doorproc::Options options = node.Door(std::move(args), doorproc::ConsoleMode::Pty);
  options.env.emplace_back("DOOR_CHARSET", "utf-8");
  return options;
}

// The SGR of row y's colours: every foreground on some background, bright on odd rows.
std::string RowColour(int y) {
  return "\x1b[0;" + std::string(y % 2 ? "1;" : "") + std::to_string(30 + y % 8) + ";" +
         std::to_string(40 + (y / 8 + 1 + y) % 8) + "m";
}

// A yes/no screen that fills rows 1-23 to column 80 with the glyphs of 80h-FFh (the C1 range
// included) and some ASCII. Rows 5 and 10 are followed by a line end, after which a PC is a
// row further on (rows 6 and 11 stay empty); the file ends in column 80 of row 23.
std::string FullRowsScreen() {
  std::string ans = "\x1b[2J";
  for (int y = 1; y <= 23; ++y) {
    if (y == 6 || y == 11) continue;
    ans += RowColour(y);
    std::string row = "Row " + std::to_string(y) + ":";
    while (row.size() < 80) row += static_cast<char>(0x80 + (row.size() * 7 + y) % 128);
    ans += row;
    if (y == 5 || y == 10) ans += "\r\n";
  }
  return ans;
}

// Where the example option file puts the answers.
constexpr int kYesX = 28, kYesY = 15, kNoX = 47;

bool AnswersShown(const screentest::Grid& g) {
  return doorscreens::Cells(g, kYesX, kYesY, 5) == " Yes " &&
         doorscreens::Cells(g, kNoX, kYesY, 5) == " No! ";
}

TEST(Utf8CallerE2e, LogonDoorScreensAsTheConsoleShowsThem) {
  const struct {
    const char* name;
    bool ansi;
    bool full_rows;  // the screen that writes column 80 on rows 1-23, else the example
  } cases[] = {{"ansi, the example YesNo.ans", true, false},
               {"plain, the example YesNo.ans", false, false},
               {"ansi, column 80 on every row", true, true},
               {"plain, column 80 on every row", false, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bbs::ExitInfoOptions caller = RemoteCaller(0x00, 0x01);  // " No! ", set up: no editor
    caller.ansi = c.ansi;
    doornode::Node node(LOGONDOOR_PATH, caller, true);
    if (c.full_rows) node.dir.WriteText("screens/YesNo.ans", FullRowsScreen());
    doorproc::DoorProcess door(Utf8Door(node, {"TAVRIN.CFG"}));

    std::string why;
    ASSERT_TRUE(doorscreens::WaitForSameScreensWith(door, VtCallerScreen, AnswersShown, &why))
        << why;
    const screentest::Grid seen = VtCallerScreen(door.CallerOutput());
    EXPECT_EQ(seen.At(kNoX, kYesY).attr, 0x4F);  // the previous answer, highlighted
    if (!c.full_rows) {
      EXPECT_NE(screentest::TextDump(seen, 1, 23).find("Log on the quick way"), std::string::npos);
    }

    // E acute typed in UTF-8 is its byte 82h, one key, which flips the answer; a character
    // code page 437 lacks is no key at all. (Taken byte by byte, the first would flip the
    // answer twice and the second three times.)
    ASSERT_TRUE(door.SendToDoor("\xC3\xA9"));
    const auto yes_highlighted = [](const screentest::Grid& g) {
      return AnswersShown(g) && g.At(kYesX, kYesY).attr == 0x4F;
    };
    ASSERT_TRUE(doorscreens::WaitForSameScreensWith(door, VtCallerScreen, yes_highlighted, &why))
        << why;
    ASSERT_TRUE(door.SendToDoor("\xE2\x82\xAC"));
    ASSERT_TRUE(door.SendToDoor("\r"));
    const doorproc::ExitStatus status = door.Wait();
    EXPECT_TRUE(status.Exited(0)) << status.Describe() << "\n" << door.Stderr();
    EXPECT_EQ(node.dir.ReadExitInfo(), node.BeforeWithFlags(0x01, 0x01));
  }
}

// An option file whose labels end in column 80 and whose first help lines fill a row before
// their line end: the editor's rows 5-18 and 20 reach column 80.
std::string FullWidthOptionFile() {
  std::string cfg = "reserved\r\nreserved\r\nreserved\r\nscreens\r\n28\r\n15\r\n47\r\n15\r\n";
  for (int k = 1; k <= 14; ++k) {
    std::string label = "Item " + std::to_string(k) + " \x10 ";
    label.resize(70, '\xC4');  // column 11 to column 80
    std::string help = "Help " + std::to_string(k) + " \x9B\x80 ";
    help.resize(80, '\xCD');
    cfg += label + "\r\n" + help + "\r\nThe second line of help " + std::to_string(k) + ".\r\n";
  }
  return cfg;
}

bool EditorShown(const screentest::Grid& g, int help) {
  const std::string prefix = "Help " + std::to_string(help) + " ";
  return doorscreens::Cells(g, 1, 20, static_cast<int>(prefix.size())) == prefix &&
         doorscreens::Cells(g, 1, 22, 24) == "The second line of help ";
}

TEST(Utf8CallerE2e, SetupDoorEditorAsTheConsoleShowsIt) {
  const struct {
    const char* name;
    bool ansi;
    bool full_width;  // the option file that reaches column 80, else the example
  } cases[] = {{"ansi, the example option file", true, false},
               {"ansi, column 80 on the editor's rows", true, true},
               {"plain, column 80 on the editor's rows", false, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bbs::ExitInfoOptions caller = RemoteCaller(0x00, 0x01);
    caller.ansi = c.ansi;
    doornode::Node node(SETUPDOOR_PATH, caller, false);
    if (c.full_width) node.dir.WriteText("TAVRIN.CFG", FullWidthOptionFile());
    doorproc::DoorProcess door(Utf8Door(node, {"TAVRIN.CFG"}));

    const auto first = [&](const screentest::Grid& g) {
      return c.full_width ? EditorShown(g, 1) : doorscreens::Cells(g, 11, 5, 8) == "Show the";
    };
    std::string why;
    ASSERT_TRUE(doorscreens::WaitForSameScreensWith(door, VtCallerScreen, first, &why)) << why;

    // Down in the application cursor mode, then in the normal one: item 3 is chosen.
    ASSERT_TRUE(door.SendToDoor("\x1bOB\x1b[B"));
    const auto third = [&](const screentest::Grid& g) {
      return c.full_width ? EditorShown(g, 3) : doorscreens::Cells(g, 1, 7, 2) == "->";
    };
    ASSERT_TRUE(doorscreens::WaitForSameScreensWith(door, VtCallerScreen, third, &why)) << why;

    ASSERT_TRUE(door.SendToDoor(" \r"));  // item 3 on, and out
    const doorproc::ExitStatus status = door.Wait();
    EXPECT_TRUE(status.Exited(0)) << status.Describe() << "\n" << door.Stderr();
    EXPECT_EQ(node.dir.ReadExitInfo(), node.BeforeWithFlags(0x08, 0x01));  // C4: item 3
  }
}

}  // namespace
