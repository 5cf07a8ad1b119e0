// The caller's link with real door processes: which DOOR_COM<P> a port reads, what happens when
// no driver answers or the caller is already gone, keys and output over every link form, the
// caller hanging up, a hostile telnet caller, and the wait for unsent output at exit. The
// sysop's hang-up key is in console_e2e_test.cpp.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/bbs_fixture.h"
#include "tests/support/door_node.h"
#include "tests/support/door_process.h"
#include "tests/support/test_lines.h"

namespace {

using bbs::BbsDir;
using bbs::Bytes;
using namespace std::chrono_literals;

// A start-up failure's line as the test door writes it on standard error.
std::string ConsoleLine(std::string_view message) {
  return doornode::FatalLine("test_door", message);
}

// Safety net against a hang only.
constexpr auto kSafety = 20s;

// A remote call (38400 bps) on MODEM.RA's port `com_port`, running test_door with `args`.
doorproc::Options RemoteCall(BbsDir& dir, std::vector<std::string> args,
                             std::uint8_t com_port = 1) {
  args.insert(args.begin(), TEST_DOOR_PATH);
  return doornode::RemoteCallIn(dir, std::move(args), {}, com_port);
}

// Read from `fd` until `needle` has come (or the line ends, or the safety net).
bool ReadUntil(int fd, std::string_view needle, std::string& seen) {
  auto deadline = std::chrono::steady_clock::now() + kSafety;
  char buf[4096];
  while (seen.find(needle) == std::string::npos) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    ssize_t got = read(fd, buf, sizeof buf);
    if (got <= 0) return false;
    seen.append(buf, static_cast<std::size_t>(got));
  }
  return true;
}

void WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t w = write(fd, bytes.data(), bytes.size());
    if (w <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(w));
  }
}

// What `flood N` sends.
std::string Flood(std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += static_cast<char>('0' + i % 10);
  return s;
}

// --- start-up ---

TEST(LinkStartup, NoUsableDriverEndsWithCodeOneAndTheRecordWrittenBack) {
  int refused_port = 0;
  close(testlines::ListenOnLoopback(refused_port));
  struct Row {
    const char* name;
    std::optional<std::string> value;  // DOOR_COM1, or unset
  } rows[] = {
      {"unset", std::nullopt},
      {"empty", ""},
      {"malformed", "serial"},
      {"telnet of nothing", "telnet:"},
      {"bad descriptor number", "fd:x"},
      {"descriptor not open", "fd:57"},
      {"connection refused", "tcp:127.0.0.1:" + std::to_string(refused_port)},
      {"no such device", "/nonexistent/ttyS9"},
      {"not a terminal", "/dev/null"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    BbsDir dir;
    bbs::ExitInfoOptions caller;
    caller.status_line_page = 3;
    doorproc::Options options = doornode::RemoteCallIn(dir, {TEST_DOOR_PATH}, caller);
    if (row.value) options.env.emplace_back("DOOR_COM1", *row.value);
    const Bytes before = dir.ReadExitInfo();
    const std::uint64_t inode = dir.Inode("EXITINFO.BBS");
    doorproc::RunResult result = doorproc::Run(options);
    EXPECT_TRUE(result.status.Exited(1)) << result.status.Describe();
    EXPECT_EQ(result.stderr_text, ConsoleLine("Can't init FOSSIL driver!"));
    // Written back with the time charged (none spent): the same bytes in a new file, the
    // status page untouched because the link never started.
    EXPECT_EQ(dir.ReadExitInfo(), before);
    EXPECT_NE(dir.Inode("EXITINFO.BBS"), inode);
  }
}

// The lowest descriptor numbers from `from` on that a door started now finds free: not open in
// this process, or closed on exec (a test runner may hand its own descriptors down).
std::vector<int> FreeInADoor(int from, std::size_t count) {
  std::vector<int> free;
  for (int fd = from; free.size() < count; ++fd) {
    const int flags = fcntl(fd, F_GETFD);
    if (flags < 0 || (flags & FD_CLOEXEC) != 0) free.push_back(fd);
  }
  return free;
}

// Regression: with nothing passed at 3 or 4, fd:3 and fd:4 were the door's own signal pipe
// (fd:4 gave " Lost Carrier!"), and with a console fd:5 was the sysop's terminal.
TEST(LinkStartup, ADescriptorTheBbsDidNotPassIsNotOpenWhateverTheDoorOpensSince) {
  for (const doorproc::ConsoleMode console :
       {doorproc::ConsoleMode::None, doorproc::ConsoleMode::Pty}) {
    for (const int fd : FreeInADoor(3, 4)) {
      for (const std::string prefix : {"", "telnet:"}) {
        const std::string value = prefix + "fd:" + std::to_string(fd);
        SCOPED_TRACE(value + (console == doorproc::ConsoleMode::Pty ? " console" : ""));
        BbsDir dir;
        doorproc::Options options = RemoteCall(dir, {});
        options.env.emplace_back("DOOR_COM1", value);
        options.console = console;
        const doorproc::RunResult result = doorproc::Run(options);
        EXPECT_TRUE(result.status.Exited(1)) << result.status.Describe() << result.stderr_text;
        if (console == doorproc::ConsoleMode::None) {
          EXPECT_EQ(result.stderr_text, ConsoleLine("Can't init FOSSIL driver!"));
        }
      }
    }
  }
}

// Regression: a door that could not make its signal pipe went on without one. Built only
// without the sanitizers: their runtime opens descriptors of its own at start, so the limit
// that leaves a plain door one short would stop a sanitized door before it runs at all.
#if !defined(__SANITIZE_ADDRESS__)
TEST(LinkStartup, NoRoomForTheDoorsOwnDescriptorsEndsWithTooManyOpenFiles) {
  BbsDir dir;
  doorproc::Options options = RemoteCall(dir, {"echo"});
  options.caller = doorproc::Caller::Fd;
  // Below the limit one descriptor is left free: enough to load the program, one short of
  // the signal pipe.
  const int limit = FreeInADoor(4, 1)[0] + 1;
  const std::string shell = "ulimit -n " + std::to_string(limit) + " && exec \"$@\"";
  options.argv.insert(options.argv.begin(), {"/bin/sh", "-c", shell, "sh"});
  const Bytes before = dir.ReadExitInfo();
  const doorproc::RunResult result = doorproc::Run(options);
  EXPECT_TRUE(result.status.Exited(4)) << result.status.Describe() << result.stderr_text;
  EXPECT_EQ(result.stderr_text, ConsoleLine("Too many open files"));
  EXPECT_EQ(dir.ReadExitInfo(), before);
}
#endif

TEST(LinkStartup, ComPortTwoReadsDoorCom2) {
  BbsDir dir;
  doorproc::Options options = RemoteCall(dir, {"write", "hello"}, /*com_port=*/2);
  options.caller = doorproc::Caller::Fd;
  options.com_port = 2;                             // DOOR_COM2=fd:3
  options.env.emplace_back("DOOR_COM1", "serial");  // COM1 would not answer
  doorproc::DoorProcess door(options);
  EXPECT_TRUE(door.WaitForCallerOutput("hello"));
  doorproc::ExitStatus status = door.Wait();
  EXPECT_TRUE(status.Exited(0)) << status.Describe() << door.Stderr();
}

TEST(LinkStartup, ComPortOneDoesNotReadDoorCom2) {
  BbsDir dir;
  doorproc::Options options = RemoteCall(dir, {"write", "hello"}, /*com_port=*/1);
  options.caller = doorproc::Caller::Fd;
  options.com_port = 2;
  doorproc::DoorProcess door(options);
  doorproc::ExitStatus status = door.Wait();
  EXPECT_TRUE(status.Exited(1)) << status.Describe();
  EXPECT_EQ(door.Stderr(), ConsoleLine("Can't init FOSSIL driver!"));
}

// Standard input at end of file: the caller is gone before the door looks.
TEST(LinkStartup, CallerAlreadyGoneEndsWithLostCarrierAndCodeThree) {
  for (const char* value : {"stdio", "fd:0", "telnet:stdio"}) {
    SCOPED_TRACE(value);
    BbsDir dir;
    doorproc::Options options = RemoteCall(dir, {"echo"});
    options.env.emplace_back("DOOR_COM1", value);
    const std::uint64_t inode = dir.Inode("EXITINFO.BBS");
    doorproc::RunResult result = doorproc::Run(options);
    EXPECT_TRUE(result.status.Exited(3)) << result.status.Describe();
    EXPECT_EQ(result.stderr_text, ConsoleLine("Lost Carrier!"));
    EXPECT_NE(dir.Inode("EXITINFO.BBS"), inode) << "the record is written back";
  }
}

// --- keys and output over every link form ---

struct Form {
  const char* name;
  doorproc::Caller caller;
  bool telnet;
};

void PrintTo(const Form& form, std::ostream* os) {
  *os << form.name;
}

class EchoOverLink : public testing::TestWithParam<Form> {};

TEST_P(EchoOverLink, KeysInAndEchoOut) {
  const Form& form = GetParam();
  BbsDir dir;
  doorproc::Options options = RemoteCall(dir, {"echo"});
  options.caller = form.caller;
  doorproc::DoorProcess door(options);
  if (form.telnet) {
    // The offer, then a client's greeting with a window size that contains FFh, Enter as CR LF,
    // an FFh key as IAC IAC.
    ASSERT_TRUE(door.WaitForCallerOutput(
        std::string("\xFF\xFB\x01\xFF\xFB\x03\xFF\xFB\x00\xFF\xFD\x00", 12)));
    door.TakeCallerOutput();
    const std::string greeting(
        "\xFF\xFD\x01\xFF\xFD\x03\xFF\xFB\x1F"
        "\xFF\xFA\x1F\x00\xFF\xFF\x00\x18\xFF\xF0"
        "A\r\n\xFF\xFFq",
        26);
    ASSERT_TRUE(door.SendToDoor(greeting));
    ASSERT_TRUE(door.WaitForCallerOutput("[71 0]"));
    std::string out = door.TakeCallerOutput();
    EXPECT_NE(out.find("\xFF\xFE\x1F"), std::string::npos) << "window size refused";
    EXPECT_NE(out.find("[41 0][0D 0][FF 0][71 0]"), std::string::npos) << out;
  } else {
    ASSERT_TRUE(door.SendToDoor("A\r\n\xFFq"));
    ASSERT_TRUE(door.WaitForCallerOutput("[71 0]"));
    std::string out = door.TakeCallerOutput();
    EXPECT_NE(out.find("[41 0][0D 0][0A 0][FF 0][71 0]"), std::string::npos) << out;
  }
  doorproc::ExitStatus status = door.Wait();
  EXPECT_TRUE(status.Exited(0)) << status.Describe() << door.Stderr();
}

INSTANTIATE_TEST_SUITE_P(Forms, EchoOverLink,
                         testing::Values(Form{"Fd", doorproc::Caller::Fd, false},
                                         Form{"TelnetFd", doorproc::Caller::TelnetFd, true},
                                         Form{"Stdio", doorproc::Caller::Stdio, false},
                                         Form{"TelnetStdio", doorproc::Caller::TelnetStdio, true}),
                         [](const testing::TestParamInfo<Form>& info) { return info.param.name; });

TEST(EchoOverTcp, TheDoorConnectsAndTalks) {
  for (bool telnet : {false, true}) {
    SCOPED_TRACE(telnet ? "telnet:tcp:" : "tcp:");
    int port = 0;
    int listener = testlines::ListenOnLoopback(port);
    BbsDir dir;
    doorproc::Options options = RemoteCall(dir, {"echo"});
    options.env.emplace_back("DOOR_COM1", std::string(telnet ? "telnet:" : "") +
                                              "tcp:127.0.0.1:" + std::to_string(port));
    doorproc::DoorProcess door(options);
    int peer = testlines::AcceptWithin(listener, kSafety);
    ASSERT_GE(peer, 0);
    std::string seen;
    if (telnet) {
      ASSERT_TRUE(ReadUntil(peer, "\xFF\xFB\x03", seen));
    }
    WriteAll(peer, "Aq");
    EXPECT_TRUE(ReadUntil(peer, "[41 0][71 0]", seen)) << seen;
    doorproc::ExitStatus status = door.Wait();
    EXPECT_TRUE(status.Exited(0)) << status.Describe() << door.Stderr();
    close(peer);
    close(listener);
  }
}

TEST(EchoOverPty, TheDoorOpensTheTerminalDevice) {
  int master = testlines::OpenPtyMaster();
  ASSERT_GE(master, 0);
  BbsDir dir;
  doorproc::Options options = RemoteCall(dir, {"echo"});
  options.env.emplace_back("DOOR_COM1", ptsname(master));
  doorproc::DoorProcess door(options);
  // Type only once the door has the line in raw mode (the settings of a pty's slave side are
  // read through the master): then CR stays CR and the terminal echoes nothing of its own.
  auto deadline = std::chrono::steady_clock::now() + kSafety;
  termios t{};
  while (tcgetattr(master, &t) == 0 && (t.c_lflag & ICANON) &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
  }
  WriteAll(master, "A\rq");
  std::string seen;
  EXPECT_TRUE(ReadUntil(master, "[71 0]", seen)) << seen;
  EXPECT_EQ(seen, "[41 0][0D 0][71 0]");
  doorproc::ExitStatus status = door.Wait();
  EXPECT_TRUE(status.Exited(0)) << status.Describe() << door.Stderr();
  close(master);
}

// --- the line going during a call ---

// The caller hangs up, or the line's SIGHUP comes: key input sees the carrier lost. With no
// sysop at the console no key can come any more, so the door ends (code 0) at once instead of
// waiting for the inactivity time-out.
TEST(LineGoes, CallerHangupOrSighupIsCarrierLost) {
  for (bool sighup : {false, true}) {
    SCOPED_TRACE(sighup ? "SIGHUP" : "caller closes");
    BbsDir dir;
    doorproc::Options options = RemoteCall(dir, {"echo"});
    options.caller = doorproc::Caller::Fd;
    const std::uint64_t inode = dir.Inode("EXITINFO.BBS");
    doorproc::DoorProcess door(options);
    ASSERT_TRUE(door.SendToDoor("a"));
    ASSERT_TRUE(door.WaitForCallerOutput("[61 0]"));
    if (sighup) {
      door.Signal(SIGHUP);
    } else {
      door.CloseCaller();
    }
    doorproc::ExitStatus status = door.Wait();
    EXPECT_TRUE(status.Exited(0)) << status.Describe() << door.Stderr();
    EXPECT_NE(dir.Inode("EXITINFO.BBS"), inode) << "the record is written back";
  }
}

// SIGTERM while a send waits for a caller who stopped reading: the wait serves the signal, and
// the door ends through its exit procedure long before the send would give up on the line.
TEST(LineGoes, SigtermEndsADoorWhoseSendIsWaiting) {
  int port = 0;
  int listener = testlines::ListenOnLoopback(port, /*backlog=*/1, /*receive_buffer=*/4096);
  BbsDir dir;
  doorproc::Options options = RemoteCall(dir, {"flood", std::to_string(32 << 20)});
  options.env.emplace_back("DOOR_COM1", "tcp:127.0.0.1:" + std::to_string(port));
  const std::uint64_t inode = dir.Inode("EXITINFO.BBS");
  doorproc::DoorProcess door(options);
  int peer = testlines::AcceptWithin(listener, kSafety);
  ASSERT_GE(peer, 0);
  std::string seen;
  ASSERT_TRUE(ReadUntil(peer, "0123456789", seen));  // the flood has begun; no more is read
  door.Signal(SIGTERM);
  doorproc::ExitStatus status = door.Wait(kSafety);
  EXPECT_TRUE(status.Exited(128 + SIGTERM)) << status.Describe() << door.Stderr();
  EXPECT_NE(dir.Inode("EXITINFO.BBS"), inode) << "the record is written back";
  close(peer);
  close(listener);
}

// --- a hostile telnet caller ---

// Makes `fd` non-blocking and writes as much of `bytes` as the line takes now, from `at` on
// (wrapping round).
void WriteWhatFits(int fd, std::string_view bytes, std::size_t& at) {
  while (true) {
    const ssize_t n = send(fd, bytes.data() + at, bytes.size() - at, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n <= 0) return;
    at = (at + static_cast<std::size_t>(n)) % bytes.size();
  }
}

// Regression: negotiation answers were sent from the read path and waited for room there, a
// send that crept forward kept resetting the stall limit, and the inactivity time-out only
// acted in the key wait. A caller who flooded IAC DO ECHO / IAC DONT ECHO and read 3000 bytes
// now and then held the node for as long as they liked.
TEST(HostileTelnetCaller, ANegotiationFloodWithATrickleOfReadingIsDroppedByTheInactivityTimeOut) {
  int port = 0;
  const int listener = testlines::ListenOnLoopback(port, /*backlog=*/1, /*receive_buffer=*/4096);
  BbsDir dir;
  doorproc::Options options = RemoteCall(dir, {"echo"});
  bbs::ConfigRaOptions config;
  config.system_path = dir.path() + "/";
  config.inactivity_seconds = 20;
  dir.WriteFile("CONFIG.RA", bbs::MakeConfigRa(config));
  options.env.emplace_back("DOOR_COM1", "telnet:tcp:127.0.0.1:" + std::to_string(port));
  doorproc::DoorProcess door(options);
  const int peer = testlines::AcceptWithin(listener, kSafety);
  ASSERT_GE(peer, 0);

  std::string flood;
  for (int i = 0; i < 1000; ++i) flood += "\xff\xfd\x01\xff\xfe\x01";  // DO ECHO, DONT ECHO
  std::size_t at = 0;
  const auto start = std::chrono::steady_clock::now();
  const auto give_up = start + 60s;  // three times the time-out
  char buf[3000];
  bool line_closed = false;
  while (door.Running() && std::chrono::steady_clock::now() < give_up) {
    WriteWhatFits(peer, flood, at);
    std::this_thread::sleep_for(2s);
    const ssize_t got = recv(peer, buf, sizeof buf, MSG_DONTWAIT);  // a little now and then
    if (got == 0) line_closed = true;
  }
  const doorproc::ExitStatus status = door.Wait(5s);
  EXPECT_TRUE(status.Exited(0)) << status.Describe() << door.Stderr();
  // Dropped: the door shut the line down (after whatever it still held for the caller).
  char rest[65536];
  for (int i = 0; !line_closed && i < 1000; ++i) {
    pollfd p{peer, POLLIN, 0};
    if (poll(&p, 1, 2000) <= 0) break;
    line_closed = recv(peer, rest, sizeof rest, 0) <= 0;
  }
  EXPECT_TRUE(line_closed) << "the door did not hang up";
  close(peer);
  close(listener);
}

// --- the wait for unsent output at exit ---

// Regression: a signal that came while the door was already ending was ignored, and the wait
// for a caller who read a trickle went on for as long as the trickle did.
TEST(ExitDrain, SigtermWithACallerReadingATrickleEndsTheDoorAtOnce) {
  int port = 0;
  const int listener = testlines::ListenOnLoopback(port, /*backlog=*/1, /*receive_buffer=*/4096);
  BbsDir dir;
  doorproc::Options options = RemoteCall(dir, {"flood", std::to_string(1 << 20)});
  options.env.emplace_back("DOOR_COM1", "tcp:127.0.0.1:" + std::to_string(port));
  const std::uint64_t inode = dir.Inode("EXITINFO.BBS");
  doorproc::DoorProcess door(options);
  const int peer = testlines::AcceptWithin(listener, kSafety);
  ASSERT_GE(peer, 0);
  char buf[3000];
  for (int i = 0; i < 4; ++i) {
    std::this_thread::sleep_for(500ms);
    ASSERT_GT(recv(peer, buf, sizeof buf, 0), 0);
  }
  door.Signal(SIGTERM);
  std::atomic<bool> stop{false};
  std::thread trickle([&] {
    while (!stop) {
      std::this_thread::sleep_for(500ms);
      if (recv(peer, buf, sizeof buf, MSG_DONTWAIT) == 0) return;
    }
  });
  const doorproc::ExitStatus status = door.Wait(3s);  // the 5 s rule alone would take longer
  stop = true;
  trickle.join();
  // 143 when the signal found the door still sending, 0 when it found it in its exit already
  // (the kernel's buffers took the whole flood): either way at once.
  EXPECT_TRUE(status.Exited(128 + SIGTERM) || status.Exited(0))
      << status.Describe() << door.Stderr();
  EXPECT_NE(dir.Inode("EXITINFO.BBS"), inode) << "the record is written back";
  close(peer);
  close(listener);
}

// A caller who reads slowly has every byte before the door has ended: when the test first sees
// the door gone, all that the door sent is already on the caller's side of the connection
// (read, or waiting in the caller's own receive queue).
TEST(ExitDrain, ASlowCallerGetsEveryByteBeforeTheDoorEnds) {
  constexpr std::size_t kBytes = 64 * 1024;
  int port = 0;
  int listener = testlines::ListenOnLoopback(port, /*backlog=*/1, /*receive_buffer=*/4096);
  BbsDir dir;
  doorproc::Options options = RemoteCall(dir, {"flood", std::to_string(kBytes)});
  options.env.emplace_back("DOOR_COM1", "tcp:127.0.0.1:" + std::to_string(port));
  doorproc::DoorProcess door(options);
  int peer = testlines::AcceptWithin(listener, kSafety);
  ASSERT_GE(peer, 0);

  std::string received;
  std::size_t on_our_side_at_exit = 0;
  bool door_ended = false;
  auto deadline = std::chrono::steady_clock::now() + kSafety;
  char buf[512];
  while (received.size() < kBytes && std::chrono::steady_clock::now() < deadline) {
    if (!door_ended && !door.Running()) {
      door_ended = true;
      int unread = 0;
      ioctl(peer, FIONREAD, &unread);
      on_our_side_at_exit = received.size() + static_cast<std::size_t>(unread);
    }
    pollfd p{peer, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    ssize_t got = read(peer, buf, sizeof buf);
    if (got <= 0) break;
    received.append(buf, static_cast<std::size_t>(got));
    std::this_thread::sleep_for(2ms);  // a slow caller
  }
  EXPECT_TRUE(received == Flood(kBytes)) << "received " << received.size();
  doorproc::ExitStatus status = door.Wait();
  EXPECT_TRUE(status.Exited(0)) << status.Describe() << door.Stderr();
  if (door_ended) {
    EXPECT_EQ(on_our_side_at_exit, kBytes);
  }
  close(peer);
  close(listener);
}

// A caller who stops reading but keeps the line: the door still ends (the wait gives up once
// the queue has not moved for a while), and the bytes stay queued for the caller.
TEST(ExitDrain, ACallerWhoStopsReadingDoesNotHoldTheDoor) {
  constexpr std::size_t kBytes = 32 * 1024;  // fits in the socket's buffers: the send completes
  BbsDir dir;
  doorproc::Options options = RemoteCall(dir, {"flood", std::to_string(kBytes)});
  options.caller = doorproc::Caller::Fd;
  doorproc::DoorProcess door(options);
  door.PauseCallerReading(true);
  doorproc::ExitStatus status = door.Wait(kSafety);
  EXPECT_TRUE(status.Exited(0)) << status.Describe() << door.Stderr();
  door.PauseCallerReading(false);
  EXPECT_TRUE(door.WaitForCallerBytes(kBytes));
}

TEST(ExitDrain, AHangUpEndsTheWait) {
  BbsDir dir;
  doorproc::Options options = RemoteCall(dir, {"flood", "60000"});
  options.caller = doorproc::Caller::Fd;
  doorproc::DoorProcess door(options);
  door.PauseCallerReading(true);
  usleep(200000);
  door.CloseCaller();
  const doorproc::ExitStatus status = door.Wait();
  EXPECT_TRUE(status.Exited(0)) << status.Describe() << door.Stderr();
}

}  // namespace
