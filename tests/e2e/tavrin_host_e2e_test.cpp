// tavrin run as the process between the BBS and the door: the signals it passes on and the
// door's life tied to its own, the descriptors of the caller's line it lets go, the console it
// leaves alone, and what it must never wait on or lose for want of a reader.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/e2e/tavrin_bbs.h"
#include "tests/support/wait_until.h"

namespace {

using tavrinbbs::AnnInTheSettingsDoor;
using tavrinbbs::Bbs;
using tavrinbbs::DoorPid;
using tavrinbbs::Ended;
using tavrinbbs::Gate;
using tavrinbbs::kAnnStored;
using tavrinbbs::NodeDirectories;
using tavrinbbs::NodeDirectoriesLeft;
using tavrinbbs::StoreAnn;

class TavrinHostE2e : public testing::TestWithParam<tavrinbbs::StoreKind> {};
INSTANTIATE_TEST_SUITE_P(Stores, TavrinHostE2e, tavrinbbs::kStoreKinds, tavrinbbs::StoreKindName);

// Regression: with tavrin's standard error a pipe whose reader had gone, the line for the sysop
// at the end killed tavrin with SIGPIPE before it stored the door's write-back: the caller's
// edit was lost and the node directory left behind. Now the edit is stored and the door's exit
// code is tavrin's.
TEST_P(TavrinHostE2e, AnEditIsNotLostWhenTheSysopsLineGoesToAPipeNobodyReads) {
  Bbs bbs(GetParam());
  StoreAnn(bbs);
  doorproc::Options options = bbs.Run(bbs.dir.Path("node1"), bbs.FlagsDoor("flags", "01", "02"));
  options.caller = doorproc::Caller::SocketOnly;
  options.caller_fd = 7;
  options.stderr_to_closed_pipe = true;
  const doorproc::RunResult run = doorproc::Run(options);
  EXPECT_TRUE(run.status.Exited(0)) << run.status.Describe();
  EXPECT_EQ(
      bbs.Listed(),
      "12\tAnn Caller\tC=01\tD=02\tanswer Yes\tnot set up\titems off off off off off off off on"
      " off off off off off off\n");
  EXPECT_EQ(NodeDirectoriesLeft(bbs), 0);
}

// Regression: SIGQUIT, SIGUSR1, SIGALRM (and every other signal that ends a process but
// SIGTERM, SIGINT and SIGHUP) killed tavrin and left the door serving the caller, writing its
// record into a node directory nobody read. Now each goes on to the door, whose end is then
// tavrin's as any other: the record it wrote back stored, its exit code 128 + the signal.
TEST_P(TavrinHostE2e, AnEditIsNotLostWhenTavrinGetsATerminatingSignalFirst) {
  for (const int signal_number : {SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGPROF, SIGRTMIN + 2}) {
    SCOPED_TRACE(strsignal(signal_number));
    Bbs bbs(GetParam());
    doorproc::DoorProcess run(AnnInTheSettingsDoor(bbs));
    ASSERT_TRUE(run.SendToDoor(" "));
    ASSERT_TRUE(run.WaitForCallerOutput("config your Tavrin"));
    const pid_t door = DoorPid(run.pid());
    ASSERT_GT(door, 0);
    run.Signal(signal_number);
    const doorproc::ExitStatus status = run.Wait();
    EXPECT_TRUE(status.Exited(128 + signal_number)) << status.Describe() << run.Stderr();
    EXPECT_TRUE(tavrinbbs::OneEndLine(
        run.Stderr(), {{"exit", std::to_string(128 + signal_number)}, {"written_back", "yes"}}));
    EXPECT_TRUE(Ended(door));
    EXPECT_EQ(bbs.Listed(), kAnnStored);
    EXPECT_EQ(NodeDirectoriesLeft(bbs), 0);
  }
}

// Regression: a door whose tavrin was killed (SIGKILL, which nothing can pass on) went on
// serving the caller for as long as they liked. Now it ends as on a hang-up: it writes its
// record back, into the node directory its tavrin left for a later run to find.
TEST(TavrinHostE2e, ADoorWhoseTavrinWasKilledEndsAsOnAHangUp) {
  Bbs bbs;
  doorproc::Options options = AnnInTheSettingsDoor(bbs);
  options.keep_door_end = true;  // the BBS keeps its copy: the door sees no end of file
  doorproc::DoorProcess run(options);
  ASSERT_TRUE(run.SendToDoor(" "));
  ASSERT_TRUE(run.WaitForCallerOutput("config your Tavrin"));
  const pid_t door = DoorPid(run.pid());
  ASSERT_GT(door, 0);
  const std::vector<std::string> nodes = NodeDirectories(bbs);
  ASSERT_EQ(nodes.size(), 1u);
  const std::string exitinfo = nodes[0] + "/EXITINFO.BBS";
  struct stat started {};
  ASSERT_EQ(stat(exitinfo.c_str(), &started), 0);
  run.Signal(SIGKILL);
  EXPECT_EQ(run.Wait().signal, SIGKILL);
  EXPECT_TRUE(testwait::WaitUntil([&] { return Ended(door); })) << "the door runs on";
  struct stat written {};
  ASSERT_EQ(stat(exitinfo.c_str(), &written), 0);
  EXPECT_NE(written.st_ino, started.st_ino) << "the door wrote its record back";
  EXPECT_EQ(written.st_size, started.st_size);
}

// Regression: tavrin started with SIGTERM, SIGINT and SIGHUP blocked (as some daemons start
// their children) gave the door the same mask, and the door ran on after the SIGTERM tavrin
// passed on. Now the door gets them unblocked and ends.
TEST(TavrinHostE2e, ADoorThatCannotBeStoppedWhenTavrinStartsWithTheSignalsBlocked) {
  const struct {
    int signal;
    int code;
  } cases[] = {{SIGTERM, 143}, {SIGINT, 130}, {SIGHUP, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(strsignal(c.signal));
    Bbs bbs;
    doorproc::Options options = AnnInTheSettingsDoor(bbs);
    options.blocked_signals = {SIGTERM, SIGINT, SIGHUP};
    doorproc::DoorProcess run(options);
    ASSERT_TRUE(run.WaitForCallerOutput("config your Tavrin"));
    run.Signal(c.signal);
    const doorproc::ExitStatus status = run.Wait();
    EXPECT_TRUE(status.Exited(c.code)) << status.Describe() << run.Stderr();
    EXPECT_EQ(bbs.Listed(), kAnnStored);
  }
}

// Regression: tavrin started with SIGTERM, SIGINT and SIGHUP blocked kept them blocked for
// itself too: a SIGTERM while it waited for a store another program held locked was not acted
// on, and tavrin went on (here to the end of its wait for the store). Now it unblocks them at
// its start and ends on the SIGTERM before any door starts.
TEST(TavrinHostE2e, TavrinThatCannotBeStoppedBeforeTheDoorWhenStartedWithTheSignalsBlocked) {
  Bbs bbs;
  StoreAnn(bbs);
  sqlite3* lock = nullptr;
  ASSERT_EQ(sqlite3_open(bbs.Store().c_str(), &lock), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(lock, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  doorproc::Options options = bbs.Run(bbs.dir.Path("node1"), bbs.SnapshotDoor("out"));
  options.caller = doorproc::Caller::SocketOnly;
  options.caller_fd = 7;
  options.blocked_signals = {SIGTERM, SIGINT, SIGHUP};
  doorproc::DoorProcess run(options);
  // tavrin itself, not the test's child before it runs tavrin.
  const std::filesystem::path tavrin = std::filesystem::canonical(TAVRIN_PATH);
  const std::string exe = "/proc/" + std::to_string(run.pid()) + "/exe";
  ASSERT_TRUE(testwait::WaitUntil([&] {
    std::error_code ec;
    return std::filesystem::read_symlink(exe, ec) == tavrin;
  }));
  run.Signal(SIGTERM);
  const doorproc::ExitStatus status = run.Wait();
  sqlite3_exec(lock, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(lock);
  EXPECT_EQ(status.signal, SIGTERM) << status.Describe() << run.Stderr();
  EXPECT_FALSE(bbs.dir.Exists("out/env")) << "the door started";
  EXPECT_EQ(bbs.Listed(), kAnnStored);
}

// Regression: under `--link stdio` (and a link naming the terminal) on the caller's
// pseudo-terminal, tavrin kept standard input, output and error on it, so the sysop's Alt-H or
// Alt-L never dropped the line: the caller's terminal saw its end only when tavrin ended. Now
// tavrin lets go of every descriptor of the line once the door has it, and the caller sees the
// hang-up at once while the door goes on at the sysop's console.
TEST(TavrinHostE2e, AHangUpThatDoesNotHangUp) {
  const struct {
    const char* what;
    const char* keys;
  } ways[] = {{"Alt-H", "\x1bh"}, {"Alt-L", "\x1bl"}};
  for (const auto& way : ways) {
    for (const char* link : {"stdio", "$PTS"}) {
      SCOPED_TRACE(std::string(way.what) + ", --link " + link);
      Bbs bbs;
      bbs.dir.MakeDir("node1");
      bbs.dir.WriteText("node1/DOOR.SYS", tavrinbbs::DosText(tavrinbbs::DoorSysLines({})));
      doorproc::Options options =
          bbs.Run(bbs.dir.Path("node1"),
                  bbs.ScriptDoor("echo-door", std::string("exec ") + TEST_DOOR_PATH + " echo"),
                  {"--link", link});
      options.caller = doorproc::Caller::Pty;
      options.console = doorproc::ConsoleMode::Pty;
      doorproc::DoorProcess run(options);
      ASSERT_TRUE(run.SendToDoor("a"));
      ASSERT_TRUE(run.WaitForCallerOutput("[61 0]")) << run.Stderr();
      ASSERT_TRUE(run.WriteToConsole(way.keys));
      EXPECT_TRUE(run.WaitForCallerClosed()) << "the caller's line still open";
      EXPECT_TRUE(run.Running());
      ASSERT_TRUE(run.WriteToConsole("q"));
      const doorproc::ExitStatus status = run.Wait();
      EXPECT_TRUE(status.Exited(0)) << status.Describe();
    }
  }
}

// Regression: a FIFO as the drop file, with nobody writing it, held tavrin in open() for ever,
// and the BBS's node with it. Now a drop file that is not a regular file is refused in one line
// before anything else is done.
TEST(TavrinHostE2e, AFifoAsTheDropFileBlocksTavrin) {
  const struct {
    const char* what;
    const char* name;
    void (*make)(const std::string& path);
  } cases[] = {
      {"a FIFO", "DOOR32.SYS",
       [](const std::string& path) { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); }},
      {"a link to a FIFO", "DOOR.SYS",
       [](const std::string& path) {
         ASSERT_EQ(mkfifo((path + ".fifo").c_str(), 0600), 0);
         ASSERT_EQ(symlink((path + ".fifo").c_str(), path.c_str()), 0);
       }},
      {"a link to a device", "DORINFO1.DEF",
       [](const std::string& path) { ASSERT_EQ(symlink("/dev/zero", path.c_str()), 0); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Bbs bbs;
    bbs.dir.MakeDir("node1");
    const std::string drop = bbs.dir.Path(std::string("node1/") + c.name);
    c.make(drop);
    const doorproc::RunResult run =
        doorproc::Run(bbs.Run(bbs.dir.Path("node1"), bbs.SnapshotDoor("out")));
    EXPECT_TRUE(run.status.Exited(1)) << run.status.Describe();
    EXPECT_EQ(run.stderr_text, "tavrin: " + drop + ": not a regular file\n");
    EXPECT_FALSE(bbs.dir.Exists("out/EXITINFO.BBS"));
    EXPECT_EQ(NodeDirectoriesLeft(bbs), 0);
  }
}

// Regression: a door found through a relative entry of PATH (or an empty one, the current
// directory) was found from tavrin's working directory and then started, by that relative
// path, from the node directory, where it is not: "cannot run it". Now it is found and run.
TEST(TavrinHostE2e, ADoorFoundOnARelativePathEntryFailsToStart) {
  for (const char* entry : {"doors", ""}) {
    SCOPED_TRACE(std::string("PATH entry \"") + entry + "\"");
    Bbs bbs;
    const std::string dir = std::string(entry).empty() ? "." : entry;
    bbs.dir.MakeDir(dir);
    bbs.ScriptDoor(dir + "/reldoor", "echo ran > '" + bbs.dir.Path("ran") + "'");
    bbs.dir.MakeDir("node1");
    bbs.dir.WriteText("node1/door32.sys",
                      tavrinbbs::DosText(tavrinbbs::Door32Lines({.comm_type = 0})));
    doorproc::Options options = bbs.Run(bbs.dir.Path("node1"), "reldoor");
    options.cwd = bbs.dir.path();
    options.env.emplace_back("PATH", std::string("/nonexistent:") + entry + ":/usr/bin:/bin");
    const doorproc::RunResult run = doorproc::Run(options);
    EXPECT_TRUE(run.status.Exited(0)) << run.status.Describe() << run.stderr_text;
    EXPECT_TRUE(bbs.dir.Exists("ran"));
  }
}

// The door's DOOR_CONSOLE: none for a remote call, so that it never takes the BBS's terminal;
// for a local call the terminal is the caller's and is left to the door; DOOR_CONSOLE of the
// BBS's own, or --console, is what the sysop asked for and counts first.
TEST(TavrinHostE2e, TheDoorsConsoleIsTheSysopsToGive) {
  const struct {
    const char* what;
    int comm_type;
    const char* bbs_console;  // DOOR_CONSOLE in tavrin's environment, or null
    std::vector<std::string> args;
    const char* door_console;
  } cases[] = {
      {"a remote call", 1, nullptr, {}, "none"},
      {"a remote call, DOOR_CONSOLE set", 1, "/dev/pts/77", {}, "/dev/pts/77"},
      {"a remote call, DOOR_CONSOLE empty", 1, "", {}, ""},
      {"a remote call, --console", 1, "none", {"--console", "/dev/pts/78"}, "/dev/pts/78"},
      {"a local call", 0, nullptr, {}, "(unset)"},
      {"a local call, --console none", 0, nullptr, {"--console", "none"}, "none"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Bbs bbs;
    bbs.dir.MakeDir("node1");
    bbs.dir.WriteText("node1/door32.sys",
                      tavrinbbs::DosText(tavrinbbs::Door32Lines({.comm_type = c.comm_type})));
    doorproc::Options options = bbs.Run(bbs.dir.Path("node1"), bbs.SnapshotDoor("out"), c.args);
    options.caller = doorproc::Caller::SocketOnly;
    options.caller_fd = 7;
    options.console = doorproc::ConsoleMode::Inherit;
    if (c.bbs_console != nullptr) options.env.emplace_back("DOOR_CONSOLE", c.bbs_console);
    const doorproc::RunResult run = doorproc::Run(options);
    EXPECT_TRUE(run.status.Exited(0)) << run.status.Describe() << run.stderr_text;
    const bbs::Bytes env = bbs.dir.ReadFile("out/env");
    EXPECT_EQ(tavrinbbs::Variable(std::string(env.begin(), env.end()), "DOOR_CONSOLE"),
              c.door_console);
  }
}

// A caller the test is: a listening socket on the loopback that a door's `tcp:` link connects
// to.
class TcpCaller {
 public:
  TcpCaller() : listener_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    EXPECT_EQ(bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(listen(listener_, 1), 0);
    EXPECT_EQ(getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length), 0);
    port_ = ntohs(address.sin_port);
  }
  ~TcpCaller() {
    if (connection_ >= 0) close(connection_);
    close(listener_);
  }
  std::string Link() const { return "tcp:127.0.0.1:" + std::to_string(port_); }
  // The door's connection, once it has come.
  bool Accept() {
    pollfd p{listener_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(doorproc::kDefaultTimeout.count())) != 1) return false;
    connection_ = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    return connection_ >= 0;
  }
  // Some bytes of the door's first screen.
  bool ScreenCame() { return !tavrinbbs::ReadSome(connection_, 1).empty(); }
  bool Type(std::string_view keys) {
    return send(connection_, keys.data(), keys.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(keys.size());
  }

 private:
  int listener_;
  int connection_ = -1;
  int port_ = 0;
};

bool SameModes(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

// Regression: a BBS run in a terminal (tmux, screen) lent that terminal to every node's door as
// the sysop's console: two doors drew over each other and over the BBS's own screen, changed
// its modes, and the first to end gave it back while the other still drew. Now two doors under
// `tavrin run` for remote callers, at once, started by a BBS whose controlling terminal is a
// pseudo-terminal in the foreground, leave that terminal as it was: not one byte written, its
// modes and size the same.
TEST(TavrinHostE2e, TwoDoorsTakeTheBbssTerminalAsTheirConsole) {
  Bbs bbs;
  TcpCaller first_caller, second_caller;
  for (const char* node : {"node1", "node2"}) {
    bbs.dir.MakeDir(node);
    bbs.dir.WriteText(std::string(node) + "/DOOR.SYS",
                      tavrinbbs::DosText(tavrinbbs::DoorSysLines({})));
  }
  Gate gate(bbs.dir.Path("gate"));
  const auto run = [&](const char* node, const char* door, const TcpCaller& caller) {
    return std::string(TAVRIN_PATH) + " run --link " + caller.Link() + " '" + bbs.dir.Path(node) +
           "' " + door + " '" + bbs.OptionFile() + "'";
  };
  const std::string script =
      bbs.ScriptDoor("bbs", gate.Wait() + "\n" + run("node1", SETUPDOOR_PATH, first_caller) +
                                " & a=$!\n" + run("node2", SETUPDOOR_PATH, second_caller) +
                                " & b=$!\n" + "wait $a; echo first $?\nwait $b; echo second $?");
  doorproc::Options options;
  options.argv = {script};
  options.env = {{"TERM", "xterm"}, {"TMPDIR", bbs.dir.path()}};
  options.console = doorproc::ConsoleMode::Controlling;
  options.console_raw = false;  // a terminal as a shell leaves it
  doorproc::DoorProcess bbs_process(options);
  termios before{};
  winsize size_before{};
  ASSERT_EQ(tcgetattr(bbs_process.console_slave_fd(), &before), 0);
  ASSERT_EQ(ioctl(bbs_process.console_slave_fd(), TIOCGWINSZ, &size_before), 0);
  gate.Open();

  for (TcpCaller* caller : {&first_caller, &second_caller}) {
    ASSERT_TRUE(caller->Accept());
    EXPECT_TRUE(caller->ScreenCame());
  }
  // Both doors are running now: each caller flips an item and leaves.
  for (TcpCaller* caller : {&first_caller, &second_caller}) ASSERT_TRUE(caller->Type(" \r"));
  const doorproc::ExitStatus status = bbs_process.Wait();
  EXPECT_TRUE(status.Exited(0)) << status.Describe() << bbs_process.Stderr();
  EXPECT_EQ(bbs_process.Stdout(), "waiting\nfirst 0\nsecond 0\n") << bbs_process.Stderr();

  EXPECT_EQ(bbs_process.AllConsoleOutput(), "");
  termios after{};
  winsize size_after{};
  ASSERT_EQ(tcgetattr(bbs_process.console_slave_fd(), &after), 0);
  ASSERT_EQ(ioctl(bbs_process.console_slave_fd(), TIOCGWINSZ, &size_after), 0);
  EXPECT_TRUE(SameModes(before, after));
  EXPECT_EQ(size_before.ws_col, size_after.ws_col);
  EXPECT_EQ(size_before.ws_row, size_after.ws_row);
}

}  // namespace
