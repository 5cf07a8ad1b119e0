// logondoor as a real process: a caller on a socketpair, the sysop's console on a
// pseudo-terminal, the example yes/no screen, EXITINFO.BBS checked byte for byte.
#include <gtest/gtest.h>

#include "tests/support/bbs_fixture.h"
#include "tests/support/door_node.h"
#include "tests/support/door_process.h"
#include "tests/support/door_screens.h"

namespace {

using doornode::kFlagsC;
using doornode::kFlagsD;
using doornode::RemoteCaller;

// A node for this door with `caller`.
doornode::Node MakeNode(const bbs::ExitInfoOptions& caller) {
  return doornode::Node(LOGONDOOR_PATH, caller, true);
}

// Where the example option file puts the answers.
constexpr int kYesX = 28, kYesY = 15, kNoX = 47, kNoY = 15;

bool AnswersShown(const screentest::Grid& g) {
  return doorscreens::Cells(g, kYesX, kYesY, 5) == " Yes " &&
         doorscreens::Cells(g, kNoX, kNoY, 5) == " No! ";
}

TEST(LogonDoorE2e, NothingShownWithoutAUsableOptionFile) {
  const struct {
    std::vector<std::string> args;
    int code;
  } cases[] = {{{}, 0}, {{"MISSING.CFG"}, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.empty() ? "(no argument)" : c.args[0]);
    doornode::Node node = MakeNode(RemoteCaller(0x5A, 0xA4));
    doorproc::DoorProcess door(node.Door(c.args, doorproc::ConsoleMode::None));
    const doorproc::ExitStatus status = door.Wait();
    EXPECT_TRUE(status.Exited(c.code)) << status.Describe() << "\n" << door.Stderr();
    ASSERT_TRUE(door.WaitForCallerClosed());  // all the door sent is read
    EXPECT_EQ(door.CallerOutput(), "");
    EXPECT_EQ(node.dir.ReadExitInfo(), node.before);
  }
}

// Every way through the chooser, with the caller's keys typed in one go.
TEST(LogonDoorE2e, ChooserOutcomes) {
  const struct {
    const char* name;
    std::uint8_t c, d;
    const char* keys;
    std::uint8_t stored_c, stored_d;
    bool editor;
  } cases[] = {
      {"answer on, Enter at once, not set up", 0x01, 0x00, "\r", 0x01, 0x00, false},
      {"No! and set up: the door ends", 0x00, 0x01, "\r", 0x00, 0x01, false},
      {"No! and not set up: editor, ESC at once", 0x00, 0x00, "\r\x1b", 0x00, 0x01, true},
      {"No! and not set up: item 1 on, Enter", 0x00, 0x00, "\r \r", 0x02, 0x01, true},
      {"space flips", 0x00, 0x01, " \r", 0x01, 0x01, false},
      {"ESC flips", 0x00, 0x01, "\x1b\r", 0x01, 0x01, false},
      {"a letter flips", 0x00, 0x01, "y\r", 0x01, 0x01, false},
      {"a cursor key flips once", 0x00, 0x01, "\x1b[A\r", 0x01, 0x01, false},
      {"two flips give the answer back", 0x01, 0x00, "n\x1b[B\r", 0x01, 0x00, false},
      {"C FEh, Yes chosen, set up", 0xFE, 0x01, " \r", 0xFF, 0x01, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    doornode::Node node = MakeNode(RemoteCaller(c.c, c.d));
    doorproc::DoorProcess door(node.Door({"TAVRIN.CFG"}, doorproc::ConsoleMode::None));
    ASSERT_TRUE(door.SendToDoor(c.keys));
    const doorproc::ExitStatus status = door.Wait();
    EXPECT_TRUE(status.Exited(0)) << status.Describe() << "\n" << door.Stderr();
    EXPECT_EQ(node.dir.ReadExitInfo(), node.BeforeWithFlags(c.stored_c, c.stored_d));
    ASSERT_TRUE(door.WaitForCallerClosed());  // all the door sent is read
    const std::string sent = door.CallerOutput();
    EXPECT_EQ(sent.find("First Time here? First config your Tavrin!!!") != std::string::npos,
              c.editor);
  }
}

// The yes/no screen and the answers look the same to the caller, in either mode, as on the
// sysop's console; without the screen file the answers are still drawn.
TEST(LogonDoorE2e, CallerSeesTheConsoleScreen) {
  const struct {
    const char* name;
    bool avatar;
    bool screen_file;
  } cases[] = {{"ansi", false, true}, {"avatar", true, true}, {"no YesNo.ans", false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    doornode::Node node = MakeNode(RemoteCaller(0x00, 0x01, c.avatar));
    if (!c.screen_file) node.dir.Remove("screens/YesNo.ans");
    doorproc::DoorProcess door(node.Door({"TAVRIN.CFG"}, doorproc::ConsoleMode::Pty));

    std::string why;
    ASSERT_TRUE(doorscreens::WaitForSameScreens(door, c.avatar, AnswersShown, &why)) << why;
    const screentest::Grid caller = doorscreens::CallerScreen(door.CallerOutput(), c.avatar);
    // " No! " is the previous answer and stands highlighted.
    EXPECT_EQ(caller.At(kNoX, kNoY).attr, 0x4F);
    EXPECT_EQ(caller.At(kYesX + 1, kYesY).attr, 0x0F);
    const std::string rows = screentest::TextDump(caller, 1, 23);
    if (c.screen_file) {
      EXPECT_NE(rows.find("Log on the quick way"), std::string::npos) << rows;
    } else {
      EXPECT_EQ(rows, std::string(14, '\n') + std::string(kYesX - 1, ' ') + " Yes" +
                          std::string(kNoX - kYesX - 4, ' ') + " No!" + std::string(8, '\n'));
    }

    ASSERT_TRUE(door.SendToDoor("\r"));
    const doorproc::ExitStatus status = door.Wait();
    EXPECT_TRUE(status.Exited(0)) << status.Describe() << "\n" << door.Stderr();
    EXPECT_EQ(node.dir.ReadExitInfo(), node.before);
  }
}

}  // namespace
