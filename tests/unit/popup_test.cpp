// Popups over the screen on both sides, and the saved cells under them.
#include "runtime/popup.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/text_screen.h"
#include "runtime/door_state.h"
#include "runtime/screen_output.h"
#include "runtime/status_line.h"
#include "tests/support/screen_grid.h"
#include "tests/support/scripted_platform.h"
#include "tests/support/vterm_screen.h"

namespace door {
namespace {

using platform::Screen;
using screentest::Differences;
using screentest::FromTextScreen;
using screentest::Grid;

// A remote ANSI call whose caller's screen is a terminal emulator fed everything sent.
class PopupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    p_.StartRemoteCall(GraphicsMode::Ansi);
    // Rows 4-7 of text in several colours, drawn through the output path so that both
    // screens show them.
    const std::uint8_t colours[] = {0x1E, 0x07, 0x4F, 0x02, 0x70};
    for (int y = 4; y <= 7; ++y) {
      DoorGotoXY(1, y);
      for (int x = 1; x <= 80; ++x) {
        DoorSetColor(colours[(x / 7 + y) % 5]);
        DoorWrite(std::string(1, static_cast<char>('!' + (x + y * 3) % 90)));
      }
    }
    DoorSetColor(0x07);
    // A terminal keeps its cursor in column 80 after a glyph there, where the local console has
    // moved on to the next row: an absolute move puts both cursors in the same place again.
    DoorGotoXY(2, 1);
    Sync();
  }

  // Feed what was sent to the caller; returns it.
  std::string Sync() {
    std::string sent = p_.TakeSent();
    caller_.Feed(sent);
    return sent;
  }

  // Both screens agree, the cursor included.
  void ExpectSameScreens(const char* when) {
    Sync();
    EXPECT_EQ(Differences(FromTextScreen(Screen()), caller_.Snapshot()), "") << when;
  }

  std::string Cells(int x, int y, int count) {
    std::string cells;
    for (int i = 0; i < count; ++i) {
      const int at = (y - 1) * 80 + (x - 1) + i;
      cells += static_cast<char>(Screen().Char(at % 80 + 1, at / 80 + 1));
    }
    return cells;
  }

  scripted::Platform p_;
  screentest::VtermScreen caller_;
};

TEST_F(PopupTest, NarrowerPopupPutsBackTheCellBeyondItsWidth) {
  // One colour on row 5 so that the bytes are short enough to spell out.
  SetCurrentAttr(0x1E);
  VideoWrite(1, 5, std::string(80, 'e'));
  SetCurrentAttr(0x07);
  const Grid before = FromTextScreen(Screen());
  DoorGotoXY(10, 5);
  Sync();

  DoorPopup(3);  // "2 Minutes left!": 15 cells saved
  EXPECT_EQ(p_.TakeSent(), "\x1b[1m2 Minutes left!\x1b[15D");
  EXPECT_EQ(DoorState.PopupSaved.size(), 30u);

  DoorPopup(2);  // "1 Minute left!": the 15th cell first, then the text
  EXPECT_EQ(p_.TakeSent(),
            "\x1b[14C\x1b[33;44me"
            "\x1b[0;1m\x1b[15D1 Minute left!\x1b[14D");
  std::string fourteen;
  for (int i = 0; i < 14; ++i) fourteen += "e\x1e";
  EXPECT_EQ(DoorState.PopupSaved, fourteen);
  EXPECT_EQ(Cells(10, 5, 15), "1 Minute left!e");
  EXPECT_EQ(Screen().Attr(24, 5), 0x1E);
  EXPECT_EQ(Screen().Attr(23, 5), 0x0F);

  DoorPopup(0);  // all 15 cells as they stood before the first popup
  EXPECT_EQ(p_.TakeSent(), "\x1b[33;44m" + std::string(14, 'e') + "\x1b[14D");
  EXPECT_EQ(Differences(FromTextScreen(Screen()), before, 1, 25, false), "");
  EXPECT_EQ(DoorState.PopupShown, 0);
  EXPECT_EQ(DoorState.PopupSaved, "");
  EXPECT_EQ(Screen().CursorX(), 10);
  EXPECT_EQ(Screen().CursorY(), 5);
}

TEST_F(PopupTest, WiderPopupSavesTheFurtherCellsBeforeWriting) {
  DoorGotoXY(10, 5);
  const std::string under = DoorSaveRegion(10, 5, 18);
  DoorPopup(2);  // 14 cells
  EXPECT_EQ(DoorState.PopupSaved, under.substr(0, 28));
  DoorPopup(4);  // "No more time left!": 4 more cells
  EXPECT_EQ(DoorState.PopupSaved, under);
  EXPECT_EQ(Cells(10, 5, 18), "No more time left!");
  ExpectSameScreens("popup 4 over popup 2");
  DoorPopup(0);
  EXPECT_EQ(DoorSaveRegion(10, 5, 18), under);
  ExpectSameScreens("removed");
}

TEST_F(PopupTest, RemovalRestoresExactlyWhatStoodThereOnBothScreens) {
  const Grid before = FromTextScreen(Screen());
  DoorGotoXY(33, 6);
  ExpectSameScreens("start");
  for (std::uint8_t n : {1, 3, 2, 4, 6, 5, 1}) {
    DoorPopup(n);
    EXPECT_EQ(Cells(33, 6, static_cast<int>(std::string(PopupMessages[n]).size())),
              PopupMessages[n]);
    EXPECT_EQ(Screen().CursorX(), 33);
    EXPECT_EQ(Screen().CursorY(), 6);
    ExpectSameScreens(PopupMessages[n]);
  }
  DoorPopup(0);
  ExpectSameScreens("removed");
  EXPECT_EQ(Differences(FromTextScreen(Screen()), before, 1, 25, false), "");
}

TEST_F(PopupTest, NothingIsSentWhenNothingChanges) {
  DoorGotoXY(5, 5);
  Sync();
  const Grid before = FromTextScreen(Screen());
  const std::uint64_t version = Screen().Version();
  const int before_calls = p_.link->send_calls;
  DoorPopup(0);  // none shown
  EXPECT_EQ(p_.link->send_calls, before_calls);
  EXPECT_EQ(Screen().Version(), version);
  DoorPopup(2);
  Sync();
  const std::uint64_t shown = Screen().Version();
  const int calls = p_.link->send_calls;
  DoorPopup(2);  // already shown
  EXPECT_EQ(p_.link->send_calls, calls);
  EXPECT_EQ(Screen().Version(), shown);
  DoorPopup(7);  // there is no popup 7
  EXPECT_EQ(p_.link->send_calls, calls);
  EXPECT_EQ(DoorState.PopupShown, 2);
  DoorPopup(0);
  EXPECT_EQ(Differences(FromTextScreen(Screen()), before), "");
}

TEST_F(PopupTest, NearTheRightEdgeThePopupAndItsCellsGoOnToTheNextRow) {
  const Grid before = FromTextScreen(Screen());
  DoorGotoXY(70, 5);
  DoorPopup(1);  // 21 characters: 11 on row 5, 10 on row 6
  EXPECT_EQ(Cells(70, 5, 21), "WARNING! Press a key!");
  EXPECT_EQ(DoorState.PopupSaved.size(), 42u);
  ExpectSameScreens("shown");
  DoorPopup(0);
  ExpectSameScreens("removed");
  EXPECT_EQ(Differences(FromTextScreen(Screen()), before, 1, 25, false), "");
}

TEST_F(PopupTest, FixedPlaceAndFilling) {
  // Popup 2 ("1 Minute left!") at (30, 2) with each kind of filling.
  struct Case {
    std::uint8_t end_column;
    std::string row;  // row 2 while it is shown
    std::size_t saved_cells;
  };
  const std::string left = std::string(29, '#') + "1 Minute left!";
  const Case cases[] = {
      {0, left + std::string(37, '#'), 14},                         // no filling
      {50, left + std::string(6, ' ') + std::string(31, '#'), 21},  // spaces up to column 50
      {80, left + std::string(36, ' ') + "#", 51},                  // clear to the end
  };
  for (const Case& c : cases) {
    DoorState.PopupColumn = 30;
    DoorState.PopupRow = 2;
    DoorState.PopupEndColumn = c.end_column;
    DoorGotoXY(1, 2);
    DoorWrite(std::string(80, '#'));
    DoorGotoXY(5, 10);
    Sync();
    const Grid before = FromTextScreen(Screen());
    DoorPopup(2);
    EXPECT_EQ(FromTextScreen(Screen()).RowText(2), c.row) << int(c.end_column);
    EXPECT_EQ(DoorState.PopupSaved.size(), 2 * c.saved_cells) << int(c.end_column);
    EXPECT_EQ(Screen().CursorX(), 5);
    EXPECT_EQ(Screen().CursorY(), 10);
    Sync();
    // The caller's clear to the end of the row takes column 80 too; the local one keeps it,
    // as DoorClearEol does everywhere.
    EXPECT_EQ(Differences(FromTextScreen(Screen()), caller_.Snapshot()),
              c.end_column == 80 ? "(80,2) '#' 07 vs ' ' 0F\n" : "")
        << int(c.end_column);
    DoorPopup(0);
    ExpectSameScreens("fixed place removed");
    EXPECT_EQ(Differences(FromTextScreen(Screen()), before, 1, 25, false), "") << int(c.end_column);
  }
}

TEST_F(PopupTest, TheStatusLineLeavesAPopupAlone) {
  DoorGotoXY(10, 5);
  DoorPopup(5);
  const std::string row = FromTextScreen(Screen()).RowText(5);
  DoorStatusLine(3);
  DoorStatusLine(8);
  EXPECT_EQ(FromTextScreen(Screen()).RowText(5), row);
  EXPECT_EQ(DoorState.PopupShown, 5);
}

TEST_F(PopupTest, SaveAndRestoreRegion) {
  EXPECT_EQ(DoorSaveRegion(5, 5, 0), "");
  const std::string cells = DoorSaveRegion(79, 4, 3);  // (79,4) (80,4) (1,5)
  ASSERT_EQ(cells.size(), 6u);
  EXPECT_EQ(cells[0], static_cast<char>(Screen().Char(79, 4)));
  EXPECT_EQ(cells[1], static_cast<char>(Screen().Attr(79, 4)));
  EXPECT_EQ(cells[4], static_cast<char>(Screen().Char(1, 5)));
  EXPECT_EQ(cells[5], static_cast<char>(Screen().Attr(1, 5)));
  EXPECT_EQ(p_.TakeSent(), "");

  DoorGotoXY(3, 12);
  Sync();
  DoorRestoreRegion("");
  EXPECT_EQ(p_.link->sent, "");
  DoorRestoreRegion(
      std::string("a\x1e"
                  "b\x1e"
                  "c\x4f",
                  6));
  EXPECT_EQ(p_.TakeSent(), "\x1b[1;33;44mab\x1b[37;41mc");
  EXPECT_EQ(Cells(3, 12, 3), "abc");
  EXPECT_EQ(Screen().Attr(5, 12), 0x4F);
  EXPECT_EQ(CurrentAttr(), 0x4F);  // the last cell's
  EXPECT_EQ(Screen().CursorX(), 6);
}

}  // namespace
}  // namespace door
