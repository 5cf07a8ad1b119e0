// The door's process under tavrin: its program found, its environment made, and its end
// waited for, with its exit code (or 128 + the signal that ended it) and the termination
// signals sent to tavrin passed on to it. RunDoorProcess leaves those signals blocked, as
// tavrin's own end wants, so each run here is in a child of the test.
#include "tavrin/node_process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/bbs_fixture.h"

namespace {

using tavrin::DoorLaunch;

// RunDoorProcess(launch) in a child of the test; its result, or -2 when the child itself did
// not end normally. -1 results come back as 255.
int RunInChild(const DoorLaunch& launch) {
  const pid_t child = fork();
  if (child == 0) {
    std::string error;
    _exit(tavrin::RunDoorProcess(launch, error) & 0xFF);
  }
  int status = 0;
  if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -2;
  return WEXITSTATUS(status);
}

DoorLaunch Shell(const std::string& script, const std::string& directory = "/") {
  DoorLaunch launch;
  launch.program = "/bin/sh";
  launch.argv = {"sh", "-c", script};
  launch.directory = directory;
  launch.environment = {"PATH=/usr/bin:/bin"};
  return launch;
}

TEST(NodeProcess, TheExitCodeIsTheDoorsOr128AndItsSignal) {
  EXPECT_EQ(RunInChild(Shell("exit 0")), 0);
  EXPECT_EQ(RunInChild(Shell("exit 7")), 7);
  EXPECT_EQ(RunInChild(Shell("kill -KILL $$")), 128 + SIGKILL);
  // SIGTERM to tavrin goes on to the door, whose end is then waited for as any other.
  EXPECT_EQ(RunInChild(Shell("kill -TERM $PPID; exec sleep 20")), 128 + SIGTERM);
  EXPECT_EQ(RunInChild(Shell("kill -HUP $PPID; exec sleep 20")), 128 + SIGHUP);
}

TEST(NodeProcess, TheDoorRunsInItsDirectoryWithItsEnvironmentAndArguments) {
  bbs::BbsDir dir;
  DoorLaunch launch = Shell("pwd > out; echo \"$RA|$UNSET|$0|$1\" >> out", dir.path());
  launch.argv = {"sh", "-c", launch.argv[2], "the-door", "TAVRIN.CFG"};
  launch.environment = {"RA=/bbs/node1", "PATH=/usr/bin:/bin"};
  setenv("UNSET", "tavrin's own", 1);
  EXPECT_EQ(RunInChild(launch), 0);
  unsetenv("UNSET");
  const bbs::Bytes out = dir.ReadFile("out");
  EXPECT_EQ(std::string(out.begin(), out.end()),
            dir.path() + "\n/bbs/node1||the-door|TAVRIN.CFG\n");
}

TEST(NodeProcess, ADoorThatCannotStartIsAnError) {
  DoorLaunch missing = Shell("exit 0");
  missing.program = "/nonexistent/door";
  std::string error;
  const pid_t child = fork();
  if (child == 0) _exit(tavrin::RunDoorProcess(missing, error) == -1 && !error.empty() ? 0 : 1);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(RunInChild(Shell("exit 0", "/nonexistent/directory")), 255);
}

TEST(NodeProcess, TheEnvironmentIsTavrinsWithSomeSetAndSomeUnset) {
  setenv("TAVRIN_TEST_KEEP", "kept", 1);
  setenv("TAVRIN_TEST_SET", "old", 1);
  setenv("TAVRIN_TEST_GONE", "gone", 1);
  const std::vector<std::string> env = tavrin::EnvironmentWith(
      {"TAVRIN_TEST_SET=new", "TAVRIN_TEST_ADDED=added"}, {"TAVRIN_TEST_GONE"});
  unsetenv("TAVRIN_TEST_KEEP");
  unsetenv("TAVRIN_TEST_SET");
  unsetenv("TAVRIN_TEST_GONE");
  const auto count = [&env](const std::string& entry) {
    return std::count(env.begin(), env.end(), entry);
  };
  EXPECT_EQ(count("TAVRIN_TEST_KEEP=kept"), 1);
  EXPECT_EQ(count("TAVRIN_TEST_SET=new"), 1);
  EXPECT_EQ(count("TAVRIN_TEST_SET=old"), 0);
  EXPECT_EQ(count("TAVRIN_TEST_ADDED=added"), 1);
  for (const std::string& entry : env) EXPECT_FALSE(entry.starts_with("TAVRIN_TEST_GONE="));
}

TEST(NodeProcess, ADoorIsAPathAProgramBesideTavrinOrOnPath) {
  bbs::BbsDir dir;
  dir.WriteText("door", "#!/bin/sh\n");
  dir.Chmod("door", 0755);
  dir.WriteText("not-executable", "#!/bin/sh\n");
  dir.Chmod("not-executable", 0644);
  std::string error;
  EXPECT_EQ(tavrin::FindDoorProgram(dir.Path("door"), error), dir.Path("door"));
  EXPECT_EQ(tavrin::FindDoorProgram(dir.Path("not-executable"), error), "");
  EXPECT_EQ(error, dir.Path("not-executable") + ": not an executable file");
  EXPECT_EQ(tavrin::FindDoorProgram(dir.Path("."), error), "") << "a directory";

  const char* old_path = getenv("PATH");
  const std::string saved = old_path != nullptr ? old_path : "";
  setenv("PATH", ("/nonexistent:" + dir.path()).c_str(), 1);
  EXPECT_EQ(tavrin::FindDoorProgram("door", error), dir.path() + "/door");
  EXPECT_EQ(tavrin::FindDoorProgram("nodoor", error), "");
  EXPECT_TRUE(error.starts_with("nodoor: no such door beside tavrin")) << error;
  EXPECT_TRUE(error.ends_with(" or on PATH")) << error;
  setenv("PATH", saved.c_str(), 1);
}

}  // namespace
