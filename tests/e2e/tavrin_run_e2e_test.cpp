// tavrin run under a stand-in BBS: the real tool hosting the real doors, the caller on a
// socketpair (or the sysop at a pty console for a local call), the options in a real store.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/e2e/door_screens.h"
#include "tests/e2e/tavrin_bbs.h"

namespace {

using tavrinbbs::Bbs;

// The stored callers as `tavrin options list` prints them.
std::string Listed(const Bbs& bbs) {
  const doorproc::RunResult listed = bbs.Tavrin({"options", "--store", bbs.Store(), "list"});
  EXPECT_TRUE(listed.status.Exited(0)) << listed.status.Describe() << listed.stderr_text;
  return listed.stdout_text;
}

// Node directories tavrin left in its TMPDIR.
int NodeDirectoriesLeft(const Bbs& bbs) {
  int left = 0;
  for (const auto& entry : std::filesystem::directory_iterator(bbs.dir.path())) {
    left += entry.path().filename().string().starts_with("tavrin-node-") ? 1 : 0;
  }
  return left;
}

// A caller typing `keys`, on the socket or at the sysop's console.
void Type(doorproc::DoorProcess& door, bool at_console, std::string_view keys) {
  ASSERT_TRUE(at_console ? door.WriteToConsole(keys) : door.SendToDoor(keys));
}

// After a run the BBS still has its caller's socket: both ways still carry bytes.
void ExpectSocketStillUsable(doorproc::DoorProcess& door) {
  if (door.door_end_fd() < 0) return;
  door.TakeCallerOutput();
  ASSERT_EQ(send(door.door_end_fd(), "ping", 4, MSG_NOSIGNAL), 4);
  EXPECT_TRUE(door.WaitForCallerOutput("ping"));
  ASSERT_TRUE(door.SendToDoor("pong"));
  const std::string got = tavrinbbs::ReadSome(door.door_end_fd(), 4);
  EXPECT_TRUE(got.ends_with("pong")) << got;
}

// The settings door stores the caller's edit, and the logon door for the same caller starts
// from it: with the options set up, Enter on " No! " ends it at once (a caller never set up
// would be taken into the editor instead).
TEST(TavrinRunE2e, SettingsDoorStoresAndLogonDoorSeesTheOptions) {
  const struct {
    const char* name;
    const char* drop_name;
    std::vector<std::string> lines;
    std::vector<std::string> args;
    doorproc::Caller caller;
    bool at_console;
    const char* listed;
  } cases[] = {
      {"DOOR32.SYS, the socket at descriptor 7",
       "door32.sys",
       tavrinbbs::Door32Lines({}),
       {},
       doorproc::Caller::kSocketOnly,
       false,
       "12\tAnn Caller\tC=02\tD=01\tanswer No!\tset up\titems on off off off off off off off off"
       " off off off off off\n"},
      {"DOOR.SYS, the caller on standard input and output",
       "DOOR.SYS",
       tavrinbbs::DoorSysLines({}),
       {"--link", "stdio"},
       doorproc::Caller::kStdio,
       false,
       "33\tBob Caller\tC=02\tD=01\tanswer No!\tset up\titems on off off off off off off off off"
       " off off off off off\n"},
      {"DOOR32.SYS, a local call at the sysop's console",
       "DOOR32.SYS",
       tavrinbbs::Door32Lines({.comm_type = 0, .handle = 0}),
       {},
       doorproc::Caller::kNone,
       true,
       "12\tAnn Caller\tC=02\tD=01\tanswer No!\tset up\titems on off off off off off off off off"
       " off off off off off\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bbs bbs;
    bbs.dir.MakeDir("node1");
    const std::string drop = bbs.dir.Path(std::string("node1/") + c.drop_name);
    bbs.dir.WriteText(std::string("node1/") + c.drop_name, tavrinbbs::DosText(c.lines));
    for (const char* door_program : {SETUPDOOR_PATH, LOGONDOOR_PATH}) {
      SCOPED_TRACE(door_program);
      doorproc::Options options = bbs.Run(drop, door_program, c.args);
      options.caller = c.caller;
      options.caller_fd = 7;
      options.keep_door_end = true;
      options.console = c.at_console ? doorproc::ConsoleMode::kPty : doorproc::ConsoleMode::kNone;
      doorproc::DoorProcess door(options);
      // The settings door: flip item 1, Enter. The logon door: Enter on the answer.
      const bool settings = std::string_view(door_program) == SETUPDOOR_PATH;
      Type(door, c.at_console, settings ? " \r" : "\r");
      const doorproc::ExitStatus status = door.Wait();
      EXPECT_TRUE(status.Exited(0)) << status.Describe() << "\n" << door.Stderr();
      EXPECT_EQ(Listed(bbs), c.listed);
      EXPECT_EQ(NodeDirectoriesLeft(bbs), 0);
      ExpectSocketStillUsable(door);
    }
  }
}

}  // namespace
