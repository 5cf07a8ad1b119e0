// The program run after a call: its input given whole, its output read and bounded, its end
// told, its time bounded (SIGTERM, then SIGKILL to its process group), and one that cannot
// start told so.
#include "tavrin/after_program.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <sstream>
#include <string>

#include "tests/support/bbs_fixture.h"

namespace {

using namespace std::chrono_literals;
using tavrin::AfterLaunch;
using tavrin::AfterOutcome;

// A shell script `body` as the program, in `dir`.
AfterLaunch Script(bbs::BbsDir& dir, const std::string& body) {
  dir.WriteText("program", "#!/bin/sh\n" + body + "\n");
  dir.Chmod("program", 0755);
  AfterLaunch launch;
  launch.program = dir.Path("program");
  launch.environment = {"PATH=/usr/bin:/bin", "TAVRIN_NODE=4"};
  launch.timeout = 10s;
  launch.grace = 10s;
  return launch;
}

TEST(RunAfterProgram, GetsItsInputWholeAndItsOutputBecomesLines) {
  bbs::BbsDir dir;
  AfterLaunch launch = Script(dir, "cat\necho \"node $TAVRIN_NODE\" >&2\nprintf 'no newline\\r'");
  launch.input = "{\"node\": 4}\n";
  const AfterOutcome outcome = tavrin::RunAfterProgram(launch);
  EXPECT_EQ(outcome.error, "");
  EXPECT_EQ(outcome.exit_code, 0);
  EXPECT_FALSE(outcome.signal);
  EXPECT_FALSE(outcome.timed_out);
  EXPECT_FALSE(outcome.Failed());
  EXPECT_EQ(outcome.output, (std::vector<std::string>{"{\"node\": 4}", "node 4", "no newline"}));
  EXPECT_EQ(outcome.dropped_bytes, 0u);
}

TEST(RunAfterProgram, KeepsTheFirstLinesOfItsOutputEachCut) {
  bbs::BbsDir dir;
  // 30 lines; the first one of 300 characters.
  const AfterOutcome outcome = tavrin::RunAfterProgram(Script(
      dir, "printf '%300s\\n' x | tr ' ' y\nfor i in $(seq 2 30); do echo \"line $i\"; done"));
  ASSERT_EQ(outcome.output.size(), tavrin::kMostAfterOutputLines);
  EXPECT_EQ(outcome.output[0], std::string(tavrin::kMostQuotedBytes + 1, 'y'));
  EXPECT_EQ(outcome.output[19], "line 20");
  std::size_t dropped = 300 - (tavrin::kMostQuotedBytes + 1);  // its newline ends the line
  for (int i = 21; i <= 30; ++i) dropped += ("line " + std::to_string(i) + "\n").size();
  EXPECT_EQ(outcome.dropped_bytes, dropped);
}

TEST(RunAfterProgram, TellsHowItEnded) {
  const struct {
    const char* name;
    std::string body;  // empty: no program at that path
    bool executable;
    std::optional<int> exit_code, signal;
    const char* error;
  } cases[] = {
      {"exit 5", "exit 5", true, 5, std::nullopt, ""},
      {"a signal", "kill -USR2 $$", true, std::nullopt, SIGUSR2, ""},
      {"not there", "", true, std::nullopt, std::nullopt,
       "cannot run it: No such file or directory"},
      {"not executable", "exit 0", false, std::nullopt, std::nullopt,
       "cannot run it: Permission denied"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bbs::BbsDir dir;
    AfterLaunch launch = Script(dir, c.body);
    if (c.body.empty()) launch.program = dir.Path("missing");
    if (!c.executable) dir.Chmod("program", 0644);
    const AfterOutcome outcome = tavrin::RunAfterProgram(launch);
    EXPECT_EQ(outcome.exit_code, c.exit_code);
    EXPECT_EQ(outcome.signal, c.signal);
    EXPECT_EQ(outcome.error, c.error);
    EXPECT_FALSE(outcome.timed_out);
    EXPECT_TRUE(outcome.Failed());
  }
}

// Its time up, it is sent SIGTERM; one that ignores it gets SIGKILL after the grace, and so
// does every process of its group.
TEST(RunAfterProgram, OneOutOfTimeIsEndedWithItsProcessGroup) {
  const struct {
    const char* name;
    const char* body;
    int signal;
  } cases[] = {
      {"one that takes SIGTERM", "echo started\nexec sleep 60", SIGTERM},
      {"one that ignores SIGTERM", "trap '' TERM\necho started\nsleep 60\nsleep 60", SIGKILL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bbs::BbsDir dir;
    AfterLaunch launch = Script(dir, c.body);
    launch.timeout = 200ms;
    launch.grace = 200ms;
    const AfterOutcome outcome = tavrin::RunAfterProgram(launch);
    EXPECT_TRUE(outcome.timed_out);
    EXPECT_EQ(outcome.signal, c.signal);
    EXPECT_FALSE(outcome.exit_code);
    EXPECT_TRUE(outcome.Failed());
    EXPECT_EQ(outcome.output, std::vector<std::string>{"started"});
  }
}

// A program that leaves a process behind holding its output is not waited for beyond its own
// end.
TEST(RunAfterProgram, ItsEndIsTheEndEvenWithAChildHoldingItsOutput) {
  bbs::BbsDir dir;
  AfterLaunch launch = Script(dir, "sleep 60 &\necho $!\necho done");
  launch.timeout = 20s;
  const AfterOutcome outcome = tavrin::RunAfterProgram(launch);
  EXPECT_FALSE(outcome.timed_out);
  EXPECT_EQ(outcome.exit_code, 0);
  ASSERT_EQ(outcome.output.size(), 2u);
  EXPECT_EQ(outcome.output[1], "done");
  kill(std::stoi(outcome.output[0]), SIGKILL);
}

}  // namespace
