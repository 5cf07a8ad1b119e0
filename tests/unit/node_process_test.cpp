// The door's process under tavrin: its program found, its environment made, and its end
// waited for, with its exit code (or 128 + the signal that ended it) and the termination
// signals sent to tavrin passed on to it. RunDoorProcess leaves those signals blocked, as
// tavrin's own end wants, so each run here is in a child of the test.
#include "tavrin/node_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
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

// Regression: SIGQUIT, SIGUSR1, SIGALRM and the other signals that end a process but were not
// SIGTERM, SIGINT or SIGHUP ended tavrin and left the door running. Each now goes on to the
// door as those do.
TEST(NodeProcess, EveryTerminatingSignalGoesOnToTheDoor) {
  for (const int s : {SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU, SIGXFSZ,
                      SIGPWR, SIGIO, SIGRTMIN, SIGRTMAX}) {
    SCOPED_TRACE(strsignal(s));
    EXPECT_EQ(RunInChild(Shell("kill -" + std::to_string(s) + " $PPID; exec sleep 20")), 128 + s);
  }
}

// Regression: a door whose tavrin was killed (SIGKILL, which cannot be passed on) ran on for
// ever. It now gets SIGHUP, the caller's line gone, when its tavrin ends before it. The test is
// the orphaned door's subreaper, so that it sees how the door ended.
TEST(NodeProcess, ADoorWhoseTavrinIsKilledGetsAHangUp) {
  bbs::BbsDir dir;
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  const pid_t host = fork();
  if (host == 0) {
    std::string error;
    _exit(tavrin::RunDoorProcess(
              Shell("echo $$ > pid.tmp; mv pid.tmp pid; exec sleep 30", dir.path()), error) &
          0xFF);
  }
  pid_t door = 0;
  for (int i = 0; i < 2000 && door == 0; ++i) {
    const bbs::Bytes pid = dir.ReadFile("pid");
    door = pid.empty() ? 0 : std::stoi(std::string(pid.begin(), pid.end()));
    if (door == 0) usleep(10000);
  }
  ASSERT_GT(door, 0);
  kill(host, SIGKILL);
  int status = 0;
  ASSERT_EQ(waitpid(host, &status, 0), host);
  ASSERT_EQ(waitpid(door, &status, 0), door);
  prctl(PR_SET_CHILD_SUBREAPER, 0);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGHUP) << status;
}

// The signal mask and ignored set of the door started under a tavrin that was started with
// `blocked` blocked and SIGPIPE ignored, as /proc shows them ("SigBlk:\t...\nSigIgn:\t...").
std::string DoorsSignals(const std::vector<int>& blocked) {
  bbs::BbsDir dir;
  const pid_t host = fork();
  if (host == 0) {
    sigset_t mask;
    sigemptyset(&mask);
    for (const int s : blocked) sigaddset(&mask, s);
    sigprocmask(SIG_SETMASK, &mask, nullptr);
    signal(SIGPIPE, SIG_IGN);
    std::string error;
    _exit(tavrin::RunDoorProcess(
              Shell("exec grep -E '^Sig(Blk|Ign)' /proc/self/status > out", dir.path()), error) &
          0xFF);
  }
  int status = 0;
  waitpid(host, &status, 0);
  const bbs::Bytes out = dir.ReadFile("out");
  return std::string(out.begin(), out.end());
}

// One signal's bit in a /proc mask line's hex value.
bool InMask(const std::string& status, const std::string& field, int s) {
  const std::size_t at = status.find(field + ":\t");
  if (at == std::string::npos) return false;
  const unsigned long long mask = std::stoull(status.substr(at + field.size() + 2), nullptr, 16);
  return (mask >> (s - 1)) & 1;
}

// Regression: tavrin started with SIGTERM, SIGINT and SIGHUP blocked (some daemons start their
// children so) handed the door the same mask, and the door ran on after the SIGTERM passed on
// to it. The door now starts with every signal it is sent unblocked, and SIGPIPE, which tavrin
// ignores for itself, at its default; what else its starter blocked stays blocked.
TEST(NodeProcess, ADoorThatCannotBeStoppedFromAMaskTavrinWasGiven) {
  const std::string door = DoorsSignals({SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGUSR1, SIGWINCH});
  ASSERT_NE(door.find("SigBlk"), std::string::npos) << door;
  for (const int s : {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGUSR1}) {
    EXPECT_FALSE(InMask(door, "SigBlk", s)) << strsignal(s) << "\n" << door;
  }
  EXPECT_TRUE(InMask(door, "SigBlk", SIGWINCH)) << door;
  EXPECT_FALSE(InMask(door, "SigIgn", SIGPIPE)) << door;
}

// Whether `fd` is open on /dev/null.
bool OnDevNull(int fd) {
  struct stat file {
  }, null{};
  return fstat(fd, &file) == 0 && stat("/dev/null", &null) == 0 && S_ISCHR(file.st_mode) &&
         file.st_rdev == null.st_rdev;
}

// Once the door has the caller's line, tavrin holds none of it: standard input, output and
// error that were on it are on /dev/null, other copies closed, descriptors of anything else
// kept; the line itself is not shut down (the BBS's own copy still carries bytes both ways).
TEST(NodeProcess, TavrinLetsGoOfEveryDescriptorOfTheCallersLine) {
  for (const bool stdio : {true, false}) {
    SCOPED_TRACE(stdio ? "stdio" : "fd:7");
    int line[2], other[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, line), 0);
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, other), 0);
    const pid_t child = fork();
    if (child == 0) {
      // The BBS's descriptors: the line on 0, 1 and 2 (stdio) or on 7 and 8, another socket on
      // 10; the line's first end stays with the test.
      // Out of the way of the descriptors they go to first.
      const int line_end = fcntl(line[1], F_DUPFD, 30);
      const int other_end = fcntl(other[1], F_DUPFD, 30);
      for (const int fd : {line[0], line[1], other[0], other[1]}) close(fd);
      for (const int fd : stdio ? std::vector<int>{0, 1, 2} : std::vector<int>{7, 8}) {
        dup2(line_end, fd);
      }
      dup2(other_end, 10);
      close(line_end);
      close(other_end);
      tavrin::LetGoOfCallersLine(stdio ? platform::LinkAddress::OnStdio()
                                       : platform::LinkAddress::OnDescriptor(7));
      int wrong = 0;
      if (stdio) {
        for (const int fd : {0, 1, 2}) wrong |= OnDevNull(fd) ? 0 : 1 << fd;
      } else {
        for (const int fd : {7, 8}) wrong |= fcntl(fd, F_GETFD) < 0 ? 0 : 1 << fd;
      }
      wrong |= fcntl(10, F_GETFD) >= 0 ? 0 : 1 << 10;
      _exit(wrong == 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    char byte = 0;
    EXPECT_EQ(write(line[0], "a", 1), 1);
    EXPECT_EQ(read(line[1], &byte, 1), 1);
    EXPECT_EQ(write(line[1], "b", 1), 1);
    EXPECT_EQ(read(line[0], &byte, 1), 1);
    EXPECT_EQ(byte, 'b');
    for (const int fd : {line[0], line[1], other[0], other[1]}) close(fd);
  }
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
  // A relative entry is taken from the working directory, and the door's path made absolute
  // there: the door starts in another directory.
  setenv("PATH", std::filesystem::relative(dir.path()).c_str(), 1);
  EXPECT_EQ(tavrin::FindDoorProgram("door", error), dir.path() + "/door");
  EXPECT_EQ(tavrin::FindDoorProgram("nodoor", error), "");
  EXPECT_TRUE(error.starts_with("nodoor: no such door beside tavrin")) << error;
  EXPECT_TRUE(error.ends_with(" or on PATH")) << error;
  setenv("PATH", saved.c_str(), 1);
}

}  // namespace
