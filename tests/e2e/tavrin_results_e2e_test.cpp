// What a call under `tavrin run` leaves for the sysop and the BBS besides the store: the call
// log (--log, TAVRIN_LOG) and the sysop's program run after each call (--after, TAVRIN_AFTER),
// under the stand-in BBS with the real doors.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/e2e/tavrin_bbs.h"
#include "tests/support/call_log_lines.h"
#include "tests/support/wait_until.h"

namespace {

using calllog::Line;
using tavrinbbs::Bbs;
using Fields = std::vector<std::pair<std::string, std::string>>;

constexpr const char* kLog = "calls.log";
constexpr const char* kCtrlPgUp = "\x1b[5;5~";

std::string Text(const bbs::Bytes& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

std::vector<Line> LogLines(const Bbs& bbs) {
  return calllog::ParseAll(Text(bbs.dir.ReadFile(kLog)));
}

// Every line parsed whole.
testing::AssertionResult AllWhole(const std::vector<Line>& lines) {
  for (const Line& line : lines) {
    if (line.event == "(unparsed)" || line.event == "(torn)") {
      return testing::AssertionFailure() << line.event << " line: " << line.time;
    }
  }
  return testing::AssertionSuccess();
}

// `line` holds each of `expected`.
testing::AssertionResult Holds(const Line& line, const Fields& expected) {
  for (const auto& [key, value] : expected) {
    if (line.Get(key) != value) {
      return testing::AssertionFailure()
             << line.event << " line: " << key << " is " << line.Get(key) << ", not " << value;
    }
  }
  return testing::AssertionSuccess();
}

// The value of "key" in the one-line JSON object tavrin writes ("key": value), as written.
std::string JsonMember(const std::string& json, const std::string& key) {
  const std::string mark = "\"" + key + "\": ";
  const std::size_t at = json.find(mark);
  if (at == std::string::npos) return "(missing)";
  const std::size_t start = at + mark.size();
  std::size_t end = start;
  bool in_string = false;
  int depth = 0;
  for (; end < json.size(); ++end) {
    const char ch = json[end];
    if (in_string) {
      if (ch == '\\') {
        ++end;
      } else if (ch == '"') {
        in_string = false;
      }
    } else if (ch == '"') {
      in_string = true;
    } else if (ch == '[') {
      ++depth;
    } else if (ch == ']') {
      --depth;
    } else if ((ch == ',' || ch == '}') && depth == 0) {
      break;
    }
  }
  return json.substr(start, end - start);
}

// A program for after the call that keeps what it was given, by node: its environment in
// env.NODE and its standard input in json.NODE.
std::string RecordingProgram(Bbs& bbs) {
  const std::string dir = bbs.dir.path();
  return bbs.ScriptDoor("after", "env > '" + dir + "/env.'\"$TAVRIN_NODE\"\ncat > '" + dir +
                                     "/json.'\"$TAVRIN_NODE\"");
}

// Whether process `pid` is gone (a zombie nobody reaped yet counts as gone).
bool Gone(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  const std::size_t paren = line.rfind(')');
  return paren != std::string::npos && paren + 2 < line.size() && line[paren + 2] == 'Z';
}

// Two callers on two nodes at once: each call's lines and its program carry its own node.
TEST(TavrinResultsE2e, TwoNodesAtOnceEachShowTheirNode) {
  Bbs bbs;
  const std::string after = RecordingProgram(bbs);
  const struct {
    const char* node;
    const char* number;
    const char* name;
  } callers[] = {{"1", "12", "Ann Caller"}, {"2", "34", "Bob Caller"}};
  std::vector<std::unique_ptr<doorproc::DoorProcess>> doors;
  for (const auto& c : callers) {
    const std::string dir = std::string("node") + c.node;
    bbs.dir.MakeDir(dir);
    bbs.dir.WriteText(dir + "/door32.sys",
                      tavrinbbs::DosText(tavrinbbs::Door32Lines(
                          {.number = c.number, .name = c.name, .node = c.node})));
    doorproc::Options options =
        bbs.Run(bbs.dir.Path(dir), SETUPDOOR_PATH, {"--log", bbs.dir.Path(kLog)});
    options.env.emplace_back("TAVRIN_AFTER", after);
    options.caller = doorproc::Caller::SocketOnly;
    options.caller_fd = 7;
    doors.push_back(std::make_unique<doorproc::DoorProcess>(options));
  }
  // Both callers are in the editor at the same time.
  for (const auto& door : doors) ASSERT_TRUE(door->WaitForCallerOutput("config your Tavrin"));
  EXPECT_EQ(calllog::Events(LogLines(bbs), "start").size(), 2u);
  for (const auto& door : doors) {
    ASSERT_TRUE(door->SendToDoor("\r"));
    const doorproc::ExitStatus status = door->Wait();
    EXPECT_TRUE(status.Exited(0)) << status.Describe() << door->Stderr();
    EXPECT_EQ(door->Stderr(), "");  // with a log, nothing else for the sysop
  }

  const std::vector<Line> lines = LogLines(bbs);
  EXPECT_TRUE(AllWhole(lines));
  for (const auto& c : callers) {
    SCOPED_TRACE(c.name);
    const Fields caller = {{"node", c.node}, {"number", c.number}, {"name", c.name}};
    std::string pid;
    for (const Line& line : calllog::Events(lines, "start")) {
      if (line.Get("name") == c.name) pid = line.Get("pid");
    }
    int ends = 0;
    for (const Line& line : calllog::Events(lines, "end")) {
      if (line.Get("pid") != pid) continue;
      ++ends;
      EXPECT_TRUE(Holds(line, caller));
      EXPECT_TRUE(Holds(line, {{"door", "setupdoor"}, {"exit", "0"}, {"setup", "no>yes"}}));
    }
    EXPECT_EQ(ends, 1) << "the end line of start pid " << pid;
    const std::string env = Text(bbs.dir.ReadFile(std::string("env.") + c.node));
    EXPECT_EQ(tavrinbbs::Variable(env, "TAVRIN_NODE"), c.node);
    EXPECT_EQ(tavrinbbs::Variable(env, "TAVRIN_NUMBER"), c.number);
    EXPECT_EQ(tavrinbbs::Variable(env, "TAVRIN_NAME"), c.name);
    const std::string json = Text(bbs.dir.ReadFile(std::string("json.") + c.node));
    EXPECT_EQ(JsonMember(json, "node"), c.node);
    EXPECT_EQ(JsonMember(json, "name"), std::string("\"") + c.name + "\"");
  }
  const std::vector<Line> afters = calllog::Events(lines, "after");
  ASSERT_EQ(afters.size(), 2u);
  for (const Line& line : afters) {
    EXPECT_TRUE(Holds(line, {{"program", after}, {"result", "ok"}, {"exit", "0"}}));
  }
}

// A changed option, a lock-out and the sysop's time keys each reach the log's end line, the
// program's JSON and its environment; the minutes the sysop gave are never minutes used.
TEST(TavrinResultsE2e, WhatTheCallChangedReachesTheLogAndTheProgram) {
  const struct {
    const char* name;
    doorproc::ConsoleMode console;
    std::string caller_keys;   // sent once the editor is up
    std::string console_keys;  // typed then at the sysop's console
    const char* wait_for;      // on the caller's line before Enter (nullptr: none)
    Fields log;                // the end line
    Fields json;
    Fields env;
  } cases[] = {
      {"the caller turns item 1 off",
       doorproc::ConsoleMode::None,
       " \r",
       "",
       nullptr,
       {{"flags_c", "5A>58"},
        {"flags_d", "A5>A5"},
        {"changed", "item1"},
        {"sysop_minutes", "0"},
        {"locked_out", "no"},
        {"security", "100>100"}},
       {{"flags_c_before", "90"},
        {"flags_c_after", "88"},
        {"flags_d_before", "165"},
        {"flags_d_after", "165"},
        {"answer", "\"no\""},
        {"setup_done", "true"},
        {"items",
         "[false, false, true, true, false, true, false, false, true, false, false, "
         "true, false, true]"},
        {"locked_out", "false"}},
       {{"TAVRIN_FLAGS_C_AFTER", "88"},
        {"TAVRIN_ITEM1", "no"},
        {"TAVRIN_ITEM3", "yes"},
        {"TAVRIN_ANSWER", "no"},
        {"TAVRIN_SETUP_DONE", "yes"}}},
      {"the sysop locks the caller out",
       doorproc::ConsoleMode::Pty,
       "",
       "\x1bl",  // Alt-L
       "You're locked out!",
       {{"locked_out", "yes"}, {"security", "100>0"}, {"flags_c", "5A>5A"}, {"changed", "-"}},
       {{"locked_out", "true"}, {"security_before", "100"}, {"security_after", "0"}},
       {{"TAVRIN_LOCKED_OUT", "yes"},
        {"TAVRIN_SECURITY_BEFORE", "100"},
        {"TAVRIN_SECURITY_AFTER", "0"}}},
      {"the sysop gives two minutes (Ctrl-PgUp twice)",
       doorproc::ConsoleMode::Pty,
       "",
       std::string(kCtrlPgUp) + kCtrlPgUp,
       nullptr,
       {{"sysop_minutes", "+2"}, {"minutes_used", "0"}, {"minutes_left", "60>62"}},
       {{"sysop_minutes", "2"},
        {"minutes_used", "0"},
        {"minutes_left_before", "60"},
        {"minutes_left_after", "62"}},
       {{"TAVRIN_SYSOP_MINUTES", "2"},
        {"TAVRIN_MINUTES_USED", "0"},
        {"TAVRIN_MINUTES_LEFT_AFTER", "62"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bbs bbs;
    const std::string after = RecordingProgram(bbs);
    doorproc::DoorProcess run(tavrinbbs::AnnInTheSettingsDoor(
        bbs, c.console, {"--log", bbs.dir.Path(kLog), "--after", after}));
    ASSERT_TRUE(run.WaitForCallerOutput("config your Tavrin"));
    ASSERT_TRUE(c.caller_keys.empty() || run.SendToDoor(c.caller_keys));
    ASSERT_TRUE(c.console_keys.empty() || run.WriteToConsole(c.console_keys));
    ASSERT_TRUE(c.wait_for == nullptr || run.WaitForCallerOutput(c.wait_for));
    // At the console, Enter leaves the editor; the caller's own keys ended with one.
    ASSERT_TRUE(c.console == doorproc::ConsoleMode::None || run.WriteToConsole("\r"));
    const doorproc::ExitStatus status = run.Wait();
    EXPECT_TRUE(status.Exited(0)) << status.Describe() << run.Stderr();

    const std::vector<Line> lines = LogLines(bbs);
    EXPECT_TRUE(AllWhole(lines));
    const std::vector<Line> ends = calllog::Events(lines, "end");
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_TRUE(Holds(ends[0], c.log));
    EXPECT_TRUE(Holds(ends[0], {{"node", "1"},
                                {"name", "Ann Caller"},
                                {"written_back", "yes"},
                                {"stored", "yes"},
                                {"exit", "0"},
                                {"signal", "-"}}));

    const std::string json = Text(bbs.dir.ReadFile("json.1"));
    EXPECT_TRUE(json.starts_with("{") && json.ends_with("}\n")) << json;
    EXPECT_EQ(std::count(json.begin(), json.end(), '\n'), 1) << json;
    Fields common_json = {{"node", "1"},
                          {"number", "12"},
                          {"name", "\"Ann Caller\""},
                          {"door", "\"setupdoor\""},
                          {"exit_code", "0"},
                          {"signal", "null"}};
    common_json.insert(common_json.end(), c.json.begin(), c.json.end());
    for (const auto& [key, value] : common_json) EXPECT_EQ(JsonMember(json, key), value) << key;

    const std::string env = Text(bbs.dir.ReadFile("env.1"));
    Fields common_env = {{"TAVRIN_NODE", "1"},
                         {"TAVRIN_NAME", "Ann Caller"},
                         {"TAVRIN_EXIT_CODE", "0"},
                         {"TAVRIN_SIGNAL", ""}};
    common_env.insert(common_env.end(), c.env.begin(), c.env.end());
    for (const auto& [name, value] : common_env)
      EXPECT_EQ(tavrinbbs::Variable(env, name), value) << name;
  }
}

// However the program ends, or fails to start, the end is logged (without a log file, on
// standard error) and tavrin's exit code stays the door's; one that hangs is ended, its
// process group with it.
TEST(TavrinResultsE2e, TheProgramsEndIsLoggedAndTheExitCodeStaysTheDoors) {
  const struct {
    const char* name;
    std::string body;  // empty: a program that is not there
    Fields after;
  } cases[] = {
      {"one that hangs and ignores SIGTERM, as does its child",
       "trap '' TERM\nsleep 600 &\necho $$ $! > \"$PWD/pids\"\nwait\nwait",
       {{"result", "timeout"}, {"exit", "-"}, {"signal", "9"}, {"error", ""}}},
      {"one that ends with 3", "exit 3", {{"result", "exit"}, {"exit", "3"}, {"signal", "-"}}},
      {"one killed by a signal",
       "kill -USR1 $$",
       {{"result", "signal"}, {"exit", "-"}, {"signal", std::to_string(SIGUSR1)}}},
      {"one that is not there",
       "",
       {{"result", "not-started"}, {"error", "cannot run it: No such file or directory"}}},
  };
  for (const auto& c : cases) {
    for (const bool with_log : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (with_log ? ", with a log" : ", without a log"));
      Bbs bbs;
      tavrinbbs::StoreAnn(bbs);
      const std::string program =
          c.body.empty() ? bbs.dir.Path("no-such-program") : bbs.ScriptDoor("after", c.body);
      std::vector<std::string> args = {"--after", program, "--after-timeout", "1"};
      if (with_log) args.insert(args.end(), {"--log", bbs.dir.Path(kLog)});
      doorproc::Options options =
          bbs.Run(bbs.dir.Path("node1"),
                  bbs.ScriptDoor("door", std::string("exec ") + TEST_DOOR_PATH + " halt 7"), args);
      options.cwd = bbs.dir.path();
      options.caller = doorproc::Caller::SocketOnly;
      options.caller_fd = 7;
      doorproc::DoorProcess run(options);
      const doorproc::ExitStatus status = run.Wait();
      EXPECT_TRUE(status.Exited(7)) << status.Describe() << run.Stderr();

      const std::vector<Line> lines =
          with_log ? LogLines(bbs) : calllog::ParseAll(run.Stderr(), "tavrin: ");
      EXPECT_TRUE(AllWhole(lines));
      const std::vector<Line> ends = calllog::Events(lines, "end");
      ASSERT_EQ(ends.size(), 1u);
      EXPECT_EQ(ends[0].Get("exit"), "7");
      const std::vector<Line> afters = calllog::Events(lines, "after");
      ASSERT_EQ(afters.size(), 1u);
      EXPECT_TRUE(Holds(afters[0], c.after));
      EXPECT_TRUE(Holds(afters[0], {{"program", program}, {"node", "1"}}));
      if (with_log) {
        EXPECT_EQ(run.Stderr(), "");
      }

      if (bbs.dir.Exists("pids")) {
        std::istringstream pids(Text(bbs.dir.ReadFile("pids")));
        pid_t shell = 0, sleeper = 0;
        pids >> shell >> sleeper;
        ASSERT_GT(sleeper, 0);
        EXPECT_TRUE(testwait::WaitUntil([&] { return Gone(shell) && Gone(sleeper); }));
      }
    }
  }
}

// The program has standard input, output and error and nothing else of tavrin's (not the
// caller's socket), no signal blocked or ignored; its output goes into the log and never to
// the caller; its input is the one JSON line.
TEST(TavrinResultsE2e, TheProgramHasOnlyItsOwnPipes) {
  Bbs bbs;
  const std::string program =
      bbs.ScriptDoor("after",
                     "for fd in /proc/$$/fd/*; do echo \"fd ${fd##*/} $(readlink \"$fd\")\"; done\n"
                     "while read -r key value; do\n"
                     "  case $key in SigBlk:|SigIgn:) echo \"$key $value\";; esac\n"
                     "done < /proc/$$/status\n"
                     "echo \"input lines $(wc -l)\"\n"
                     "echo only-in-the-log >&2");
  doorproc::Options options = tavrinbbs::AnnInTheSettingsDoor(
      bbs, doorproc::ConsoleMode::None, {"--log", bbs.dir.Path(kLog), "--after", program});
  options.keep_door_end = true;
  doorproc::DoorProcess run(options);
  ASSERT_TRUE(run.WaitForCallerOutput("config your Tavrin"));
  ASSERT_TRUE(run.SendToDoor("\r"));
  EXPECT_TRUE(run.Wait().Exited(0)) << run.Stderr();

  std::vector<std::string> output;
  for (const Line& line : calllog::Events(LogLines(bbs), "output")) {
    output.push_back(line.Get("text"));
  }
  ASSERT_FALSE(output.empty());
  std::set<std::string> fds;
  for (const std::string& text : output) {
    if (!text.starts_with("fd ")) continue;
    const std::string fd = text.substr(3, text.find(' ', 3) - 3);
    fds.insert(fd);
    EXPECT_EQ(text.find("socket:"), std::string::npos) << text;
    EXPECT_EQ(text.find("tavrin.sqlite"), std::string::npos) << text;
    if (fd == "0" || fd == "1" || fd == "2") {
      EXPECT_NE(text.find("pipe:"), std::string::npos) << text;
    }
  }
  for (const char* fd : {"0", "1", "2"}) EXPECT_TRUE(fds.contains(fd)) << fd;
  EXPECT_FALSE(fds.contains("7"));  // the caller's socket, which tavrin was given
  const auto has = [&](const std::string& text) {
    return std::find(output.begin(), output.end(), text) != output.end();
  };
  // Signals 1-31; glibc's posix_spawn leaves its own two (32 and 33) ignored, and the C
  // library of the program sets them up again.
  for (const char* set : {"SigBlk:", "SigIgn:"}) {
    SCOPED_TRACE(set);
    const auto line = std::find_if(output.begin(), output.end(),
                                   [&](const std::string& text) { return text.starts_with(set); });
    ASSERT_NE(line, output.end());
    EXPECT_EQ(
        std::stoull(line->substr(std::string_view(set).size() + 1), nullptr, 16) & 0x7FFFFFFFu, 0u)
        << *line;
  }
  EXPECT_TRUE(has("input lines 1"));
  EXPECT_TRUE(has("only-in-the-log"));
  EXPECT_EQ(run.CallerOutput().find("only-in-the-log"), std::string::npos);
  EXPECT_EQ(run.CallerOutput().find("input lines"), std::string::npos);
}

// Fifty nodes whose doors end in the same moment, each with a program after it: every line of
// the shared log (TAVRIN_LOG) is whole, and each node has its start, end, output and after line.
TEST(TavrinResultsE2e, FiftyNodesEndingAtOnceLeaveWholeLines) {
  constexpr int kNodes = 50;
  Bbs bbs;
  tavrinbbs::StoreAnn(bbs);  // the store made before the nodes start
  const std::string gate = bbs.dir.Path("gate");
  const int lock = open(gate.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(flock(lock, LOCK_EX), 0);
  const std::string door = bbs.ScriptDoor(
      "door", "flock -s '" + gate + "' true\nexec " + TEST_DOOR_PATH + " flags 03 01");
  const std::string after = bbs.ScriptDoor("after", "echo \"node $TAVRIN_NODE stored\"");
  std::vector<std::unique_ptr<doorproc::DoorProcess>> runs;
  for (int n = 1; n <= kNodes; ++n) {
    const std::string dir = "node-" + std::to_string(n);
    bbs.dir.MakeDir(dir);
    bbs.dir.WriteText(
        dir + "/door32.sys",
        tavrinbbs::DosText(tavrinbbs::Door32Lines({.comm_type = 0,
                                                   .number = std::to_string(100 + n),
                                                   .name = "Caller " + std::to_string(n),
                                                   .node = std::to_string(n)})));
    doorproc::Options options = bbs.Run(bbs.dir.Path(dir), door, {"--after", after});
    options.env.emplace_back("TAVRIN_LOG", bbs.dir.Path(kLog));
    runs.push_back(std::make_unique<doorproc::DoorProcess>(options));
  }
  // Every node has started its door; then they all go at once.
  ASSERT_TRUE(testwait::WaitUntil([&] {
    return calllog::Events(LogLines(bbs), "start").size() == static_cast<std::size_t>(kNodes);
  }));
  close(lock);
  for (const auto& run : runs) {
    const doorproc::ExitStatus status = run->Wait();
    EXPECT_TRUE(status.Exited(0)) << status.Describe() << run->Stderr();
  }

  const std::vector<Line> lines = LogLines(bbs);
  EXPECT_TRUE(AllWhole(lines));
  EXPECT_EQ(lines.size(), 4u * kNodes);
  for (const char* event : {"start", "end", "output", "after"}) {
    SCOPED_TRACE(event);
    std::set<std::string> nodes;
    for (const Line& line : calllog::Events(lines, event)) {
      nodes.insert(line.Get("node"));
      if (std::string_view(event) == "end") {
        EXPECT_TRUE(Holds(line, {{"name", "Caller " + line.Get("node")},
                                 {"number", std::to_string(100 + std::stoi(line.Get("node")))},
                                 {"stored", "yes"},
                                 {"flags_c", "00>03"}}));
      }
      if (std::string_view(event) == "output") {
        EXPECT_EQ(line.Get("text"), "node " + line.Get("node") + " stored");
      }
    }
    EXPECT_EQ(nodes.size(), static_cast<std::size_t>(kNodes));
  }
}

// The log is written only to a regular file of its own: a symbolic link in its place is never
// followed (its target stays as it was), and the lines go to standard error with the reason.
// A new log is made 0640, less the umask.
TEST(TavrinResultsE2e, TheLogIsNeverWrittenThroughASymbolicLink) {
  Bbs bbs;
  tavrinbbs::StoreAnn(bbs);
  bbs.dir.WriteText("node1/door32.sys",
                    tavrinbbs::DosText(tavrinbbs::Door32Lines({.comm_type = 0})));
  bbs.dir.WriteText("precious", "keep me\n");
  ASSERT_EQ(symlink(bbs.dir.Path("precious").c_str(), bbs.dir.Path("link.log").c_str()), 0);
  const std::string door =
      bbs.ScriptDoor("door", std::string("exec ") + TEST_DOOR_PATH + " flags 01 01");
  const doorproc::RunResult linked =
      doorproc::Run(bbs.Run(bbs.dir.Path("node1"), door, {"--log", bbs.dir.Path("link.log")}));
  EXPECT_TRUE(linked.status.Exited(0)) << linked.stderr_text;
  EXPECT_EQ(Text(bbs.dir.ReadFile("precious")), "keep me\n");
  const std::string refused = "tavrin: cannot append to the log " + bbs.dir.Path("link.log") +
                              ": a symbolic link, never written; its lines go here instead\n";
  ASSERT_TRUE(linked.stderr_text.starts_with(refused)) << linked.stderr_text;
  const std::vector<Line> lines =
      calllog::ParseAll(linked.stderr_text.substr(refused.size()), "tavrin: ");
  ASSERT_EQ(lines.size(), 2u) << linked.stderr_text;
  EXPECT_EQ(lines[0].event, "start");
  EXPECT_EQ(lines[1].event, "end");

  const mode_t mask = umask(0);
  umask(mask);
  const doorproc::RunResult fresh =
      doorproc::Run(bbs.Run(bbs.dir.Path("node1"), door, {"--log", bbs.dir.Path(kLog)}));
  EXPECT_TRUE(fresh.status.Exited(0)) << fresh.stderr_text;
  struct stat made {};
  ASSERT_EQ(stat(bbs.dir.Path(kLog).c_str(), &made), 0);
  EXPECT_EQ(made.st_mode & 0777, 0640u & ~mask);
  EXPECT_EQ(LogLines(bbs).size(), 2u);
}

}  // namespace
