// Watching a running door from another terminal: a headless setupdoor with a socket caller, the
// sysop's `tavrin watch` on a pseudo-terminal, the run directory's rules checked on real files,
// sockets and users.
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include "tests/support/door_node.h"
#include "tests/support/door_process.h"
#include "tests/support/door_screens.h"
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
  RunDir() {
    char name[] = "/tmp/watch-run.XXXXXX";
    path = mkdtemp(name);
  }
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
          return list.stdout_text.find("COM1 38400 (gone)") != std::string::npos;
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
  EXPECT_NE(list.stdout_text.find("COM1 38400"), std::string::npos) << list.stdout_text;
  EXPECT_EQ(list.stdout_text.find("\n" + std::to_string(dead) + " "), std::string::npos)
      << list.stdout_text;
  EXPECT_FALSE(fs::exists(fs::symlink_status(dead_socket)));
  EXPECT_TRUE(fs::is_regular_file(planted));

  ASSERT_TRUE(door.SendToDoor("\x1b"));
  EXPECT_TRUE(door.Wait().Exited(0)) << door.Stderr();
  const doorproc::RunResult empty = doorproc::Run(Watcher(run, {}, doorproc::ConsoleMode::None));
  EXPECT_NE(empty.stdout_text.find("No doors are running."), std::string::npos)
      << empty.stdout_text;
}

// What someone put where the door's socket or run directory goes is neither followed nor
// removed, and the door runs all the same.
TEST(WatchE2e, PlantedPathsAreLeftAlone) {
  const struct {
    const char* name;
    const char* plant;  // shell, before the door starts under the shell's process id
    bool run_dir_is_link;
  } cases[] = {
      {"symbolic link at the socket", "ln -s \"$TARGET\" \"$TAVRIN_RUN_DIR/$$.sock\"", false},
      {"file at the socket", "echo planted > \"$TAVRIN_RUN_DIR/$$.sock\"", false},
      {"run directory a symbolic link", ":", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RunDir run;
    RunDir target;
    const std::string target_file = target.path + "/kept";
    std::ofstream(target_file) << "kept";
    std::string run_dir = run.path;
    if (c.run_dir_is_link) {
      run_dir = run.path + "/link";
      fs::create_directory_symlink(target.path, run_dir);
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

    const std::string socket_path = run_dir + "/" + std::to_string(door.pid()) + ".sock";
    std::ifstream kept(target_file);
    std::string text;
    kept >> text;
    EXPECT_EQ(text, "kept");
    if (!c.run_dir_is_link) {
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
  EXPECT_EQ(list.stdout_text, "No doors are running.\n");

  // Each connection tavrin made was closed without a byte.
  int connections = 0;
  while (true) {
    const int fd = accept(listener, nullptr, nullptr);
    if (fd < 0) break;
    ++connections;
    char byte;
    EXPECT_EQ(read(fd, &byte, 1), 0);
    close(fd);
  }
  EXPECT_GE(connections, 1);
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

}  // namespace
