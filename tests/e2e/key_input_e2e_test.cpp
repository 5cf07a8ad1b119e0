// Key input through the real test door: the sysop's console on a pseudo-terminal, the caller
// on a socket. The door echoes every key read as "[HH R]" (key in hex, KeyReason) until 'q'.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <string>
#include <thread>

#include "tests/support/bbs_fixture.h"
#include "tests/support/door_process.h"
#include "tests/support/door_screens.h"
#include "tests/support/vterm_screen.h"

namespace {

ino_t Inode(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

doorproc::Options EchoDoor(const bbs::BbsDir& dir, doorproc::ConsoleMode console) {
  doorproc::Options options;
  options.argv = {TEST_DOOR_PATH, "echo"};
  options.cwd = dir.path();
  options.env = dir.Environment();
  options.caller = doorproc::Caller::Fd;
  options.console = console;
  return options;
}

class KeyInputE2e : public testing::Test {
 protected:
  KeyInputE2e() {
    bbs::ExitInfoOptions caller;
    caller.baud_rate = 38400;
    dir.WriteStandardFiles(caller);
  }

  bbs::BbsDir dir;
};

TEST_F(KeyInputE2e, RemoteCursorKeyInOneBurst) {
  doorproc::DoorProcess door(EchoDoor(dir, doorproc::ConsoleMode::None));
  ASSERT_TRUE(door.SendToDoor("\x1b[A"));
  EXPECT_TRUE(door.WaitForCallerOutput("[00 0][48 0]")) << door.CallerOutput() << door.Stderr();
  ASSERT_TRUE(door.SendToDoor("q"));
  const doorproc::ExitStatus status = door.Wait();
  EXPECT_TRUE(status.Exited(0)) << status.Describe() << door.Stderr();
}

TEST_F(KeyInputE2e, LocalAltHDropsTheCallersConnection) {
  doorproc::DoorProcess door(EchoDoor(dir, doorproc::ConsoleMode::Pty));
  // A key from the caller first: the door is then waiting for keys on both sides.
  ASSERT_TRUE(door.SendToDoor("a"));
  ASSERT_TRUE(door.WaitForCallerOutput("[61 0]")) << door.Stderr();
  door.TakeCallerOutput();

  ASSERT_TRUE(door.WriteToConsole("\x1bh"));  // Alt-H
  EXPECT_TRUE(door.WaitForCallerClosed()) << door.Stderr();
  EXPECT_EQ(door.CallerOutput().find("[FF 6]"), std::string::npos)
      << "the hang-up comes before the door answers the read";
  screentest::VtermScreen sysop;
  EXPECT_TRUE(doorscreens::WaitForConsoleRow(door, sysop, 1, "[61 0][FF 6]"))
      << sysop.Snapshot().RowText(1);

  // The sysop's keys still reach the door, and end it.
  ASSERT_TRUE(door.WriteToConsole("q"));
  const doorproc::ExitStatus status = door.Wait();
  EXPECT_TRUE(status.Exited(0)) << status.Describe() << door.Stderr();
}

TEST_F(KeyInputE2e, HeadlessDoorEndsWhenTheCallerHangsUp) {
  const ino_t inode_before = Inode(dir.Path("EXITINFO.BBS"));
  doorproc::DoorProcess door(EchoDoor(dir, doorproc::ConsoleMode::None));
  ASSERT_TRUE(door.SendToDoor("a"));
  ASSERT_TRUE(door.WaitForCallerOutput("[61 0]")) << door.Stderr();

  door.CloseCaller();
  const doorproc::ExitStatus status = door.Wait();
  EXPECT_TRUE(status.Exited(0)) << status.Describe() << door.Stderr();
  EXPECT_NE(Inode(dir.Path("EXITINFO.BBS")), inode_before)
      << "the end went through the exit procedure, which writes EXITINFO.BBS anew";
}

}  // namespace
