// The doors' own options, `--help` and `--version`, as the real programs answer them.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/bbs_fixture.h"
#include "tests/support/door_node.h"
#include "tests/support/door_process.h"

namespace {

namespace fs = std::filesystem;

struct Door {
  const char* name;
  const char* path;
};
const Door kDoors[] = {{"logondoor", LOGONDOOR_PATH}, {"setupdoor", SETUPDOOR_PATH}};

doorproc::RunResult RunIn(const bbs::BbsDir& dir, const Door& door, std::vector<std::string> args) {
  args.insert(args.begin(), door.path);
  return doorproc::Run(doornode::DoorIn(dir, std::move(args)));
}

std::vector<std::string> EntriesOf(const bbs::BbsDir& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir.path()))
    names.push_back(entry.path().filename());
  return names;
}

// Answered before start-up: in a directory without any RemoteAccess file (start-up would end
// with exit code 1 there) the door prints on standard output, ends with 0 and leaves nothing.
TEST(InfoOptions, AnsweredBeforeStartUpOnStandardOutput) {
  for (const Door& door : kDoors) {
    SCOPED_TRACE(door.name);
    bbs::BbsDir dir;
    const doorproc::RunResult version = RunIn(dir, door, {"--version"});
    EXPECT_TRUE(version.status.Exited(0)) << version.status.Describe() << version.stderr_text;
    EXPECT_EQ(version.stdout_text, std::string(door.name) + " " DOORS_VERSION "\n");

    const doorproc::RunResult help = RunIn(dir, door, {"--help"});
    EXPECT_TRUE(help.status.Exited(0)) << help.status.Describe() << help.stderr_text;
    EXPECT_TRUE(help.stdout_text.starts_with("Usage: " + std::string(door.name) + " OPTION-FILE\n"))
        << help.stdout_text;
    EXPECT_NE(help.stdout_text.find("tavrin.cfg(5)"), std::string::npos) << help.stdout_text;
    EXPECT_EQ(help.stderr_text, "");
    EXPECT_EQ(EntriesOf(dir), std::vector<std::string>{});
  }
}

// Regression: with standard output on a full device `--version` and `--help` ended with 0, as
// if the answer had been given. Now one line on standard error says why not, and the code is 1.
TEST(InfoOptions, ExitZeroWhereStandardOutputCouldNotBeWritten) {
  for (const Door& door : kDoors) {
    for (const char* option : {"--version", "--help"}) {
      SCOPED_TRACE(std::string(door.name) + " " + option);
      bbs::BbsDir dir;
      doorproc::Options options = doornode::DoorIn(dir, {door.path, option});
      options.stdout_path = "/dev/full";
      const doorproc::RunResult run = doorproc::Run(options);
      EXPECT_TRUE(run.status.Exited(1)) << run.status.Describe();
      EXPECT_EQ(run.stderr_text,
                std::string(door.name) + ": write error: No space left on device\n");
      EXPECT_EQ(EntriesOf(dir), std::vector<std::string>{});
    }
  }
}

// Every environment variable a door reads (getenv in the runtime and the platform), each a
// line of `--help` and an entry of the manual page's ENVIRONMENT.
TEST(InfoOptions, HelpAndManualPageNameEveryEnvironmentVariableTheDoorReads) {
  const struct {
    const char* help;  // how the help spells it
    const char* page;  // the manual page's entry
  } variables[] = {
      {"RA", ".B RA\n"},
      {"DOOR_COM<P>", ".BI DOOR_COM P\n"},
      {"DOOR_CHARSET", ".B DOOR_CHARSET\n"},
      {"DOOR_CONSOLE", ".B DOOR_CONSOLE\n"},
      {"TERM", ".B TERM\n"},
      {"TAVRIN_RUN_DIR", ".B TAVRIN_RUN_DIR\n"},
      {"XDG_RUNTIME_DIR", ".B XDG_RUNTIME_DIR\n"},
      {"TAVRIN_REPORT_FD", ".B TAVRIN_REPORT_FD\n"},
  };
  for (const Door& door : kDoors) {
    SCOPED_TRACE(door.name);
    bbs::BbsDir dir;
    const doorproc::RunResult help = RunIn(dir, door, {"--help"});
    ASSERT_TRUE(help.status.Exited(0)) << help.status.Describe() << help.stderr_text;
    std::ifstream in(fs::path(SOURCE_DIR) / "docs" / (std::string(door.name) + ".1"),
                     std::ios::binary);
    std::ostringstream page;
    page << in.rdbuf();
    const std::string text = page.str();
    const std::size_t begin = text.find(".SH ENVIRONMENT\n");
    ASSERT_NE(begin, std::string::npos);
    const std::string environment = text.substr(begin, text.find(".SH ", begin + 1) - begin);
    for (const auto& variable : variables) {
      EXPECT_NE(help.stdout_text.find("\n  " + std::string(variable.help) + " "), std::string::npos)
          << variable.help << " not in:\n"
          << help.stdout_text;
      EXPECT_NE(environment.find(std::string(".TP\n") + variable.page), std::string::npos)
          << variable.page;
    }
  }
}

// Only the one argument is an option: with more, or spelt as a path, it is the option file
// and the door starts as usual (and ends with 1 here, for want of CONFIG.RA).
TEST(InfoOptions, AnythingElseStartsTheDoor) {
  const std::vector<std::string> cases[] = {{"--help", "TAVRIN.CFG"}, {"./--help"}, {"-h"}};
  for (const Door& door : kDoors) {
    for (const std::vector<std::string>& args : cases) {
      SCOPED_TRACE(std::string(door.name) + " " + testing::PrintToString(args));
      bbs::BbsDir dir;
      const doorproc::RunResult run = RunIn(dir, door, args);
      EXPECT_TRUE(run.status.Exited(1)) << run.status.Describe() << run.stderr_text;
      EXPECT_EQ(run.stdout_text, "");
    }
  }
}

// A sysop's option file that happens to be called --help is still read as `./--help`.
TEST(InfoOptions, AnOptionFileNamedLikeAnOptionIsReachableAsAPath) {
  std::ifstream in(fs::path(SOURCE_DIR) / "examples" / "bbs" / "TAVRIN.CFG", std::ios::binary);
  std::ostringstream example;
  example << in.rdbuf();
  for (const Door& door : kDoors) {
    SCOPED_TRACE(door.name);
    bbs::BbsDir dir;
    dir.WriteStandardFiles();  // a local call; with no console the door ends at its key wait
    dir.WriteText("--help", example.str());
    dir.MakeDir("screens");
    const doorproc::RunResult missing = RunIn(dir, door, {"./--gone"});
    EXPECT_TRUE(missing.status.Exited(2)) << missing.status.Describe() << missing.stderr_text;
    EXPECT_NE(missing.stderr_text.find("./--gone"), std::string::npos) << missing.stderr_text;
    const doorproc::RunResult run = RunIn(dir, door, {"./--help"});
    EXPECT_TRUE(run.status.Exited(0)) << run.status.Describe() << run.stderr_text;
    EXPECT_EQ(run.stdout_text, "");
  }
}

// Every line a door writes on standard error begins with its program name, whatever wrote
// it: a start-up failure, a run-time I/O error, a console the door could not open.
TEST(ErrorLines, EveryLineOnStandardErrorBeginsWithTheProgramsName) {
  const struct {
    const char* what;
    bool standard_files;  // CONFIG.RA, EXITINFO.BBS and MODEM.RA there
    bool remote;          // a remote call, with no DOOR_COM1
    const char* console;  // DOOR_CONSOLE
    const char* option_file;
    int code;
  } cases[] = {
      {"no RemoteAccess files", false, false, "none", "TAVRIN.CFG", 1},
      {"no link for a remote call", true, true, "none", "TAVRIN.CFG", 1},
      {"the option file missing", true, false, "none", "gone/TAVRIN.CFG", 3},
      {"a console that is no terminal", true, false, "/dev/null", "gone/TAVRIN.CFG", 3},
  };
  for (const Door& door : kDoors) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(door.name) + ", " + c.what);
      bbs::BbsDir dir;
      if (c.standard_files) {
        bbs::ExitInfoOptions caller;
        if (c.remote) caller.baud_rate = 38400;
        dir.WriteStandardFiles(caller);
      }
      doorproc::Options options = doornode::DoorIn(dir, {door.path, c.option_file});
      options.env.emplace_back("DOOR_CONSOLE", c.console);
      const doorproc::RunResult run = doorproc::Run(options);
      EXPECT_TRUE(run.status.Exited(c.code)) << run.status.Describe() << run.stderr_text;
      ASSERT_FALSE(run.stderr_text.empty());
      EXPECT_TRUE(run.stderr_text.ends_with("\n")) << run.stderr_text;
      std::istringstream lines(run.stderr_text);
      for (std::string line; std::getline(lines, line);) {
        EXPECT_TRUE(line.starts_with(std::string(door.name) + ": ")) << line;
      }
    }
  }
}

}  // namespace
