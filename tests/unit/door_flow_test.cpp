// Both door bodies in process, on the scripted platform: the chooser's screen, key reads that
// end for a reason, and the headers the doors draw before the editor.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "logon/logon_door.h"
#include "platform/text_screen.h"
#include "runtime/door_lifecycle.h"
#include "runtime/door_state.h"
#include "runtime/records.h"
#include "setup/setup_door.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/screen_grid.h"
#include "tests/support/scripted_platform.h"

namespace door {
namespace {

constexpr int kYesX = 30, kYesY = 12, kNoX = 45, kNoY = 12;

class DoorFlowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = scratch::MakeDir("/tmp/doorflow");
    std::string cfg = "reserved\r\nreserved\r\nreserved\r\n" + dir_ + "\r\n" +
                      std::to_string(kYesX) + "\r\n" + std::to_string(kYesY) + "\r\n" +
                      std::to_string(kNoX) + "\r\n" + std::to_string(kNoY) + "\r\n";
    for (int k = 1; k <= 14; ++k)
      cfg += "Item " + std::to_string(k) + "\r\nHelp " + std::to_string(k) + "a\r\nHelp " +
             std::to_string(k) + "b\r\n";
    std::ofstream(dir_ + "/options.cfg", std::ios::binary) << cfg;
    std::ofstream(dir_ + "/YesNo.ans", std::ios::binary) << "\x1b[3;5H\x1b[1;33mQuestion?";
  }
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

  std::string Config() const { return dir_ + "/options.cfg"; }

  std::string dir_;
};

// A call that has just started, with the caller's two flag bytes; a flow that never ends fails
// instead of hanging.
void StartCall(scripted::Platform& p, std::uint8_t c, std::uint8_t d) {
  p.clock.max_ticks = 200'000;
  p.StartRemoteCall(GraphicsMode::Ansi);
  p.clock.SetTickVector(&DoorTimerTick);  // the tick counts the inactivity seconds down
  DoorState.ExitInfo.Set(ExitInfoRecord::MinutesLeft, 60);
  DoorState.ExitInfo.Set(UserRecord::FlagsC, c);
  DoorState.ExitInfo.Set(UserRecord::FlagsD, d);
}

std::uint8_t FlagsC() {
  return DoorState.ExitInfo.Get(UserRecord::FlagsC);
}
std::uint8_t FlagsD() {
  return DoorState.ExitInfo.Get(UserRecord::FlagsD);
}

std::string Cells(const screentest::Grid& grid, int x, int y, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += static_cast<char>(grid.At(x + i, y).ch);
  return s;
}

// The answer drawn last is the one the caller confirmed; its colour says which it is.
TEST_F(DoorFlowTest, ChooserShowsThePreviousAnswerOverTheScreen) {
  const struct {
    std::uint8_t c;
    std::uint8_t yes_attr, no_attr;
  } cases[] = {{0x01, 0x4F, 0x0F}, {0x00, 0x0F, 0x4F}};
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.c));
    scripted::Platform p;
    StartCall(p, c.c, 0x01);
    p.link->Type("\r");
    LogonDoorMain(Config());

    const screentest::Grid grid = screentest::FromTextScreen(platform::Screen());
    EXPECT_EQ(screentest::TextDump(grid, 3, 3), "    Question?");
    EXPECT_EQ(Cells(grid, kYesX, kYesY, 5), " Yes ");
    EXPECT_EQ(Cells(grid, kNoX, kNoY, 5), " No! ");
    for (int i = 0; i < 5; ++i) {
      EXPECT_EQ(grid.At(kYesX + i, kYesY).attr, c.yes_attr);
      EXPECT_EQ(grid.At(kNoX + i, kNoY).attr, c.no_attr);
    }
    EXPECT_EQ(FlagsC(), c.c);
    EXPECT_EQ(FlagsD(), 0x01);
    // The screen starts from a cleared screen on the caller's side too.
    EXPECT_EQ(p.TakeSent().rfind("\x1b[0m\x1b[2J", 0), 0u);
  }
}

// A key read that ends for a reason gives 255, which flips the answer like any key but Enter.
// The link is gone afterwards, so the sysop's Enter ends the chooser.
TEST_F(DoorFlowTest, ReadEndedByReasonFlipsTheAnswerOnce) {
  const struct {
    const char* name;
    std::int16_t inactivity;
    std::uint16_t minutes_left;
  } cases[] = {{"inactive", 2, 60}, {"no minutes left at the first wait", 300, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    scripted::Platform p;
    StartCall(p, 0x00, 0x01);  // set up: no editor afterwards
    DoorState.RaConfig.Set(RaConfigRecord::InactivitySeconds, c.inactivity);
    DoorState.ExitInfo.Set(ExitInfoRecord::MinutesLeft, c.minutes_left);
    p.clock.on_tick = [&p, pressed = false](std::uint64_t) mutable {
      if (!pressed && !DoorState.LinkActive) {
        p.console.Press('\r');
        pressed = true;
      }
    };
    LogonDoorMain(Config());
    EXPECT_EQ(FlagsC(), 0x01);
    EXPECT_EQ(FlagsD(), 0x01);
  }
}

// Each door's red header, on the local screen, after the editor has drawn over it.
TEST_F(DoorFlowTest, HeadersBeforeTheEditor) {
  const std::string red = "4F", black = "07";
  auto attrs = [](const std::string& a, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += a;
    return s;
  };
  const struct {
    const char* name;
    void (*body)(std::string_view);
    const char* keys;
    const char* title;
    std::string rows_1_to_3;
  } cases[] = {
      // logondoor: Enter confirms " No! ", then ESC leaves the editor at once.
      {"logondoor", &LogonDoorMain, "\r\x1b", "First Time here? First config your Tavrin!!!",
       attrs(red, 79) + black + "\n" + attrs(red, 79) + black + "\n" + attrs(black, 80)},
      {"setupdoor", &SetupDoorMain, "\x1b", "config your Tavrin!!!",
       attrs(red, 79) + black + "\n" + attrs(red, 80) + "\n" + attrs(red, 78) + attrs(black, 2)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    scripted::Platform p;
    StartCall(p, 0x00, 0x00);
    p.link->Type(c.keys);
    c.body(Config());
    const screentest::Grid grid = screentest::FromTextScreen(platform::Screen());
    EXPECT_EQ(screentest::TextDump(grid, 1, 2),
              std::string(c.title) + "\nPress ESC to Quit and use tha cursor keys to edit");
    EXPECT_EQ(screentest::AttrDump(grid, 1, 3), c.rows_1_to_3);
    EXPECT_EQ(FlagsC(), 0x00);
    EXPECT_EQ(FlagsD(), 0x01);
  }
}

}  // namespace
}  // namespace door
