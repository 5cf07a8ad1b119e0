// Watching a running door from another terminal: a headless setupdoor with a socket caller, the
// sysop's `tavrin watch` on a pseudo-terminal, the run directory's rules checked on real files,
// sockets and users.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "platform/console/watch_protocol.h"
#include "platform/console/watch_socket.h"
#include "tests/e2e/tavrin_bbs.h"
#include "tests/support/door_node.h"
#include "tests/support/door_process.h"
#include "tests/support/door_screens.h"
#include "tests/support/json_reader.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/terminal_given_back.h"
#include "tests/support/unprivileged_user.h"
#include "tests/support/utf8_terminal.h"
#include "tests/support/wait_until.h"

namespace {

namespace fs = std::filesystem;
using doornode::RemoteCaller;

constexpr std::size_t kMinutesLeft = 1293;  // ExitInfoRecord.MinutesLeft, 16 bits
constexpr std::size_t kNextOn = 1972;       // ExitInfoRecord.NextOn
constexpr std::size_t kSecurity = 691;      // UserRecord.Security in EXITINFO.BBS, 16 bits

// A private run directory for the doors and watchers of one test.
struct RunDir {
  RunDir() : path(scratch::MakeDir("/tmp/watch-run.")) {}
  explicit RunDir(std::string made_later) : path(std::move(made_later)) {}
  ~RunDir() {
    std::error_code ignored;
    fs::permissions(path, fs::perms::owner_all, ignored);
    fs::remove_all(path, ignored);
  }
  std::string Socket(pid_t pid) const { return path + "/" + std::to_string(pid) + ".sock"; }
  std::string path;
};

using testwait::WaitUntil;

bool IsSocket(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

// A headless setupdoor in the editor, listening in `run`.
doorproc::Options HeadlessDoor(const doornode::Node& node, const RunDir& run) {
  doorproc::Options options = node.Door({"TAVRIN.CFG"}, doorproc::ConsoleMode::None);
  options.env.emplace_back("TAVRIN_RUN_DIR", run.path);
  return options;
}

// `tavrin watch ARGS...` on a pseudo-terminal of its own (its controlling terminal).
doorproc::Options Watcher(const RunDir& run, std::vector<std::string> args,
                          doorproc::ConsoleMode console = doorproc::ConsoleMode::Controlling) {
  doorproc::Options options;
  options.argv = {TAVRIN_PATH, "watch"};
  options.argv.insert(options.argv.end(), args.begin(), args.end());
  options.env = {{"TAVRIN_RUN_DIR", run.path}, {"TERM", "xterm"}};
  options.console = console;
  return options;
}

screentest::Grid WatcherScreen(const doorproc::DoorProcess& watcher) {
  return doorscreens::ConsoleScreen(watcher.ConsoleOutput());
}

bool WaitForWatcherRow(const doorproc::DoorProcess& watcher, int row, const std::string& start,
                       std::string* seen) {
  return WaitUntil([&] {
    const screentest::Grid grid = WatcherScreen(watcher);
    *seen = screentest::TextDump(grid, 1, 25);
    return doorscreens::Cells(grid, 1, row, static_cast<int>(start.size())) == start;
  });
}

bool EditorShown(const screentest::Grid& g) {
  return doorscreens::Cells(g, 1, 5, 2) == "->";
}

std::uint16_t MinutesLeft(const bbs::Bytes& record) {
  return static_cast<std::uint16_t>(record[kMinutesLeft] | record[kMinutesLeft + 1] << 8);
}

// The whole way: attach, a status page only the sysop sees, a minute more, detach, attach
// again, hang the caller up from the watcher's keyboard and end the door from it.
TEST(WatchE2e, SysopWatchesStepsInAndLeaves) {
  RunDir run;
  doornode::Node node(SETUPDOOR_PATH, RemoteCaller(0x00, 0x00), false);
  doorproc::DoorProcess door(HeadlessDoor(node, run));
  std::string why;
  ASSERT_TRUE(doorscreens::WaitForCallerScreen(door, false, EditorShown, &why)) << why;
  ASSERT_TRUE(WaitUntil([&] { return IsSocket(run.Socket(door.pid())); }));

  const std::string pid = std::to_string(door.pid());
  {
    doorproc::DoorProcess watcher(Watcher(run, {pid}));
    // The mirror with status page 1: the caller's name and speed on row 24.
    ASSERT_TRUE(WaitForWatcherRow(watcher, 24, "John Doe from", &why)) << why;
    ASSERT_TRUE(WaitUntil([&] {
      why = screentest::Differences(WatcherScreen(watcher),
                                    doorscreens::CallerScreen(door.CallerOutput(), false), 1, 23);
      return why.empty();
    })) << why;
    const std::size_t caller_bytes = door.CallerOutput().size();

    ASSERT_TRUE(watcher.WriteToConsole("\x1bOQ"));  // F2: page 2
    ASSERT_TRUE(WaitForWatcherRow(watcher, 24, "Voice#:", &why)) << why;
    ASSERT_TRUE(watcher.WriteToConsole("\x1bOP"));  // F1: page 1 again, with the time
    ASSERT_TRUE(WaitForWatcherRow(watcher, 25, "Security: ", &why)) << why;
    const std::string time_before = doorscreens::Cells(WatcherScreen(watcher), 1, 25, 30);
    ASSERT_TRUE(watcher.WriteToConsole("\x1b[5;5~"));  // Ctrl-PgUp: one minute more
    ASSERT_TRUE(WaitUntil(
        [&] { return doorscreens::Cells(WatcherScreen(watcher), 1, 25, 30) != time_before; }));
    EXPECT_NE(doorscreens::Cells(WatcherScreen(watcher), 1, 25, 30).find("Time: 61 mins"),
              std::string::npos)
        << screentest::TextDump(WatcherScreen(watcher), 24, 25);
    EXPECT_EQ(door.CallerOutput().size(), caller_bytes) << "the caller got the sysop's keys";

    ASSERT_TRUE(watcher.WriteToConsole("\x1d"));  // Ctrl-]: detach
    const doorproc::ExitStatus status = watcher.Wait();
    EXPECT_TRUE(status.Exited(0)) << status.Describe() << watcher.Stderr();
    EXPECT_NE(watcher.Stderr().find("detached"), std::string::npos) << watcher.Stderr();
  }

  // The caller goes on: item 1 flipped.
  ASSERT_TRUE(door.Running());
  const std::size_t before_flip = door.CallerOutput().size();
  ASSERT_TRUE(door.SendToDoor(" "));
  ASSERT_TRUE(door.WaitForCallerBytes(before_flip + 1));

  {
    doorproc::DoorProcess watcher(Watcher(run, {pid}));
    ASSERT_TRUE(WaitForWatcherRow(watcher, 24, "John Doe from", &why)) << why;
    ASSERT_TRUE(watcher.WriteToConsole("\x1bh"));  // Alt-H: hang the caller up
    ASSERT_TRUE(door.WaitForCallerClosed());
    // The door goes on with the sysop's keyboard: down to item 2 and flip it, then ESC.
    ASSERT_TRUE(watcher.WriteToConsole("\x1b[B"));
    ASSERT_TRUE(WaitForWatcherRow(watcher, 6, "->", &why)) << why;
    EXPECT_TRUE(door.Running());
    ASSERT_TRUE(watcher.WriteToConsole(" \x1b"));
    const doorproc::ExitStatus door_status = door.Wait();
    EXPECT_TRUE(door_status.Exited(0)) << door_status.Describe() << door.Stderr();
    const doorproc::ExitStatus status = watcher.Wait();
    EXPECT_TRUE(status.Exited(0)) << status.Describe() << watcher.Stderr();
    EXPECT_NE(watcher.Stderr().find("has ended"), std::string::npos) << watcher.Stderr();
    // The watcher's terminal is given back: out of the alternate screen, cursor shown.
    EXPECT_TRUE(watcher.WaitForConsoleOutput("\x1b[?1049l"));
  }

  const bbs::Bytes after = node.dir.ReadExitInfo();
  EXPECT_EQ(MinutesLeft(after), MinutesLeft(node.before) + 1);
  // Item 1 from the caller (C2), item 2 from the sysop (C3), and "set up" (D1).
  EXPECT_EQ(after[doornode::kFlagsC], 0x06);
  EXPECT_EQ(after[doornode::kFlagsD], 0x01);
  EXPECT_FALSE(fs::exists(run.Socket(door.pid())));
  // Nothing of the sysop's screen ever went to the caller.
  EXPECT_EQ(door.CallerOutput().find("Voice#"), std::string::npos);
  EXPECT_EQ(door.CallerOutput().find("bps"), std::string::npos);
}

// Every sysop key typed on the watcher's terminal acts as on a local console, and the caller's
// bytes never change for those that only the sysop sees: the status pages, the status line
// off, "sysop next", the time keys; then quit, and lock-out, which drops the caller while the
// door goes on with the sysop's keyboard.
TEST(WatchE2e, EverySysopKeyWorksFromTheWatcher) {
  RunDir run;
  doornode::Node node(TEST_DOOR_PATH, RemoteCaller(0x00, 0x00), false);
  node.before[kNextOn] = 0;  // "sysop next" off to begin with
  node.dir.WriteFile("EXITINFO.BBS", node.before);
  doorproc::Options options = node.Door({"echo"}, doorproc::ConsoleMode::None);
  options.env.emplace_back("TAVRIN_RUN_DIR", run.path);
  doorproc::DoorProcess door(options);
  ASSERT_TRUE(WaitUntil([&] { return IsSocket(run.Socket(door.pid())); }));
  doorproc::DoorProcess watcher(Watcher(run, {std::to_string(door.pid())}));
  std::string why;
  ASSERT_TRUE(WaitForWatcherRow(watcher, 24, "John Doe from", &why)) << why;
  const std::string caller_before = door.CallerOutput();

  const struct {
    const char* key;
    const char* typed;  // as an xterm sends it
    int row;
    const char* shows;  // on that row of the watcher's screen; "" the row blank
    bool present = true;
  } steps[] = {
      {"F2", "\x1bOQ", 24, "Voice#: "},
      {"F3", "\x1bOR", 24, "Uploads: "},
      {"F4", "\x1bOS", 24, "Last Caller : "},
      {"F5", "\x1b[15~", 24, "Msgs posted "},
      {"F7", "\x1b[18~", 24, "Remote is using "},
      {"F8", "\x1b[19~", 24, "Tavrin door runtime"},
      {"F9", "\x1b[20~", 24, "ALT: [H]angup"},
      {"F10", "\x1b[21~", 24, ""},
      {"F10", "\x1b[21~", 25, ""},
      {"F1", "\x1bOP", 24, "John Doe from"},
      {"Alt-N: sysop next on", "\x1bn", 25, "[SN]"},
      {"Alt-N: off again", "\x1bn", 25, "[SN]", false},
      {"Alt-N: on", "\x1bn", 25, "[SN]"},
      {"Ctrl-PgDn", "\x1b[6;5~", 25, "Time: 59 mins"},
      {"Ctrl-PgUp", "\x1b[5;5~", 25, "Time: 60 mins"},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.key);
    ASSERT_TRUE(watcher.WriteToConsole(step.typed));
    const std::string shows = step.shows;
    EXPECT_TRUE(WaitUntil([&] {
      const std::string row = doorscreens::Cells(WatcherScreen(watcher), 1, step.row, 80);
      if (shows.empty()) return row == std::string(80, ' ');
      return (row.find(shows) != std::string::npos) == step.present;
    })) << screentest::TextDump(WatcherScreen(watcher), 24, 25);
  }
  EXPECT_EQ(door.CallerOutput(), caller_before) << "the caller got something of the sysop's";

  ASSERT_TRUE(watcher.WriteToConsole("\x1bq"));  // Alt-Q: the key wait ends with "quit"
  EXPECT_TRUE(door.WaitForCallerOutput("[FF 2]"));
  ASSERT_TRUE(watcher.WriteToConsole("\x1bl"));  // Alt-L: locked out and hung up
  EXPECT_TRUE(door.WaitForCallerOutput("You're locked out!"));
  EXPECT_TRUE(door.WaitForCallerClosed());
  ASSERT_TRUE(WaitForWatcherRow(watcher, 1, "[FF 2][FF 7]", &why)) << why;
  ASSERT_TRUE(watcher.WriteToConsole("q"));  // the door goes on with the sysop's keyboard
  const doorproc::ExitStatus status = door.Wait();
  EXPECT_TRUE(status.Exited(0)) << status.Describe() << door.Stderr();
  EXPECT_TRUE(watcher.Wait().Exited(0)) << watcher.Stderr();

  const bbs::Bytes after = node.dir.ReadExitInfo();
  EXPECT_EQ(bbs::U16At(after, kSecurity), 0);
  EXPECT_EQ(MinutesLeft(after), MinutesLeft(node.before));
  EXPECT_EQ(after[kNextOn], 1);
}

// Regression: the sysop's keys were read only by the key wait, so with the caller no longer
// reading in the middle of a large screen, the watcher's Alt-H took effect when the send
// stall limit fired, a minute later. It ends the send's wait: the caller's stream stops there
// whole and the door, at its question, has dropped the line.
TEST(WatchE2e, AltHWhileASendWaitsForACallerWhoStoppedReadingDropsTheLineAtOnce) {
  RunDir run;
  doornode::Node node(LOGONDOOR_PATH, RemoteCaller(0x00, 0x01), true);
  std::string screen;  // far more than the caller's socket holds
  while (screen.size() < std::size_t{4} << 20) screen += std::string(79, '\xB1') + "\r\n";
  node.dir.WriteText("screens/YesNo.ans", screen);
  doorproc::Options options = node.Door({"TAVRIN.CFG"}, doorproc::ConsoleMode::None);
  options.env.emplace_back("TAVRIN_RUN_DIR", run.path);
  doorproc::DoorProcess door(options);
  ASSERT_TRUE(door.WaitForCallerBytes(1)) << door.Stderr();
  door.PauseCallerReading(true);  // the screen has begun, and the caller reads no more
  ASSERT_TRUE(WaitUntil([&] { return IsSocket(run.Socket(door.pid())); }));
  doorproc::DoorProcess watcher(Watcher(run, {std::to_string(door.pid())}));
  std::string why;
  ASSERT_TRUE(WaitForWatcherRow(watcher, 24, "John Doe from", &why)) << why;

  ASSERT_TRUE(watcher.WriteToConsole("\x1bh"));  // Alt-H
  // Past the screen the door asks its question: it has hung up by then.
  ASSERT_TRUE(WaitUntil([&] {
    why = screentest::TextDump(WatcherScreen(watcher), 1, 25);
    return why.find("No!") != std::string::npos;
  })) << why;
  door.PauseCallerReading(false);
  EXPECT_TRUE(door.WaitForCallerClosed()) << "the line was not dropped";
  EXPECT_LT(door.CallerOutput().size(), screen.size());

  ASSERT_TRUE(watcher.WriteToConsole("\r"));  // the sysop answers and the door ends
  const doorproc::ExitStatus status = door.Wait();
  EXPECT_TRUE(status.Exited(0)) << status.Describe() << door.Stderr();
  EXPECT_TRUE(watcher.Wait().Exited(0)) << watcher.Stderr();
}

// One watcher at a time: a second is told who watches; --take takes over and the first is
// told who did.
TEST(WatchE2e, OneWatcherAtATime) {
  RunDir run;
  doornode::Node node(SETUPDOOR_PATH, RemoteCaller(0x00, 0x00), false);
  doorproc::DoorProcess door(HeadlessDoor(node, run));
  ASSERT_TRUE(WaitUntil([&] { return IsSocket(run.Socket(door.pid())); }));
  const std::string pid = std::to_string(door.pid());
  std::string why;

  doorproc::DoorProcess first(Watcher(run, {pid}));
  ASSERT_TRUE(WaitForWatcherRow(first, 24, "John Doe from", &why)) << why;

  doorproc::DoorProcess second(Watcher(run, {pid}));
  doorproc::ExitStatus status = second.Wait();
  EXPECT_TRUE(status.Exited(1)) << status.Describe() << second.Stderr();
  EXPECT_NE(second.Stderr().find("is watched by"), std::string::npos) << second.Stderr();
  EXPECT_NE(second.Stderr().find("--take"), std::string::npos) << second.Stderr();
  EXPECT_TRUE(first.Running());

  doorproc::DoorProcess third(Watcher(run, {"--take", pid}));
  ASSERT_TRUE(WaitForWatcherRow(third, 24, "John Doe from", &why)) << why;
  status = first.Wait();
  EXPECT_TRUE(status.Exited(0)) << status.Describe() << first.Stderr();
  EXPECT_NE(first.Stderr().find("took over"), std::string::npos) << first.Stderr();

  ASSERT_TRUE(third.WriteToConsole("\x1d"));
  EXPECT_TRUE(third.Wait().Exited(0));
  ASSERT_TRUE(door.SendToDoor("\x1b"));
  EXPECT_TRUE(door.Wait().Exited(0)) << door.Stderr();
}

// A headless setupdoor in the editor, listening in `run`, and its process id as text.
struct WatchedDoor {
  explicit WatchedDoor(const RunDir& run)
      : node(SETUPDOOR_PATH, RemoteCaller(0x00, 0x00), false), door(HeadlessDoor(node, run)) {
    std::string why;
    EXPECT_TRUE(doorscreens::WaitForCallerScreen(door, false, EditorShown, &why)) << why;
    EXPECT_TRUE(WaitUntil([&] { return IsSocket(run.Socket(door.pid())); }));
    pid = std::to_string(door.pid());
  }
  // The caller leaves the editor (ESC, the options kept) and the door ends with 0.
  void EndByCaller() {
    ASSERT_TRUE(door.SendToDoor("\x1b"));
    const doorproc::ExitStatus status = door.Wait();
    EXPECT_TRUE(status.Exited(0)) << status.Describe() << door.Stderr();
  }

  doornode::Node node;
  doorproc::DoorProcess door;
  std::string pid;
};

// The watcher's terminal is given back as it was found on every way out, and the door goes on
// unless it was the door that ended.
TEST(WatchE2e, WatcherTerminalIsGivenBackOnEveryWayOut) {
  enum class Way { Detach, DoorEnds, TakenOver, Terminated, HungUp };
  const struct {
    const char* name;
    Way way;
    int code;          // the watcher's exit code
    const char* told;  // on its standard error, or ""
  } cases[] = {
      {"Ctrl-] detaches", Way::Detach, 0, "detached from door"},
      {"the door ends under it", Way::DoorEnds, 0, "has ended"},
      {"another watcher takes over", Way::TakenOver, 0, "took over door"},
      {"SIGTERM", Way::Terminated, 128 + SIGTERM, ""},
      {"SIGHUP, its terminal hung up", Way::HungUp, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RunDir run;
    WatchedDoor watched(run);
    doorproc::Options options = Watcher(run, {watched.pid});
    options.console_raw = false;  // the watcher finds its terminal as a new one is
    doorproc::DoorProcess watcher(options);
    std::string why;
    ASSERT_TRUE(WaitForWatcherRow(watcher, 24, "John Doe from", &why)) << why;

    std::unique_ptr<doorproc::DoorProcess> taker;
    switch (c.way) {
      case Way::Detach:
        ASSERT_TRUE(watcher.WriteToConsole("\x1d"));
        break;
      case Way::DoorEnds:
        watched.EndByCaller();
        break;
      case Way::TakenOver:
        taker = std::make_unique<doorproc::DoorProcess>(Watcher(run, {"--take", watched.pid}));
        break;
      case Way::Terminated:
        watcher.Signal(SIGTERM);
        break;
      case Way::HungUp:
        watcher.Signal(SIGHUP);
        break;
    }
    const doorproc::ExitStatus status = watcher.Wait();
    EXPECT_TRUE(status.Exited(c.code)) << status.Describe() << watcher.Stderr();
    if (*c.told) {
      EXPECT_NE(watcher.Stderr().find(c.told), std::string::npos) << watcher.Stderr();
    }
    screentest::Utf8Terminal terminal;
    doorscreens::ExpectTerminalGivenBack(watcher, terminal);

    if (taker) {
      ASSERT_TRUE(WaitForWatcherRow(*taker, 24, "John Doe from", &why)) << why;
      ASSERT_TRUE(taker->WriteToConsole("\x1d"));
      EXPECT_TRUE(taker->Wait().Exited(0)) << taker->Stderr();
    }
    if (c.way != Way::DoorEnds) {
      EXPECT_TRUE(watched.door.Running());
      watched.EndByCaller();
    }
    EXPECT_EQ(watched.node.dir.ReadExitInfo(), watched.node.BeforeWithFlags(0x00, 0x01));
  }
}

// The watcher follows its terminal's size: a small one shows what fits, and grown to 80 x 25 it
// shows the whole screen with the status line.
TEST(WatchE2e, WatcherFollowsItsTerminalsSize) {
  RunDir run;
  WatchedDoor watched(run);
  const screentest::Grid caller = doorscreens::CallerScreen(watched.door.CallerOutput(), false);
  doorproc::Options options = Watcher(run, {watched.pid});
  options.console_columns = 60;
  options.console_rows = 20;
  doorproc::DoorProcess watcher(options);

  const auto shows = [&](int columns, int rows) {
    const screentest::Grid seen = WatcherScreen(watcher);
    for (int y = 1; y <= rows; ++y) {
      if (doorscreens::Cells(seen, 1, y, columns) != doorscreens::Cells(caller, 1, y, columns)) {
        return false;
      }
    }
    return true;
  };
  ASSERT_TRUE(WaitUntil([&] { return shows(60, 20); }))
      << screentest::TextDump(WatcherScreen(watcher), 1, 25);
  const screentest::Grid small = WatcherScreen(watcher);
  for (int y = 1; y <= 25; ++y) {
    const int first_outside = y <= 20 ? 61 : 1;
    EXPECT_EQ(doorscreens::Cells(small, first_outside, y, 81 - first_outside),
              std::string(81 - first_outside, ' '))
        << "row " << y << " is drawn past the terminal's edge";
  }

  watcher.ResizeConsole(80, 25);
  std::string why;
  ASSERT_TRUE(WaitForWatcherRow(watcher, 24, "John Doe from", &why)) << why;
  EXPECT_TRUE(WaitUntil([&] { return shows(80, 23); }))
      << screentest::TextDump(WatcherScreen(watcher), 1, 25);

  ASSERT_TRUE(watcher.WriteToConsole("\x1d"));
  EXPECT_TRUE(watcher.Wait().Exited(0)) << watcher.Stderr();
  watched.EndByCaller();
}

// Once the caller's line is gone, a door that nobody watches, or whose watcher then leaves, ends
// as a headless door does: exit code 0, the options as they were last stored (the edit in
// progress is not kept), the socket removed.
TEST(WatchE2e, LineGoneEndsTheDoorOnceNobodyWatches) {
  enum class LineGone { SysopHangsUp, CallerHangsUp };
  const struct {
    const char* name;
    bool watched;
    LineGone how;
  } cases[] = {
      {"the sysop hangs up with Alt-H, goes on, then detaches", true, LineGone::SysopHangsUp},
      {"the caller hangs up while watched, the sysop goes on, then detaches", true,
       LineGone::CallerHangsUp},
      {"the caller hangs up, nobody watches", false, LineGone::CallerHangsUp},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RunDir run;
    WatchedDoor watched(run);
    doorproc::DoorProcess& door = watched.door;
    ASSERT_TRUE(door.SendToDoor(" "));  // flip item 1: an edit in progress
    if (c.watched) {
      doorproc::DoorProcess watcher(Watcher(run, {watched.pid}));
      std::string why;
      ASSERT_TRUE(WaitForWatcherRow(watcher, 24, "John Doe from", &why)) << why;
      if (c.how == LineGone::SysopHangsUp) {
        ASSERT_TRUE(watcher.WriteToConsole("\x1bh"));
        ASSERT_TRUE(door.WaitForCallerClosed());
      } else {
        door.CloseCaller();
        // The door has seen the line go (the list says so) before the sysop types: a key that
        // comes in the same pass as the hang-up is taken by it.
        ASSERT_TRUE(WaitUntil([&] {
          const doorproc::RunResult list =
              doorproc::Run(Watcher(run, {}, doorproc::ConsoleMode::None));
          return list.stdout_text.find("fd:3 (gone)") != std::string::npos;
        }));
      }
      // The sysop's keyboard still works, key after key, with the line gone.
      ASSERT_TRUE(watcher.WriteToConsole("\x1b[B"));
      ASSERT_TRUE(WaitForWatcherRow(watcher, 6, "->", &why)) << why;
      ASSERT_TRUE(watcher.WriteToConsole("\x1b[A"));
      ASSERT_TRUE(WaitForWatcherRow(watcher, 5, "->", &why)) << why;
      EXPECT_TRUE(door.Running());
      ASSERT_TRUE(watcher.WriteToConsole("\x1d"));
      EXPECT_TRUE(watcher.Wait().Exited(0)) << watcher.Stderr();
    } else {
      door.CloseCaller();
    }
    const doorproc::ExitStatus status = door.Wait();
    EXPECT_TRUE(status.Exited(0)) << status.Describe() << door.Stderr();
    EXPECT_EQ(watched.node.dir.ReadExitInfo(), watched.node.before);
    EXPECT_FALSE(fs::exists(fs::symlink_status(run.Socket(door.pid()))));
  }
}

// The list shows live doors only: a dead door's socket is removed, anything else left alone.
TEST(WatchE2e, ListShowsOnlyLiveDoors) {
  RunDir run;
  doornode::Node node(SETUPDOOR_PATH, RemoteCaller(0x00, 0x00), false);
  doorproc::DoorProcess door(HeadlessDoor(node, run));
  ASSERT_TRUE(WaitUntil([&] { return IsSocket(run.Socket(door.pid())); }));

  // A door killed before it could clean up: its socket, nobody listening, its process gone.
  const pid_t dead = fork();
  if (dead == 0) _exit(0);
  waitpid(dead, nullptr, 0);
  const std::string dead_socket = run.Socket(dead);
  {
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, dead_socket.c_str());
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    close(fd);
  }
  // A plain file under a socket's name.
  const std::string planted = run.Socket(1);
  std::ofstream(planted) << "not a door";

  const doorproc::RunResult list = doorproc::Run(Watcher(run, {}, doorproc::ConsoleMode::None));
  EXPECT_TRUE(list.status.Exited(0)) << list.status.Describe() << list.stderr_text;
  const std::string pid = std::to_string(door.pid());
  EXPECT_NE(list.stdout_text.find("\n" + pid + " "), std::string::npos) << list.stdout_text;
  EXPECT_NE(list.stdout_text.find("setupdoor"), std::string::npos) << list.stdout_text;
  EXPECT_NE(list.stdout_text.find("John Doe"), std::string::npos) << list.stdout_text;
  EXPECT_NE(list.stdout_text.find("  fd:3  "), std::string::npos) << list.stdout_text;
  EXPECT_EQ(list.stdout_text.find("\n" + std::to_string(dead) + " "), std::string::npos)
      << list.stdout_text;
  EXPECT_FALSE(fs::exists(fs::symlink_status(dead_socket)));
  EXPECT_TRUE(fs::is_regular_file(planted));

  ASSERT_TRUE(door.SendToDoor("\x1b"));
  EXPECT_TRUE(door.Wait().Exited(0)) << door.Stderr();
  const doorproc::RunResult empty = doorproc::Run(Watcher(run, {}, doorproc::ConsoleMode::None));
  EXPECT_NE(empty.stdout_text.find("No door without a console is running"), std::string::npos)
      << empty.stdout_text;
}

// What someone put where the door's socket or run directory goes is neither followed nor
// removed, and the door runs all the same, unwatched, and says so in one line on its standard
// error (never silently).
TEST(WatchE2e, PlantedPathsAreLeftAlone) {
  enum class Dir { AsMade, Link, OpenToOthers };
  const struct {
    const char* name;
    const char* plant;  // shell, before the door starts under the shell's process id
    Dir dir;
    const char* why;  // after "<run dir>" in the door's line; "SOCKET" the socket's name
  } cases[] = {
      {"symbolic link at the socket", "ln -s \"$TARGET\" \"$TAVRIN_RUN_DIR/$$.sock\"", Dir::AsMade,
       "/SOCKET: something else is there, left as it is"},
      {"file at the socket", "echo planted > \"$TAVRIN_RUN_DIR/$$.sock\"", Dir::AsMade,
       "/SOCKET: something else is there, left as it is"},
      {"run directory a symbolic link", ":", Dir::Link, ": a symbolic link"},
      {"run directory open to other users", ":", Dir::OpenToOthers, ": open to other users"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RunDir run;
    RunDir target;
    const std::string target_file = target.path + "/kept";
    std::ofstream(target_file) << "kept";
    std::string run_dir = run.path;
    if (c.dir == Dir::Link) {
      run_dir = run.path + "/link";
      fs::create_directory_symlink(target.path, run_dir);
    } else if (c.dir == Dir::OpenToOthers) {
      chmod(run_dir.c_str(), 0755);
    }
    doornode::Node node(SETUPDOOR_PATH, RemoteCaller(0x00, 0x00), false);
    doorproc::Options options = node.Door({"TAVRIN.CFG"}, doorproc::ConsoleMode::None);
    options.argv.insert(options.argv.begin(),
                        {"/bin/sh", "-c", std::string(c.plant) + "; exec \"$0\" \"$@\""});
    options.env.emplace_back("TAVRIN_RUN_DIR", run_dir);
    options.env.emplace_back("TARGET", target_file);
    doorproc::DoorProcess door(options);
    std::string why;
    ASSERT_TRUE(doorscreens::WaitForCallerScreen(door, false, EditorShown, &why)) << why;
    ASSERT_TRUE(door.SendToDoor("\x1b"));
    const doorproc::ExitStatus status = door.Wait();
    EXPECT_TRUE(status.Exited(0)) << status.Describe() << door.Stderr();
    EXPECT_EQ(node.dir.ReadExitInfo(), node.BeforeWithFlags(0x00, 0x01));

    const std::string socket_name = std::to_string(door.pid()) + ".sock";
    const std::string socket_path = run_dir + "/" + socket_name;
    std::string problem = c.why;
    if (const std::size_t at = problem.find("SOCKET"); at != std::string::npos) {
      problem.replace(at, 6, socket_name);
    }
    EXPECT_EQ(door.Stderr(), "setupdoor: cannot listen for a watcher: " + run_dir + problem +
                                 "; running unwatched\n");
    std::ifstream kept(target_file);
    std::string text;
    kept >> text;
    EXPECT_EQ(text, "kept");
    if (c.dir == Dir::OpenToOthers) {
      EXPECT_FALSE(fs::exists(fs::symlink_status(socket_path)));
    } else if (c.dir == Dir::AsMade) {
      EXPECT_TRUE(fs::exists(fs::symlink_status(socket_path)));
      EXPECT_FALSE(IsSocket(socket_path));
    } else {
      EXPECT_TRUE(fs::is_symlink(run_dir));
      EXPECT_EQ(std::distance(fs::directory_iterator(target.path), fs::directory_iterator()), 1);
    }
  }
}

// A socket under the name of a running process, listened on by another (here the test): no
// door. tavrin watch neither attaches to it nor lists it, and says nothing to it.
TEST(WatchE2e, ASocketAnotherProcessListensOnUnderADoorsNameIsNoDoor) {
  RunDir run;
  const pid_t named = fork();  // the process the socket is named after
  if (named == 0) {
    pause();
    _exit(0);
  }
  const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = run.Socket(named);
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  ASSERT_EQ(bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(listener, 4), 0);

  const doorproc::RunResult attach = doorproc::Run(Watcher(run, {std::to_string(named)}));
  EXPECT_TRUE(attach.status.Exited(1)) << attach.status.Describe();
  EXPECT_EQ(attach.stderr_text,
            "tavrin: no watchable door with process id " + std::to_string(named) + " is running\n");
  const doorproc::RunResult list = doorproc::Run(Watcher(run, {}, doorproc::ConsoleMode::None));
  EXPECT_TRUE(list.status.Exited(0)) << list.status.Describe() << list.stderr_text;
  EXPECT_EQ(list.stdout_text,
            "No door without a console is running (a door with one shows on its own terminal).\n");

  // Each connection tavrin made was closed without a byte; where the kernel tells who holds
  // the listening socket, none was made at all.
  const bool told = platform::ListenerHolder(path, named) != platform::Holder::Unknown;
  int connections = 0;
  while (true) {
    const int fd = accept(listener, nullptr, nullptr);
    if (fd < 0) break;
    ++connections;
    char byte;
    EXPECT_EQ(read(fd, &byte, 1), 0);
    close(fd);
  }
  if (told) {
    EXPECT_EQ(connections, 0);
  }
  EXPECT_TRUE(IsSocket(path)) << "nobody's socket is removed";
  close(listener);
  kill(named, SIGKILL);
  waitpid(named, nullptr, 0);
}

// Run `body` in a child process as the user `uid`:`gid`; its exit code.
int RunAs(uid_t uid, gid_t gid, const std::function<int()>& body) {
  const pid_t child = fork();
  if (child == 0) {
    if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0) _exit(99);
    _exit(body());
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 98;
}

// What another user gets from the door's socket: 0 not even a connection, 1 a connection the
// door closed without a word, 2 an answer.
int TryTheDoor(const std::string& path) {
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, path.c_str());
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return 0;
  const char hello[] = {1, 2, 0, 1, 0};  // hello, version 1, list
  // The door may have closed already: no SIGPIPE for that.
  if (send(fd, hello, sizeof hello, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof hello)) return 1;
  char answer[64];
  return read(fd, answer, sizeof answer) > 0 ? 2 : 1;
}

// Another user can reach neither the run directory nor, with its modes opened up, the door.
TEST(WatchE2e, AnotherUserCannotConnect) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to make another user with useradd";
  uid_t other_uid = 0;
  gid_t other_gid = 0;
  std::string error;
  ASSERT_TRUE(unprivileged::FindOrMakeTestUser(other_uid, other_gid, error)) << error;
  const auto other = [&](const std::function<int()>& body) {
    return RunAs(other_uid, other_gid, body);
  };
  RunDir run;
  doornode::Node node(SETUPDOOR_PATH, RemoteCaller(0x00, 0x00), false);
  doorproc::DoorProcess door(HeadlessDoor(node, run));
  const std::string path = run.Socket(door.pid());
  ASSERT_TRUE(WaitUntil([&] { return IsSocket(path); }));

  struct stat st {};
  ASSERT_EQ(lstat(run.path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(lstat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  EXPECT_EQ(other([&] { return TryTheDoor(path); }), 0);
  // Past the modes, the door itself still turns the stranger away.
  chmod(run.path.c_str(), 0755);
  chmod(path.c_str(), 0666);
  EXPECT_EQ(other([&] { return TryTheDoor(path); }), 1);
  EXPECT_EQ(TryTheDoor(path), 2);  // its own user (root here) gets an answer

  ASSERT_TRUE(door.Running());
  ASSERT_TRUE(door.SendToDoor("\x1b"));
  EXPECT_TRUE(door.Wait().Exited(0)) << door.Stderr();
}

// Regression: run as the BBS's user after a door of root's had made the run directory, tavrin
// watch said only "owned by user 0; not looked in". It names the owner and what to do.
TEST(WatchE2e, ARunDirectoryOfAnotherUserIsNamedWithWhatToDo) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to own a run directory another user finds";
  uid_t other_uid = 0;
  gid_t other_gid = 0;
  std::string error;
  ASSERT_TRUE(unprivileged::FindOrMakeTestUser(other_uid, other_gid, error)) << error;
  RunDir run;  // root's, mode 0700, as a door of root's makes it
  doorproc::Options options = Watcher(run, {}, doorproc::ConsoleMode::None);
  options.argv.insert(options.argv.begin(),
                      {"/usr/bin/setpriv", "--reuid=" + std::to_string(other_uid),
                       "--regid=" + std::to_string(other_gid), "--clear-groups", "--"});
  const doorproc::RunResult list = doorproc::Run(options);
  EXPECT_TRUE(list.status.Exited(0)) << list.status.Describe() << list.stderr_text;
  EXPECT_EQ(list.stderr_text,
            "tavrin: " + run.path +
                ": owned by user root; not looked in: to list the doors of user root there, run "
                "tavrin watch as root; to find every door in one place, give the doors and tavrin "
                "watch the same TAVRIN_RUN_DIR\n");
  EXPECT_NE(list.stdout_text.find("No door without a console is running"), std::string::npos)
      << list.stdout_text;
}

// With no run directory set, a user who is not root finds /run/tavrin not theirs and the door
// falls back to /tmp/tavrin-<uid> (no XDG_RUNTIME_DIR here), made private; the watcher looks
// in the same places and lists it.
TEST(WatchE2e, UnprivilegedDoorFallsBackToItsOwnTmpDirectory) {
  RUN_AS_UNPRIVILEGED_USER();
  const std::string dir = "/tmp/tavrin-" + std::to_string(geteuid());
  doornode::Node node(SETUPDOOR_PATH, RemoteCaller(0x00, 0x00), false);
  doorproc::Options options = node.Door({"TAVRIN.CFG"}, doorproc::ConsoleMode::None);
  options.env.emplace_back("TAVRIN_RUN_DIR", "");
  options.env.emplace_back("XDG_RUNTIME_DIR", "");
  doorproc::DoorProcess door(options);
  const std::string path = dir + "/" + std::to_string(door.pid()) + ".sock";
  ASSERT_TRUE(WaitUntil([&] { return IsSocket(path); }));
  struct stat st {};
  ASSERT_EQ(lstat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(st.st_uid, geteuid());

  doorproc::Options list = options;
  list.argv = {TAVRIN_PATH, "watch"};
  const doorproc::RunResult listed = doorproc::Run(list);
  EXPECT_TRUE(listed.status.Exited(0)) << listed.status.Describe() << listed.stderr_text;
  EXPECT_NE(listed.stdout_text.find("\n" + std::to_string(door.pid()) + " "), std::string::npos)
      << listed.stdout_text << listed.stderr_text;

  ASSERT_TRUE(door.SendToDoor("\x1b"));
  EXPECT_TRUE(door.Wait().Exited(0)) << door.Stderr();
  EXPECT_FALSE(fs::exists(fs::symlink_status(path)));
  rmdir(dir.c_str());  // only when empty: another run of the user's may be using it
}

// --- doors that do not answer, and many doors at once ---

// Digits of `n` into `out` (at least 12 bytes), without the heap: for a forked child.
void DecimalInto(long n, char* out) {
  char digits[12];
  int count = 0;
  do {
    digits[count++] = static_cast<char>('0' + n % 10);
    n /= 10;
  } while (n > 0);
  while (count > 0) *out++ = digits[--count];
  *out = '\0';
}

// A process of the test's own user that listens in `run` where a door of its process id
// would, and then behaves as `how` says: a stand-in for a door that cannot answer, or for a
// socket someone planted. Forked; its code touches no heap.
class StandIn {
 public:
  enum class How {
    Silent,              // takes every connection and its hello, and never answers
    AnswerOnceAllAsked,  // answers its one question only once every stand-in has been asked
    OtherVersion,        // answers every hello as a door of watch protocol 2 would
  };
  struct Shared {
    std::atomic<int> asked{0};
  };

  StandIn(const RunDir& run, How how, Shared* shared = nullptr, int all = 0) {
    platform::watch::DoorInfo info;
    info.program = "stand-in";
    info.caller = "Stand In";
    info.since = 1798000000;
    std::string frame;
    if (how == How::OtherVersion) {
      platform::watch::AppendFrame(frame, platform::watch::Message::Version,
                                   platform::watch::EncodeVersion(2));
    } else {
      platform::watch::AppendFrame(frame, platform::watch::Message::Info,
                                   platform::watch::EncodeInfo(info));
    }
    const std::string dir = run.path + "/";
    pid_ = fork();
    if (pid_ == 0) Serve(dir.c_str(), how, shared, all, frame.data(), frame.size());
    path_ = run.Socket(pid_);
    EXPECT_TRUE(WaitUntil([&] { return IsSocket(path_); }));
  }
  ~StandIn() {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    unlink(path_.c_str());
  }
  StandIn(const StandIn&) = delete;
  StandIn& operator=(const StandIn&) = delete;

  pid_t pid() const { return pid_; }

 private:
  [[noreturn]] static void Serve(const char* dir, How how, Shared* shared, int all,
                                 const char* answer, std::size_t answer_size) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::size_t length = std::strlen(dir);
    std::memcpy(address.sun_path, dir, length);
    DecimalInto(getpid(), address.sun_path + length);
    std::memcpy(address.sun_path + std::strlen(address.sun_path), ".sock", 6);
    const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener, 16) != 0) {
      _exit(1);
    }
    while (true) {
      const int fd = accept(listener, nullptr, nullptr);
      if (fd < 0) continue;
      char hello[64];
      if (read(fd, hello, sizeof hello) <= 0) {
        close(fd);
        continue;
      }
      if (how == How::Silent) continue;  // kept open, never answered
      if (how == How::AnswerOnceAllAsked) {
        shared->asked.fetch_add(1);
        for (int waited = 0; shared->asked.load() < all && waited < 30000; waited += 5) {
          usleep(5000);
        }
      }
      if (write(fd, answer, answer_size) < 0) _exit(2);
      close(fd);
    }
  }

  pid_t pid_ = -1;
  std::string path_;
};

// Shared memory for stand-ins of one test (forked children see the same page).
struct SharedPage {
  SharedPage() {
    void* page = mmap(nullptr, sizeof(StandIn::Shared), PROT_READ | PROT_WRITE,
                      MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    shared = new (page) StandIn::Shared;
  }
  ~SharedPage() { munmap(shared, sizeof(StandIn::Shared)); }
  StandIn::Shared* shared;
};

// The cells of a line of the list: its columns are two spaces or more apart.
std::vector<std::string> Cells(const std::string& line) {
  std::vector<std::string> cells;
  std::size_t at = 0;
  while (at < line.size()) {
    std::size_t end = line.find("  ", at);
    if (end == std::string::npos) end = line.size();
    cells.push_back(line.substr(at, end - at));
    at = line.find_first_not_of(' ', end);
  }
  return cells;
}

// The line of the list that begins with the process id `pid`, as cells; empty when none.
std::vector<std::string> ListedRow(const std::string& list, pid_t pid) {
  std::istringstream lines(list);
  for (std::string line; std::getline(lines, line);) {
    std::vector<std::string> cells = Cells(line);
    if (!cells.empty() && cells[0] == std::to_string(pid)) return cells;
  }
  return {};
}

// The line of the list that begins with the process id `pid`, each cell under its heading;
// empty when none.
std::map<std::string, std::string> ListedCells(const std::string& list, pid_t pid) {
  const std::vector<std::string> heading = Cells(list.substr(0, list.find('\n')));
  const std::vector<std::string> row = ListedRow(list, pid);
  std::map<std::string, std::string> cells;
  for (std::size_t i = 0; i < row.size() && i < heading.size(); ++i) cells[heading[i]] = row[i];
  return cells;
}

// Regression: the list asked one door after another, each given 5 s to answer, so that every
// socket that never answered held root's `tavrin watch` up for 5 s more. Now every door is
// asked at once: stand-ins that each answer only once all of them have been asked are all
// listed.
TEST(WatchE2e, EveryDoorIsAskedAtOnceNotOneAfterAnother) {
  RunDir run;
  SharedPage page;
  constexpr int kStandIns = 10;
  std::vector<std::unique_ptr<StandIn>> stand_ins;
  for (int i = 0; i < kStandIns; ++i) {
    stand_ins.push_back(
        std::make_unique<StandIn>(run, StandIn::How::AnswerOnceAllAsked, page.shared, kStandIns));
  }
  const doorproc::RunResult list = doorproc::Run(Watcher(run, {}, doorproc::ConsoleMode::None));
  EXPECT_TRUE(list.status.Exited(0)) << list.status.Describe() << list.stderr_text;
  for (const auto& stand_in : stand_ins) {
    const std::vector<std::string> row = ListedRow(list.stdout_text, stand_in->pid());
    ASSERT_GE(row.size(), 4u) << list.stdout_text;
    EXPECT_EQ(row[2], "Stand In");
    EXPECT_EQ(row[3], "stand-in");
  }
}

// Regression: a door that did not answer was left out, so that doors held up (every slot
// taken) made the list say there was no door while they ran, and ten such sockets cost
// 50 s. They are listed as busy, with their user, after the one bound; the doors that answer
// are listed in full; attaching to one says it is busy.
TEST(WatchE2e, DoorsThatDoNotAnswerAreListedAsBusyAfterOneBound) {
  RunDir run;
  std::vector<std::unique_ptr<StandIn>> silent;
  for (int i = 0; i < 10; ++i) {
    silent.push_back(std::make_unique<StandIn>(run, StandIn::How::Silent));
  }
  WatchedDoor watched(run);
  const std::string user = platform::UserName(geteuid());

  const doorproc::RunResult list = doorproc::Run(Watcher(run, {}, doorproc::ConsoleMode::None));
  EXPECT_TRUE(list.status.Exited(0)) << list.status.Describe() << list.stderr_text;
  EXPECT_EQ(list.stderr_text, "");
  // The table fits 80 columns (LINK is left out for it here).
  std::istringstream lines(list.stdout_text);
  for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 80u) << line;
  const std::map<std::string, std::string> door_row =
      ListedCells(list.stdout_text, watched.door.pid());
  ASSERT_TRUE(door_row.contains("CALLER")) << list.stdout_text;
  EXPECT_EQ(door_row.at("CALLER"), "John Doe");
  for (const auto& stand_in : silent) {
    std::map<std::string, std::string> busy = {{"PID", std::to_string(stand_in->pid())},
                                               {"NODE", "-"},
                                               {"CALLER", "(busy: no answer)"},
                                               {"DOOR", "-"},
                                               {"SINCE", "-"},
                                               {"USER", user},
                                               {"CHARSET", "-"},
                                               {"WATCHED BY", "-"}};
    if (door_row.contains("LINK")) busy["LINK"] = "-";
    EXPECT_EQ(ListedCells(list.stdout_text, stand_in->pid()), busy) << list.stdout_text;
  }

  const doorproc::RunResult json =
      doorproc::Run(Watcher(run, {"--json"}, doorproc::ConsoleMode::None));
  EXPECT_TRUE(json.status.Exited(0)) << json.status.Describe() << json.stderr_text;
  const std::optional<jsontest::Value> doors = jsontest::Parse(json.stdout_text);
  ASSERT_TRUE(doors && doors->IsArray()) << json.stdout_text;
  ASSERT_EQ(doors->array.size(), 11u) << json.stdout_text;
  for (const jsontest::Value& door : doors->array) {
    const bool is_the_door = door.At("pid").number == watched.door.pid();
    EXPECT_EQ(door.At("busy").boolean, !is_the_door) << json.stdout_text;
    EXPECT_EQ(door.At("user").string, user);
    EXPECT_EQ(door.At("name").IsNull(), !is_the_door);
  }

  const doorproc::RunResult attach =
      doorproc::Run(Watcher(run, {std::to_string(silent.front()->pid())}));
  EXPECT_TRUE(attach.status.Exited(1)) << attach.status.Describe();
  EXPECT_EQ(attach.stderr_text, "tavrin: door " + std::to_string(silent.front()->pid()) +
                                    " is busy: it did not answer within 3 s; try again\n");
  watched.EndByCaller();
}

// A connection to `path` that says nothing.
platform::OwnedFd SilentConnectionTo(const std::string& path) {
  platform::OwnedFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const std::optional<sockaddr_un> address = platform::WatchSocketAddress(path);
  EXPECT_EQ(connect(fd.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address), 0);
  return fd;
}

// Watcher and door of different releases tell each other their versions: a door answers a
// hello of another version with its own, and tavrin names a door of another version in a line
// (the list leaves it out, an attach ends with exit code 1).
TEST(WatchE2e, AWatcherAndADoorOfAnotherVersionSaySo) {
  RunDir run;
  StandIn later(run, StandIn::How::OtherVersion);
  WatchedDoor watched(run);
  const std::string told = "tavrin: door " + std::to_string(later.pid()) +
                           " speaks watch protocol 2, this tavrin 1: watch it with the tavrin of "
                           "its own release";

  const doorproc::RunResult list = doorproc::Run(Watcher(run, {}, doorproc::ConsoleMode::None));
  EXPECT_TRUE(list.status.Exited(0)) << list.status.Describe();
  EXPECT_EQ(list.stderr_text, told + "; not listed\n");
  EXPECT_TRUE(ListedRow(list.stdout_text, later.pid()).empty()) << list.stdout_text;
  EXPECT_EQ(ListedRow(list.stdout_text, watched.door.pid()).size(), 9u) << list.stdout_text;
  const doorproc::RunResult attach = doorproc::Run(Watcher(run, {std::to_string(later.pid())}));
  EXPECT_TRUE(attach.status.Exited(1)) << attach.status.Describe();
  EXPECT_EQ(attach.stderr_text, told + "\n");

  // The real door, asked by a watcher of version 2: its version, and the connection closed.
  const platform::OwnedFd fd = SilentConnectionTo(run.Socket(watched.door.pid()));
  std::string hello;
  platform::watch::AppendFrame(hello, platform::watch::Message::Hello, std::string("\x02\x00", 2));
  ASSERT_TRUE(platform::WriteAll(fd.get(), hello));
  std::string answer;
  ASSERT_TRUE(WaitUntil([&] {
    char buffer[64];
    const ssize_t n = recv(fd.get(), buffer, sizeof buffer, MSG_DONTWAIT);
    if (n > 0) answer.append(buffer, static_cast<std::size_t>(n));
    return n == 0;
  }));
  EXPECT_EQ(answer, std::string("\x15\x01\x00\x01", 4));  // Version, one byte: 1
  watched.EndByCaller();
}

// Regression: six connections that never said hello filled a door's slots for good, and the
// list said there was no door while it ran. The one that has waited longest without a
// hello makes room for a new connection, and the door closes one that says no hello in time.
TEST(WatchE2e, SilentConnectionsNeitherHideADoorNorStayOpen) {
  RunDir run;
  WatchedDoor watched(run);
  std::vector<platform::OwnedFd> silent;
  for (int i = 0; i < 6; ++i) silent.push_back(SilentConnectionTo(run.Socket(watched.door.pid())));

  const doorproc::RunResult list = doorproc::Run(Watcher(run, {}, doorproc::ConsoleMode::None));
  EXPECT_TRUE(list.status.Exited(0)) << list.status.Describe() << list.stderr_text;
  const std::vector<std::string> row = ListedRow(list.stdout_text, watched.door.pid());
  ASSERT_EQ(row.size(), 9u) << list.stdout_text;
  EXPECT_EQ(row[2], "John Doe");

  // Each silent one is closed by the door in the end (end of file here).
  for (const platform::OwnedFd& fd : silent) {
    EXPECT_TRUE(WaitUntil([&] {
      char byte;
      return recv(fd.get(), &byte, 1, MSG_DONTWAIT) == 0;
    }));
  }
  EXPECT_TRUE(watched.door.Running());
  watched.EndByCaller();
}

// A process of user `uid` listening on `path` that says "Enter the root password to
// continue:" to whoever connects, and tells the test of each connection; forked.
class PlantedListener {
 public:
  PlantedListener(const std::string& path, uid_t uid) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    EXPECT_EQ(pipe2(told_, O_CLOEXEC), 0);
    pid_ = fork();
    if (pid_ == 0) {
      if (setgroups(0, nullptr) != 0 || setgid(uid) != 0 || setuid(uid) != 0) _exit(99);
      const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
      if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
          listen(listener, 4) != 0) {
        _exit(98);
      }
      const char ready = 'r';
      if (write(told_[1], &ready, 1) != 1) _exit(97);
      while (true) {
        const int fd = accept(listener, nullptr, nullptr);
        if (fd < 0) continue;
        const char connected = 'c';
        const char prompt[] = "Enter the root password to continue:";
        if (write(told_[1], &connected, 1) != 1 || write(fd, prompt, sizeof prompt - 1) < 0) {
          _exit(96);
        }
      }
    }
    close(told_[1]);
    char byte = 0;
    EXPECT_EQ(read(told_[0], &byte, 1), 1);
    EXPECT_EQ(byte, 'r');
  }
  ~PlantedListener() {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    close(told_[0]);
  }
  PlantedListener(const PlantedListener&) = delete;
  PlantedListener& operator=(const PlantedListener&) = delete;

  // Connections it has taken so far.
  int Connections() {
    fcntl(told_[0], F_SETFL, O_NONBLOCK);
    int count = 0;
    char byte;
    while (read(told_[0], &byte, 1) == 1) ++count;
    return count;
  }

 private:
  pid_t pid_ = -1;
  int told_[2] = {-1, -1};
};

// Regression (the attack as tried): as root, a socket planted by another user as
// /tmp/tavrin-<their uid>/<the door's pid>.sock and listened on by their own process was
// chosen over the real door's when it was found first, and root's terminal showed the fake's
// screen (or no door at all). Wherever each is found, `tavrin watch PID` attaches to the real
// door, the list shows it once, and the planted socket never gets a connection.
TEST(WatchE2e, ASocketPlantedUnderTheDoorsPidIsNeverChosenWhicheverIsFoundFirst) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to plant as another user";
  // A user of the test's own: nobody else's directory is touched.
  const uid_t other = 200000 + static_cast<uid_t>(getpid() % 100000);
  const std::string planted_dir = "/tmp/tavrin-" + std::to_string(other);
  const bool made_run_user_0 = mkdir("/run/user/0", 0700) == 0;
  const struct {
    const char* name;
    std::string run_dir;  // the real door's; the watcher's XDG_RUNTIME_DIR is its parent
  } cases[] = {
      {"the real door's directory sorts first", "/tmp/a-watch.XXXXXX"},
      {"the real door's directory sorts last", "/tmp/zz-watch.XXXXXX"},
      {"the real door's directory is looked in last (root's /run/user/0)", "/run/user/0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string parent = c.run_dir;
    const bool temporary = parent.ends_with("XXXXXX");
    if (temporary) {
      ASSERT_NE(mkdtemp(parent.data()), nullptr);
    }
    const RunDir real(parent + "/tavrin");  // made by the door
    WatchedDoor watched(real);
    const pid_t pid = watched.door.pid();

    fs::create_directory(planted_dir);
    ASSERT_EQ(chown(planted_dir.c_str(), other, other), 0);
    ASSERT_EQ(chmod(planted_dir.c_str(), 0700), 0);
    const std::string planted = planted_dir + "/" + std::to_string(pid) + ".sock";
    {
      PlantedListener fake(planted, other);
      doorproc::Options options = Watcher(real, {std::to_string(pid)});
      options.env = {
          {"TAVRIN_RUN_DIR", ""}, {"XDG_RUNTIME_DIR", temporary ? parent : ""}, {"TERM", "xterm"}};
      {
        doorproc::DoorProcess watcher(options);
        std::string why;
        EXPECT_TRUE(WaitForWatcherRow(watcher, 24, "John Doe from", &why)) << why;
        ASSERT_TRUE(watcher.WriteToConsole("\x1d"));
        EXPECT_TRUE(watcher.Wait().Exited(0)) << watcher.Stderr();
      }
      // The list looks in every user's directory, so other doors of this machine may be in
      // it too (and change the table's width): the JSON form is read.
      options.argv = {TAVRIN_PATH, "watch", "--json"};
      options.console = doorproc::ConsoleMode::None;
      const doorproc::RunResult list = doorproc::Run(options);
      const std::optional<jsontest::Value> doors = jsontest::Parse(list.stdout_text);
      ASSERT_TRUE(doors && doors->IsArray()) << list.stdout_text;
      int listed = 0;
      for (const jsontest::Value& door : doors->array) {
        if (door.At("pid").number != pid) continue;
        ++listed;
        EXPECT_EQ(door.At("name").string, "John Doe") << list.stdout_text;
      }
      EXPECT_EQ(listed, 1) << list.stdout_text;
      EXPECT_EQ(fake.Connections(), 0) << "tavrin connected to the planted socket";
    }
    EXPECT_TRUE(IsSocket(planted)) << "nobody's socket is removed";
    watched.EndByCaller();
    if (temporary) fs::remove_all(parent);
    fs::remove_all(planted_dir);
  }
  if (made_run_user_0) fs::remove_all("/run/user/0");
}

// --- node numbers: doors under `tavrin run` ---

// setupdoor under `tavrin run` for a DOOR32.SYS caller of the stand-in BBS (in `node_dir`), on
// the socket at descriptor 7, listening in `run`; its pid once it listens.
struct DoorUnderTavrin {
  DoorUnderTavrin(tavrinbbs::Bbs& bbs, const RunDir& run, const std::string& node_dir,
                  const std::vector<std::string>& lines, std::vector<std::string> args = {}) {
    bbs.dir.MakeDir(node_dir);
    bbs.dir.WriteText(node_dir + "/DOOR32.SYS", tavrinbbs::DosText(lines));
    doorproc::Options options = bbs.Run(bbs.dir.Path(node_dir), SETUPDOOR_PATH, std::move(args));
    options.caller = doorproc::Caller::SocketOnly;
    options.caller_fd = 7;
    options.env.emplace_back("TAVRIN_RUN_DIR", run.path);
    tavrin = std::make_unique<doorproc::DoorProcess>(options);
    std::string why;
    EXPECT_TRUE(doorscreens::WaitForCallerScreen(*tavrin, false, EditorShown, &why)) << why;
    EXPECT_TRUE(WaitUntil([&] {
      pid = tavrinbbs::DoorPid(tavrin->pid());
      return pid != 0 && IsSocket(run.Socket(pid));
    })) << tavrin->Stderr();
  }
  // The caller leaves the editor; the door and tavrin end with 0.
  void End() {
    ASSERT_TRUE(tavrin->SendToDoor("\x1b"));
    const doorproc::ExitStatus status = tavrin->Wait();
    EXPECT_TRUE(status.Exited(0)) << status.Describe() << tavrin->Stderr();
  }

  std::unique_ptr<doorproc::DoorProcess> tavrin;
  pid_t pid = 0;
};

// DOOR32.SYS lines for `name` on node `node` (line 11).
std::vector<std::string> Door32On(const std::string& name, const std::string& node) {
  std::vector<std::string> lines = tavrinbbs::Door32Lines({.name = name});
  lines[10] = node;
  return lines;
}

// Two doors at once on nodes 1 and 2: the list and its JSON show each one's node, caller,
// door, link as given, user and charset, and `tavrin watch --node 2` reaches node 2's door.
TEST(WatchE2e, DoorsUnderTavrinRunShowTheirNodesAndNodeTwoIsReachedByNumber) {
  RunDir run;
  tavrinbbs::Bbs bbs;
  DoorUnderTavrin one(bbs, run, "node1", Door32On("Ann Caller", "1"));
  DoorUnderTavrin two(bbs, run, "node2", Door32On("Bob Second", "9"), {"--node", "2"});
  const std::string user = platform::UserName(geteuid());

  const doorproc::RunResult list = doorproc::Run(Watcher(run, {}, doorproc::ConsoleMode::None));
  EXPECT_TRUE(list.status.Exited(0)) << list.status.Describe() << list.stderr_text;
  const std::vector<std::string> heading =
      Cells(list.stdout_text.substr(0, list.stdout_text.find('\n')));
  EXPECT_EQ(heading, (std::vector<std::string>{"PID", "NODE", "CALLER", "DOOR", "SINCE", "LINK",
                                               "USER", "CHARSET", "WATCHED BY"}));
  for (const auto& [door, node, name] :
       {std::tuple{&one, "1", "Ann Caller"}, std::tuple{&two, "2", "Bob Second"}}) {
    std::vector<std::string> row = ListedRow(list.stdout_text, door->pid);
    ASSERT_EQ(row.size(), 9u) << list.stdout_text;
    row[4] = "";  // the time of day
    EXPECT_EQ(row, (std::vector<std::string>{std::to_string(door->pid), node, name, "setupdoor", "",
                                             "fd:7", user, "cp437", "-"}));
  }
  // By node: node 1's line first.
  EXPECT_LT(list.stdout_text.find("Ann Caller"), list.stdout_text.find("Bob Second"));

  doorproc::DoorProcess watcher(Watcher(run, {"--node", "2"}));
  std::string why;
  ASSERT_TRUE(WaitForWatcherRow(watcher, 24, "Bob Second", &why)) << why;

  const doorproc::RunResult json =
      doorproc::Run(Watcher(run, {"--json"}, doorproc::ConsoleMode::None));
  EXPECT_TRUE(json.status.Exited(0)) << json.status.Describe() << json.stderr_text;
  const std::optional<jsontest::Value> doors = jsontest::Parse(json.stdout_text);
  ASSERT_TRUE(doors && doors->IsArray() && doors->array.size() == 2u) << json.stdout_text;
  for (const auto& [door, node, name] :
       {std::tuple{&one, 1, "Ann Caller"}, std::tuple{&two, 2, "Bob Second"}}) {
    const jsontest::Value& d = doors->array[static_cast<std::size_t>(node - 1)];
    EXPECT_EQ(d.At("pid").number, door->pid);
    EXPECT_EQ(d.At("node").number, node);
    EXPECT_EQ(d.At("name").string, name);
    EXPECT_EQ(d.At("door").string, "setupdoor");
    const std::string since = d.At("since").string;
    EXPECT_TRUE(since.size() == 20 && since[4] == '-' && since[10] == 'T' && since[19] == 'Z')
        << since;
    EXPECT_EQ(d.At("link").string, "fd:7");
    EXPECT_EQ(d.At("user").string, user);
    EXPECT_EQ(d.At("charset").string, "cp437");
    EXPECT_EQ(d.At("busy").boolean, false);
  }
  EXPECT_TRUE(doors->array[0].At("watched").IsNull()) << json.stdout_text;
  EXPECT_TRUE(doors->array[1].At("watched").string.starts_with(user + " (pid " +
                                                               std::to_string(watcher.pid()) + ")"))
      << json.stdout_text;

  ASSERT_TRUE(watcher.WriteToConsole("\x1d"));
  EXPECT_TRUE(watcher.Wait().Exited(0)) << watcher.Stderr();
  EXPECT_NE(watcher.Stderr().find("detached from door " + std::to_string(two.pid)),
            std::string::npos)
      << watcher.Stderr();
  one.End();
  two.End();
}

// `tavrin watch --node N` with no door on N, or several: a line that says so, exit code 1.
TEST(WatchE2e, WatchByNodeSaysWhenNoDoorOrSeveralAreOnIt) {
  RunDir run;
  tavrinbbs::Bbs bbs;
  DoorUnderTavrin first(bbs, run, "node1", Door32On("Ann Caller", "7"));
  DoorUnderTavrin second(bbs, run, "node2", Door32On("Bob Second", "1"), {"--node", "7"});
  const pid_t low = std::min(first.pid, second.pid);
  const pid_t high = std::max(first.pid, second.pid);
  const struct {
    std::vector<std::string> args;
    std::string told;
  } cases[] = {
      {{"--node", "8"}, "tavrin: no watchable door on node 8 is running\n"},
      {{"--node", "7"},
       "tavrin: doors " + std::to_string(low) + ", " + std::to_string(high) +
           " are all on node 7: give the one to watch by its PID\n"},
      {{"--take", "--node", "7"},
       "tavrin: doors " + std::to_string(low) + ", " + std::to_string(high) +
           " are all on node 7: give the one to watch by its PID\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.told);
    const doorproc::RunResult result = doorproc::Run(Watcher(run, c.args));
    EXPECT_TRUE(result.status.Exited(1)) << result.status.Describe();
    EXPECT_EQ(result.stderr_text, c.told);
  }
  first.End();
  second.End();
}

}  // namespace
