// The example BBS's tools as a new user meets them: make_example_bbs, which writes the example
// directory, and scripts/run-example, which runs the logon door on a copy of it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "examples/example_bbs.h"
#include "tests/support/bbs_fixture.h"
#include "tests/support/door_process.h"

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kColumns = 80;

std::vector<std::string> EntriesOf(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
  return names;
}

// The lines of `text` wider than the terminal's 80 columns (a CR before the LF not counted).
std::vector<std::string> WideLines(std::string_view text) {
  std::vector<std::string> wide;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.size() > kColumns) wide.emplace_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return wide;
}

doorproc::RunResult MakeExampleBbs(const bbs::BbsDir& cwd, std::vector<std::string> args) {
  doorproc::Options options;
  options.argv = {MAKE_EXAMPLE_BBS_PATH};
  options.argv.insert(options.argv.end(), args.begin(), args.end());
  options.cwd = cwd.path();
  return doorproc::Run(options);
}

// Anything but one directory is refused and makes nothing: above all an option it does not
// know, which would otherwise become a directory of that name.
TEST(MakeExampleBbs, RefusesWhatItDoesNotKnowAndMakesNothing) {
  const struct {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"--frobnicate"}, "make_example_bbs: unknown option '--frobnicate'\n"},
      {{"-h"}, "make_example_bbs: unknown option '-h'\n"},
      {{"--help", "bbs"}, "make_example_bbs: one directory only\n"},
      {{"one", "two"}, "make_example_bbs: one directory only\n"},
      {{}, "make_example_bbs: no directory given\n"},
      {{""}, "make_example_bbs: an empty directory name\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    bbs::BbsDir cwd;
    const doorproc::RunResult run = MakeExampleBbs(cwd, c.args);
    EXPECT_TRUE(run.status.Exited(2)) << run.status.Describe();
    EXPECT_EQ(run.stderr_text, std::string(c.message) + "Try 'make_example_bbs --help'.\n");
    EXPECT_EQ(run.stdout_text, "");
    EXPECT_EQ(EntriesOf(cwd.path()), std::vector<std::string>{});
  }
}

TEST(MakeExampleBbs, HelpGoesToStandardOutput) {
  bbs::BbsDir cwd;
  const doorproc::RunResult run = MakeExampleBbs(cwd, {"--help"});
  EXPECT_TRUE(run.status.Exited(0)) << run.status.Describe() << run.stderr_text;
  EXPECT_TRUE(run.stdout_text.starts_with("Usage: make_example_bbs DIR\n")) << run.stdout_text;
  EXPECT_EQ(WideLines(run.stdout_text), std::vector<std::string>{});
  EXPECT_EQ(run.stderr_text, "");
  EXPECT_EQ(EntriesOf(cwd.path()), std::vector<std::string>{});
}

// A directory named like an option is still reachable as a path; what is written there is
// the example's every file.
TEST(MakeExampleBbs, WritesTheExampleUnderADirectoryGivenAsAPath) {
  bbs::BbsDir cwd;
  const doorproc::RunResult run = MakeExampleBbs(cwd, {"./--help/bbs"});
  EXPECT_TRUE(run.status.Exited(0)) << run.status.Describe() << run.stderr_text;
  EXPECT_EQ(run.stdout_text + run.stderr_text, "");
  for (const example_bbs::File& file : example_bbs::Files()) {
    SCOPED_TRACE(file.path);
    const bbs::Bytes written = cwd.ReadFile("--help/bbs/" + file.path);
    EXPECT_EQ(std::string(written.begin(), written.end()), file.bytes);
  }
}

TEST(MakeExampleBbs, ADirectoryItCannotMakeEndsWithOne) {
  bbs::BbsDir cwd;
  cwd.WriteText("file", "");
  const doorproc::RunResult run = MakeExampleBbs(cwd, {"file/bbs"});
  EXPECT_TRUE(run.status.Exited(1)) << run.status.Describe();
  EXPECT_TRUE(run.stderr_text.starts_with("make_example_bbs: cannot make ")) << run.stderr_text;
}

// scripts/run-example with a logondoor of the build: what it prints around the door's run.
doorproc::Options RunExample() {
  doorproc::Options options;
  options.argv = {"/bin/bash", std::string(SOURCE_DIR) + "/scripts/run-example"};
  options.env = {{"TAVRIN_LOGONDOOR", LOGONDOOR_PATH}, {"TERM", "xterm"}};
  return options;
}

TEST(RunExample, WithoutATerminalPrintsNothingWiderThan80Columns) {
  const doorproc::RunResult run = doorproc::Run(RunExample());
  EXPECT_TRUE(run.status.Exited(0)) << run.status.Describe() << run.stderr_text;
  EXPECT_NE(run.stdout_text.find("logondoor ended with exit code 0."), std::string::npos)
      << run.stdout_text;
  EXPECT_EQ(WideLines(run.stdout_text), std::vector<std::string>{});
  EXPECT_EQ(WideLines(run.stderr_text), std::vector<std::string>{});
}

// In a terminal it explains the keys, runs the door on it (Enter confirms " No! ", ESC leaves
// the option editor), then tells what changed: nothing of that wider than 80 columns, also
// with the note for a terminal too small for the door's screen.
TEST(RunExample, InATerminalPrintsNothingWiderThan80ColumnsAroundTheDoor) {
  for (const char* columns : {"80", "60"}) {
    SCOPED_TRACE(std::string("COLUMNS=") + columns);
    doorproc::Options options = RunExample();
    options.env.emplace_back("COLUMNS", columns);
    options.env.emplace_back("LINES", "25");
    options.caller = doorproc::Caller::Pty;  // the terminal, as stdin, stdout and stderr
    options.pty_link = "";                   // a local call: no link
    options.console = doorproc::ConsoleMode::Inherit;
    doorproc::DoorProcess script(options);
    ASSERT_TRUE(script.WaitForCallerOutput("Press Enter to start. ")) << script.CallerOutput();
    const std::string before = script.TakeCallerOutput();
    EXPECT_EQ(before.find("cut off") != std::string::npos, std::string_view(columns) == "60")
        << before;
    ASSERT_TRUE(script.SendToDoor("\n"));
    ASSERT_TRUE(script.WaitForCallerOutput("No!")) << script.CallerOutput();
    ASSERT_TRUE(script.SendToDoor("\r"));
    ASSERT_TRUE(script.WaitForCallerOutput("First Time here?")) << script.CallerOutput();
    ASSERT_TRUE(script.SendToDoor("\x1b"));
    const doorproc::ExitStatus status = script.Wait();
    EXPECT_TRUE(status.Exited(0)) << status.Describe();
    ASSERT_TRUE(script.WaitForCallerClosed());  // the script's last lines have come through
    const std::string output = script.CallerOutput();
    const std::size_t after = output.find("logondoor ended with exit code 0.");
    ASSERT_NE(after, std::string::npos) << output;
    const std::size_t set_up = output.find("Options set up (D1)", after);
    ASSERT_NE(set_up, std::string::npos) << output;
    EXPECT_EQ(output.substr(set_up, output.find('\n', set_up) - set_up),
              "Options set up (D1)                          no -> yes");
    EXPECT_EQ(WideLines(before), std::vector<std::string>{});
    EXPECT_EQ(WideLines(std::string_view(output).substr(after)), std::vector<std::string>{});
  }
}

}  // namespace
