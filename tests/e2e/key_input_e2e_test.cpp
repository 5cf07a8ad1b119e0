// Key input through the real test door, the caller on a socket: a cursor key arriving as one
// burst of bytes is one key. The door echoes every key read as "[HH R]" (key in hex, KeyReason)
// until 'q'. The sysop's keys on the console are in console_e2e_test.cpp, the caller hanging up
// in link_e2e_test.cpp.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/bbs_fixture.h"
#include "tests/support/door_node.h"
#include "tests/support/door_process.h"

namespace {

TEST(KeyInputE2e, RemoteCursorKeyInOneBurst) {
  bbs::BbsDir dir;
  doorproc::Options options = doornode::RemoteCallIn(dir, {TEST_DOOR_PATH, "echo"});
  options.caller = doorproc::Caller::Fd;
  doorproc::DoorProcess door(options);
  ASSERT_TRUE(door.SendToDoor("\x1b[A"));
  EXPECT_TRUE(door.WaitForCallerOutput("[00 0][48 0]")) << door.CallerOutput() << door.Stderr();
  ASSERT_TRUE(door.SendToDoor("q"));
  const doorproc::ExitStatus status = door.Wait();
  EXPECT_TRUE(status.Exited(0)) << status.Describe() << door.Stderr();
}

}  // namespace
