// setupdoor as a real process: a caller on a socketpair, the sysop's console on a
// pseudo-terminal, EXITINFO.BBS checked byte for byte.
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
  return doornode::Node(SETUPDOOR_PATH, caller, false);
}

// Without an argument the door does nothing; an option file that cannot be read ends it with
// the DOS error number before anything is drawn. Either way the flags go back as they came.
TEST(SetupDoorE2e, NothingShownWithoutAUsableOptionFile) {
  const struct {
    std::vector<std::string> args;
    int code;
  } cases[] = {{{}, 0}, {{""}, 0}, {{"MISSING.CFG"}, 2}, {{"NODIR/TAVRIN.CFG"}, 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.empty() ? "(no argument)" : "'" + c.args[0] + "'");
    doornode::Node node = MakeNode(RemoteCaller(0x5A, 0xA4));
    doorproc::DoorProcess door(node.Door(c.args, doorproc::ConsoleMode::None));
    const doorproc::ExitStatus status = door.Wait();
    EXPECT_TRUE(status.Exited(c.code)) << status.Describe() << "\n" << door.Stderr();
    ASSERT_TRUE(door.WaitForCallerClosed());  // all the door sent is read
    EXPECT_EQ(door.CallerOutput(), "");
    EXPECT_EQ(node.dir.ReadExitInfo(), node.before);
    if (c.code != 0) {
      EXPECT_NE(door.Stderr().find(c.args[0]), std::string::npos) << door.Stderr();
    }
  }
}

// The caller types a script, the two screens agree, the last key (Enter or ESC) stores.
TEST(SetupDoorE2e, CallerEditsTheOptions) {
  const struct {
    const char* name;
    bool avatar;
    std::uint8_t c, d;
    const char* keys;
    int selected;
    const char* last_key;
    std::uint8_t stored_c, stored_d;
  } cases[] = {
      // Down to item 2 (C flag 3) and flip it.
      {"ansi, Enter", false, 0x00, 0x00, "\x1b[B ", 2, "\r", 0x04, 0x01},
      // Up from item 1 wraps to item 14 (D flag 8); "6" flips it. The answer (C1) stays on.
      {"avatar, ESC", true, 0x81, 0x00, "\x1b[A6", 14, "\x1b", 0x81, 0x81},
      // Already set up: "2" twice to item 3 (C flag 4), cursor left flips it.
      {"ansi, set up before", false, 0x01, 0x01, "22\x1b[D", 3, "\x1b", 0x09, 0x01},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    doornode::Node node = MakeNode(RemoteCaller(c.c, c.d, c.avatar));
    doorproc::DoorProcess door(node.Door({"TAVRIN.CFG"}, doorproc::ConsoleMode::Pty));
    ASSERT_TRUE(door.SendToDoor(c.keys));

    std::string why;
    const bool same = doorscreens::WaitForSameScreens(
        door, c.avatar,
        [&](const screentest::Grid& g) {
          return doorscreens::Cells(g, 1, 4 + c.selected, 2) == "->";
        },
        &why);
    ASSERT_TRUE(same) << why;

    // The header as the caller sees it (the console shows the same): the title on row 1 and
    // the red bar of three 79-space writes, rows 1-2 and row 3 up to column 78.
    const screentest::Grid caller = doorscreens::CallerScreen(door.CallerOutput(), c.avatar);
    EXPECT_EQ(screentest::TextDump(caller, 1, 2),
              "config your Tavrin!!!\nPress ESC to Quit and use tha cursor keys to edit");
    for (int x = 1; x <= 80; ++x) {
      const auto red = [&](int y) { return (caller.At(x, y).attr & 0x70) == 0x40; };
      EXPECT_EQ(red(1), x <= 79) << "row 1 column " << x;
      EXPECT_TRUE(red(2)) << "row 2 column " << x;
      EXPECT_EQ(red(3), x <= 78) << "row 3 column " << x;
    }

    ASSERT_TRUE(door.SendToDoor(c.last_key));
    const doorproc::ExitStatus status = door.Wait();
    EXPECT_TRUE(status.Exited(0)) << status.Describe() << "\n" << door.Stderr();
    EXPECT_EQ(node.dir.ReadExitInfo(), node.BeforeWithFlags(c.stored_c, c.stored_d));
  }
}

// A caller who hangs up in the editor, with nobody at the console: the door ends on its own
// and nothing of the half-done edit is stored.
TEST(SetupDoorE2e, HangUpMidEditorWithoutConsole) {
  doornode::Node node = MakeNode(RemoteCaller(0x00, 0x00));
  doorproc::DoorProcess door(node.Door({"TAVRIN.CFG"}, doorproc::ConsoleMode::None));
  ASSERT_TRUE(door.SendToDoor(" 2"));  // flip item 1, move to item 2
  std::string why;
  ASSERT_TRUE(doorscreens::WaitForCallerScreen(
      door, false, [](const screentest::Grid& g) { return doorscreens::Cells(g, 1, 6, 2) == "->"; },
      &why))
      << why;
  door.CloseCaller();
  const doorproc::ExitStatus status = door.Wait();
  EXPECT_TRUE(status.Exited(0)) << status.Describe() << "\n" << door.Stderr();
  EXPECT_EQ(node.dir.ReadExitInfo(), node.before);
}

}  // namespace
