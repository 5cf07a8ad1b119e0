// Faults at the worst moments, on real door processes, real files and real links: the disk
// filling up and the door killed while EXITINFO.BBS is written, termination and hang-up
// signals in the middle of a session, every termination signal, faults and stops, reads that
// never end, callers who reset the connection, stop reading or send a flood of random bytes,
// and hostile bytes aimed at the sysop's terminal and keyboard.
// Randomness is seeded, so a failure comes back the same way.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/bbs_fixture.h"
#include "tests/support/cp437.h"
#include "tests/support/door_node.h"
#include "tests/support/door_process.h"
#include "tests/support/test_lines.h"
#include "tests/support/utf8_terminal.h"
#include "tests/support/wait_until.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using bbs::BbsDir;
using bbs::Bytes;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kExitInfoSize = 2363;
constexpr std::size_t kFlagsC = 679;
constexpr std::size_t kFlagsD = 680;
constexpr std::size_t kSecurity = 691;
constexpr std::size_t kNextOn = 1972;
constexpr std::size_t kStatusLinePage = 2263;

// --- what may become of EXITINFO.BBS -------------------------------------------------------

// The bytes of EXITINFO.BBS a door run may change: the options (flag sets C and D), the
// security level and next-on (the sysop's keys), the minutes left, the two totals charged at
// exit and the status page.
bool DoorMayChange(std::size_t offset) {
  static constexpr std::pair<std::size_t, std::size_t> kFields[] = {
      {kFlagsC, 2}, {kSecurity, 2},       {717, 4}, {721, 2}, {1293, 2},
      {kNextOn, 1}, {kStatusLinePage, 1},
  };
  for (const auto& [begin, length] : kFields) {
    if (offset >= begin && offset < begin + length) return true;
  }
  return false;
}

// EXITINFO.BBS is still the file the BBS wrote, or a whole record of the run: 2363 bytes
// that differ from the BBS's file only where a door run writes.
testing::AssertionResult IsBbsFileOrRecordOfTheRun(const Bytes& bbs_file, const Bytes& now) {
  if (now == bbs_file) return testing::AssertionSuccess();
  if (now.size() != kExitInfoSize) {
    return testing::AssertionFailure() << "EXITINFO.BBS has " << now.size() << " bytes";
  }
  for (std::size_t offset : bbs::ExitInfoDifferences(bbs_file, now)) {
    if (!DoorMayChange(offset)) {
      return testing::AssertionFailure() << "EXITINFO.BBS byte " << offset << " changed";
    }
  }
  return testing::AssertionSuccess();
}

// Files in `dir` besides the RemoteAccess files and `also`.
std::vector<std::string> OtherFiles(const std::string& dir,
                                    const std::vector<std::string>& also = {}) {
  std::vector<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (name == "CONFIG.RA" || name == "EXITINFO.BBS" || name == "MODEM.RA") continue;
    if (std::find(also.begin(), also.end(), name) != also.end()) continue;
    names.push_back(name);
  }
  return names;
}

// --- the door's memory ---------------------------------------------------------------------

// Follows the peak resident memory of a door until it ends, from VmHWM of /proc/<pid>/status
// (which only grows, so a sample now and then misses nothing). Only the door program counts,
// not the copy of this test process that the child is until it starts the program (the rusage
// of the ended child would include that copy).
class PeakMemory {
 public:
  // Returns once the door program has been seen running.
  explicit PeakMemory(pid_t pid) : status_("/proc/" + std::to_string(pid) + "/status") {
    const auto give_up = Clock::now() + doorproc::kDefaultTimeout;
    while (Sample() && peak_kb_ < 0 && Clock::now() < give_up) std::this_thread::sleep_for(1ms);
    follower_ = std::thread([this] {
      while (!stop_ && Sample()) std::this_thread::sleep_for(1ms);
      ended_ = true;
    });
  }
  ~PeakMemory() {
    stop_ = true;
    follower_.join();
  }
  PeakMemory(const PeakMemory&) = delete;
  PeakMemory& operator=(const PeakMemory&) = delete;

  // The peak in kilobytes once the door has ended (waited for up to `timeout`), else -1.
  long Kb(doorproc::Duration timeout) {
    const auto give_up = Clock::now() + timeout;
    while (!ended_ && Clock::now() < give_up) std::this_thread::sleep_for(2ms);
    return ended_ ? peak_kb_.load() : -1;
  }

 private:
  // False once the door has ended (its memory is gone) or was never there.
  bool Sample() {
    std::ifstream file(status_);
    std::string line;
    std::string name;
    long hwm = -1;
    while (std::getline(file, line)) {
      if (line.starts_with("Name:")) name = line.substr(line.find_first_not_of(" \t", 5));
      if (line.starts_with("VmHWM:")) hwm = std::stol(line.substr(6));
    }
    const bool door = name == "logondoor" || name == "setupdoor" || name == "test_door";
    if (door && hwm > peak_kb_) peak_kb_ = hwm;
    return !name.empty() && (hwm >= 0 || !door);
  }

  std::string status_;
  std::atomic<long> peak_kb_{-1};
  std::atomic<bool> stop_{false};
  std::atomic<bool> ended_{false};
  std::thread follower_;
};

// Above what a quiet run of the same door on the same files needs, a fault may cost no more
// than this.
constexpr long kMemoryMarginKb = 8 * 1024;

void ExpectWithinMemory(long peak_kb, long quiet_peak_kb) {
  ASSERT_GT(peak_kb, 0) << "the door did not end";
  EXPECT_LE(peak_kb, quiet_peak_kb + kMemoryMarginKb)
      << "a quiet run needs " << quiet_peak_kb << " KB";
  std::printf("peak memory %ld KB, a quiet run %ld KB\n", peak_kb, quiet_peak_kb);
}

// --- a node for the logon door -------------------------------------------------------------

// Screen-file text of about `size` bytes: coloured rows of block glyphs.
std::string BigScreen(std::size_t size) {
  std::string screen;
  for (int row = 0; screen.size() < size; ++row) {
    screen += "\x1b[" + std::to_string(31 + row % 7) + ";4" + std::to_string(row % 8) + "m";
    screen += std::string(70, static_cast<char>(0xB0 + row % 3));
    screen += "\r\n";
  }
  return screen;
}

// A BBS node with the logon door's option file (the answers on row 20) and yes/no screen.
struct LogonNode {
  explicit LogonNode(const std::string& screen, bbs::ExitInfoOptions caller = {}) {
    dir.WriteStandardFiles(caller);
    dir.MakeDir("screens");
    dir.WriteText("screens/YesNo.ans", screen);
    std::string options = "; fault tests\r\nreserved\r\nreserved\r\nreserved\r\n";
    options += dir.Path("screens") + "\r\n30\r\n20\r\n45\r\n20\r\n";
    for (int k = 1; k <= 14; ++k) {
      const std::string n = std::to_string(k);
      options += "Item " + n + "\r\nFirst help of " + n + "\r\nSecond help of " + n + "\r\n";
    }
    dir.WriteText("TAVRIN.CFG", options);
    bbs_file = dir.ReadExitInfo();
    bbs_inode = dir.Inode("EXITINFO.BBS");
  }

  doorproc::Options Door(const char* program = LOGONDOOR_PATH) const {
    return doornode::DoorIn(dir, {program, dir.Path("TAVRIN.CFG")});
  }

  BbsDir dir;
  Bytes bbs_file;
  std::uint64_t bbs_inode = 0;
};

// A caller at 38400 bit/s who has set the options up, so that Enter at the yes/no question
// ends the logon door.
bbs::ExitInfoOptions RemoteCaller() {
  bbs::ExitInfoOptions caller;
  caller.baud_rate = 38400;
  caller.flags_d = 0x01;  // option 9: set up
  return caller;
}

// A door whose memory is measured. Under AddressSanitizer freed memory is held back in a
// quarantine of up to 256 MB to catch late uses, and the leak check at exit walks the whole
// heap; that is the sanitizer's memory, not the door's, so it is kept out of the figure.
doorproc::Options Measured(doorproc::Options options) {
  const char* asan = std::getenv("ASAN_OPTIONS");
  options.env.push_back({"ASAN_OPTIONS", std::string(asan != nullptr ? asan : "") +
                                             ":quarantine_size_mb=1:detect_leaks=0"});
  return options;
}

// Peak memory of a quiet run: the caller takes the whole screen and answers with Enter.
long QuietRunPeakKb(const LogonNode& node) {
  doorproc::Options options = Measured(node.Door());
  options.caller = doorproc::Caller::Fd;
  doorproc::DoorProcess door(options);
  PeakMemory memory(door.pid());
  door.SendToDoor("\r");
  const long peak = memory.Kb(doorproc::kDefaultTimeout);
  const doorproc::ExitStatus status = door.Wait();
  EXPECT_TRUE(status.Exited(0)) << status.Describe() << door.Stderr();
  return peak;
}

// --- the sysop's terminal ------------------------------------------------------------------

// The console was given back as it was found: the terminal's modes as new, and the last bytes
// the door wrote put back colours, cursor, wrap and the main screen (no TERM: ANSI forms).
void ExpectConsoleRestored(doorproc::DoorProcess& door, const std::string& output) {
  EXPECT_TRUE(output.ends_with("\x18\x1b[0m\x1b[?25h\x1b[?7h\x1b[?1049l"))
      << "the console output ends with: "
      << testing::PrintToString(
             output.substr(output.size() - std::min<std::size_t>(output.size(), 40)));
  termios fresh{};  // the modes a new pseudo-terminal starts with: what the door must leave
  testlines::FreshTerminalModes(fresh);
  termios now{};
  ASSERT_EQ(tcgetattr(door.console_slave_fd(), &now), 0);
  testlines::ExpectSameModes(now, fresh);
}

doorproc::Options WithConsole(doorproc::Options options) {
  options.console = doorproc::ConsoleMode::Pty;
  options.console_raw = false;  // the door finds the terminal as a new one is
  options.unset_env.push_back("TERM");
  return options;
}

// Checks that a console stream holds nothing but what the mirror itself sends: UTF-8 glyphs,
// its own control sequences (ESC [ with digits, ";" and a "?" prefix, ended by H, m, J, h or
// l), bells, and the CAN of the restore. Returns "" or what was found.
std::string ForeignControls(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const auto b = static_cast<std::uint8_t>(s[i]);
    if (b == 0x1B) {
      std::size_t j = i + 1;
      if (j >= s.size() || s[j] != '[') return "ESC not followed by [ at " + std::to_string(i);
      ++j;
      if (j < s.size() && s[j] == '?') ++j;
      while (j < s.size() && (std::isdigit(static_cast<unsigned char>(s[j])) || s[j] == ';')) ++j;
      if (j >= s.size() || std::string_view("HmJhl").find(s[j]) == std::string_view::npos) {
        return "a sequence the mirror does not make: " +
               testing::PrintToString(std::string(s.substr(i, 12)));
      }
      i = j + 1;
    } else if (b < 0x20 || b == 0x7F) {
      if (b != 0x07 && b != 0x18) {
        return "control byte " + std::to_string(b) + " at " + std::to_string(i);
      }
      ++i;
    } else if (b < 0x80) {
      ++i;
    } else {
      // One UTF-8 character, never a C1 control (U+0080..U+009F).
      const std::size_t length = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC2 ? 2 : 0;
      if (length == 0 || i + length > s.size()) return "bad UTF-8 at " + std::to_string(i);
      char32_t c = b & (0x3F >> (length - 1));
      for (std::size_t k = 1; k < length; ++k) {
        const auto next = static_cast<std::uint8_t>(s[i + k]);
        if ((next & 0xC0) != 0x80) return "bad UTF-8 at " + std::to_string(i);
        c = (c << 6) | (next & 0x3F);
      }
      if (c >= 0x80 && c <= 0x9F) return "C1 control at " + std::to_string(i);
      i += length;
    }
  }
  return "";
}

// The sysop's terminal as a real terminal emulator shows what the mirror sent.
using ConsoleScreen = screentest::Utf8Terminal;

// Feed the console output into `screen` until `done` holds; false at the safety net.
bool WaitForConsoleScreen(doorproc::DoorProcess& door, ConsoleScreen& screen,
                          const std::function<bool()>& done) {
  std::size_t fed = 0;
  return testwait::WaitUntil([&] {
    const std::string output = door.ConsoleOutput();
    screen.Feed(std::string_view(output).substr(fed));
    fed = output.size();
    return done();
  });
}

// --- the disk fills up while EXITINFO.BBS is written --------------------------------------

// Write `text` to the file at `path`; false when that fails.
bool WriteProcFile(const char* path, const std::string& text) {
  const int fd = open(path, O_WRONLY);
  if (fd < 0) return false;
  const bool written = write(fd, text.data(), text.size()) == ssize_t(text.size());
  close(fd);
  return written;
}

// A mount namespace of this (single-threaded) process's own. A user other than root gets it
// inside a user namespace of its own, where it is root over its own uid and gid only.
std::string UnshareMounts() {
  if (geteuid() == 0) return unshare(CLONE_NEWNS) == 0 ? "" : std::strerror(errno);
  const uid_t uid = geteuid();
  const gid_t gid = getegid();
  if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return std::strerror(errno);
  if (!WriteProcFile("/proc/self/setgroups", "deny") ||
      !WriteProcFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
      !WriteProcFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")) {
    return std::string("mapping the user: ") + std::strerror(errno);
  }
  return "";
}

// In a child with a mount namespace of its own: a small tmpfs over `node`, the RemoteAccess
// files on it, the rest of it filled, then each door run there. Returns "" when every door
// ended as it should, "SKIP: ..." when no such file system can be made, else what went wrong.
std::string RunDoorsOnAFullDisk(const std::string& node, const std::string& option_file) {
  if (const std::string error = UnshareMounts(); !error.empty()) return "SKIP: unshare: " + error;
  if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      mount("tmpfs", node.c_str(), "tmpfs", 0, "size=64k,mode=0755") != 0) {
    return std::string("SKIP: mount: ") + std::strerror(errno);
  }
  const std::vector<std::vector<std::string>> doors = {
      {TEST_DOOR_PATH, "flags", "12", "34"},  // changes the options, then ends
      {LOGONDOOR_PATH, option_file},          // a local call: ends headless at the question
      {SETUPDOOR_PATH, option_file},          // ends headless in the editor
  };
  std::string report;
  for (const std::vector<std::string>& argv : doors) {
    for (const fs::directory_entry& entry : fs::directory_iterator(node)) fs::remove_all(entry);
    bbs::ConfigRaOptions config;
    config.system_path = node + "/";
    const Bytes files[] = {bbs::MakeConfigRa(config), bbs::MakeExitInfo({}), Bytes{1}};
    const char* names[] = {"CONFIG.RA", "EXITINFO.BBS", "MODEM.RA"};
    for (int i = 0; i < 3; ++i) {
      const int fd = open((node + "/" + names[i]).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (fd < 0 || write(fd, files[i].data(), files[i].size()) != ssize_t(files[i].size())) {
        return "cannot lay out the node";
      }
      close(fd);
    }
    // Fill what is left, page by page and then byte by byte.
    const int filler = open((node + "/filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const std::string page(4096, 'f');
    while (write(filler, page.data(), page.size()) > 0) {
    }
    while (write(filler, "f", 1) > 0) {
    }
    const int full = errno;
    close(filler);
    if (full != ENOSPC) return std::string("filling the disk: ") + std::strerror(full);
    struct stat before {};
    stat((node + "/EXITINFO.BBS").c_str(), &before);

    doorproc::Options options;
    options.argv = argv;
    options.cwd = node;
    options.env = {{"RA", node}};
    const doorproc::RunResult run = doorproc::Run(options);

    const std::string door = fs::path(argv[0]).filename().string() + ": ";
    if (!run.status.Exited(101)) report += door + run.status.Describe() + "; " + run.stderr_text;
    if (run.stderr_text.find("I/O error 101") == std::string::npos) {
      report += door + "no report of the write error: " + run.stderr_text;
    }
    std::ifstream in(node + "/EXITINFO.BBS", std::ios::binary);
    const Bytes after((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    struct stat now {};
    stat((node + "/EXITINFO.BBS").c_str(), &now);
    if (after != files[1] || now.st_ino != before.st_ino) report += door + "EXITINFO.BBS changed\n";
    for (const std::string& left : OtherFiles(node, {"filler"}))
      report += door + "left " + left + "\n";
  }
  umount(node.c_str());
  return report;
}

// The test fills a small tmpfs mounted in a mount namespace of its own: as root, or as another
// user inside a user namespace.
TEST(DiskFull, WritingExitInfoFailsWith101AndLeavesTheBbsFileUntouched) {
  LogonNode outside(BigScreen(1000));  // the option file and screen, off the full disk
  const std::string node = outside.dir.MakeDir("node");
  const std::string option_file = outside.dir.Path("TAVRIN.CFG");

  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(pipe_fds[0]);
    std::string report;
    try {
      report = RunDoorsOnAFullDisk(node, option_file);
    } catch (const std::exception& e) {
      report = std::string("the child failed: ") + e.what();
    }
    [[maybe_unused]] const ssize_t n = write(pipe_fds[1], report.data(), report.size());
    _exit(0);
  }
  close(pipe_fds[1]);
  std::string report;
  char buffer[4096];
  for (ssize_t n; (n = read(pipe_fds[0], buffer, sizeof buffer)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    report.append(buffer, static_cast<std::size_t>(n));
  }
  close(pipe_fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child failed: " << status;
  if (report.starts_with("SKIP: ")) GTEST_SKIP() << "no private tmpfs here: " << report.substr(6);
  EXPECT_EQ(report, "");
}

// --- killed at random moments of its exit --------------------------------------------------

TEST(KilledDuringExit, ExitInfoIsAlwaysTheBbsFileOrTheWholeNewRecord) {
  BbsDir dir;
  dir.WriteStandardFiles();
  const Bytes bbs_file = dir.ReadExitInfo();
  // Changes the options, then ends.
  const doorproc::Options options = doornode::DoorIn(dir, {TEST_DOOR_PATH, "flags", "12", "34"});

  // How long a whole run takes, start and exit, so that the kills can be spread over it.
  const auto start = Clock::now();
  const doorproc::RunResult whole = doorproc::Run(options);
  const auto run_us = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start);
  ASSERT_TRUE(whole.status.Exited(0)) << whole.status.Describe() << whole.stderr_text;
  const Bytes record_of_the_run = dir.ReadExitInfo();
  ASSERT_EQ(record_of_the_run[kFlagsC], 0x12);
  ASSERT_EQ(record_of_the_run[kFlagsD], 0x34);

  std::mt19937 random(20240611);
  std::uniform_int_distribution<long> moment(0, run_us.count());
  int untouched = 0;
  int replaced = 0;
  int temporary_files_left = 0;
  std::vector<std::string> left;
  for (int kill = 0; kill < 200; ++kill) {
    dir.WriteFile("EXITINFO.BBS", bbs_file);
    pid_t pid = 0;
    {
      doorproc::DoorProcess door(options);
      pid = door.pid();
      std::this_thread::sleep_for(std::chrono::microseconds(moment(random)));
      door.Signal(SIGKILL);
      door.Wait();
    }
    const Bytes now = dir.ReadExitInfo();
    if (now == bbs_file) {
      ++untouched;
    } else {
      ASSERT_EQ(now.size(), kExitInfoSize) << "kill " << kill;
      ASSERT_EQ(now[kFlagsC], 0x12) << "kill " << kill;
      ASSERT_EQ(now[kFlagsD], 0x34) << "kill " << kill;
      ASSERT_TRUE(IsBbsFileOrRecordOfTheRun(bbs_file, now)) << "kill " << kill;
      ++replaced;
    }
    // What a kill in the middle of the write leaves is the unfinished temporary file, under a
    // hidden name that no BBS takes for one of its files, and that names the process.
    for (const std::string& name : OtherFiles(dir.path(), left)) {
      const std::string start = ".dosreplace." + std::to_string(pid) + ".";
      ASSERT_TRUE(name.starts_with(start) && name.size() == start.size() + 6)
          << "kill " << kill << " left " << name;
      ++temporary_files_left;
      left.push_back(name);
    }
  }
  // The next door to start removes them, their processes being gone.
  const doorproc::RunResult next = doorproc::Run(options);
  EXPECT_TRUE(next.status.Exited(0)) << next.status.Describe() << next.stderr_text;
  EXPECT_EQ(OtherFiles(dir.path()), std::vector<std::string>{});
  RecordProperty("untouched", untouched);
  RecordProperty("replaced", replaced);
  RecordProperty("temporary_files_left", temporary_files_left);
  std::printf(
      "200 kills over %ld us runs: %d left the BBS's file, %d the new record, %d a "
      "temporary file\n",
      static_cast<long>(run_us.count()), untouched, replaced, temporary_files_left);
}

// --- termination and hang-up at random moments of a session --------------------------------

struct SignalCase {
  const char* name;
  int signal_number;
  bool console;       // the sysop's console on a pseudo-terminal, or headless
  int expected_code;  // 128 + signal, or 0: a hang-up only takes the caller's line away
};

void PrintTo(const SignalCase& c, std::ostream* os) {
  *os << c.name;
}

class SignalDuringSession : public testing::TestWithParam<SignalCase> {};

TEST_P(SignalDuringSession, EndsAsDocumentedWithTheTerminalRestoredAndExitInfoValid) {
  const SignalCase& c = GetParam();
  std::mt19937 random(1000 + c.signal_number * 10 + c.console);
  for (int run = 0; run < 4; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    // A screen long enough that the signal may come while it is still being shown.
    LogonNode node(BigScreen(256 * 1024), RemoteCaller());
    doorproc::Options options = node.Door();
    options.caller = doorproc::Caller::Fd;
    if (c.console) options = WithConsole(options);
    doorproc::DoorProcess door(options);

    // The door is up (its first bytes reach the caller) and the caller keeps typing; the
    // signal comes at a random moment of that.
    ASSERT_TRUE(door.WaitForCallerBytes(1)) << door.Stderr();
    const auto signal_at = Clock::now() + std::chrono::milliseconds(random() % 400);
    while (Clock::now() < signal_at) {
      door.SendToDoor(" ");
      std::this_thread::sleep_for(std::chrono::milliseconds(random() % 30));
    }
    door.Signal(c.signal_number);
    // After a hang-up the door goes on locally: the sysop ends it with Enter (the options are
    // set up, so either answer ends it). The key read in the one pass that finds the carrier
    // gone is lost with it, so the sysop presses Enter twice, in one write: both reach the
    // terminal while the door still has it in raw mode. A key pressed after the door has
    // taken its Enter could reach the terminal already given back, which would echo it.
    if (c.signal_number == SIGHUP && c.console) {
      ASSERT_TRUE(door.WriteToConsole("\r\r"));
    }

    const doorproc::ExitStatus status = door.Wait();
    EXPECT_TRUE(status.Exited(c.expected_code)) << status.Describe() << "\n" << door.Stderr();
    if (c.console) ExpectConsoleRestored(door, door.AllConsoleOutput());
    EXPECT_NE(node.dir.Inode("EXITINFO.BBS"), node.bbs_inode)
        << "EXITINFO.BBS was not written back";
    EXPECT_TRUE(IsBbsFileOrRecordOfTheRun(node.bbs_file, node.dir.ReadExitInfo()));
  }
}

INSTANTIATE_TEST_SUITE_P(EverySignal, SignalDuringSession,
                         testing::Values(SignalCase{"Term", SIGTERM, true, 128 + SIGTERM},
                                         SignalCase{"Int", SIGINT, true, 128 + SIGINT},
                                         SignalCase{"HupWithConsole", SIGHUP, true, 0},
                                         SignalCase{"HupHeadless", SIGHUP, false, 0}),
                         [](const testing::TestParamInfo<SignalCase>& info) {
                           return info.param.name;
                         });

// --- every termination signal -----------------------------------------------------------

// A remote caller in test_door's key wait, with the sysop's console on a pseudo-terminal (or
// none), and the status line as `caller` has it.
struct EchoingDoor {
  explicit EchoingDoor(bool console = true, const bbs::ExitInfoOptions& caller = {}) {
    doorproc::Options options = doornode::RemoteCallIn(dir, {TEST_DOOR_PATH, "echo"}, caller);
    options.caller = doorproc::Caller::Fd;
    bbs_file = dir.ReadExitInfo();
    inode = dir.Inode("EXITINFO.BBS");
    door = std::make_unique<doorproc::DoorProcess>(console ? WithConsole(options) : options);
  }
  // The door is in its key wait: it has echoed a key.
  testing::AssertionResult Waiting() {
    if (!door->SendToDoor("a") || !door->WaitForCallerOutput("[61 0]")) {
      return testing::AssertionFailure() << "no echo: " << door->Stderr();
    }
    return testing::AssertionSuccess();
  }

  BbsDir dir;
  Bytes bbs_file;
  std::uint64_t inode = 0;
  std::unique_ptr<doorproc::DoorProcess> door;
};

// Every termination signal ends the door through its exit procedure with 128 + the signal:
// the sysop's terminal given back, EXITINFO.BBS written anew with the BBS's status page.
// Regression (the signals after SIGQUIT): these ended the door at once, the sysop's terminal
// left raw in the alternate screen and EXITINFO.BBS not written.
TEST(TerminationSignals, EndTheDoorThroughItsExitProcedureWith128PlusTheSignal) {
  bbs::ExitInfoOptions caller;
  caller.status_line_page = 3;
  for (const bool console : {false, true}) {
    for (int signal_number : {SIGTERM, SIGINT, SIGQUIT, SIGALRM, SIGUSR1, SIGUSR2, SIGXCPU, SIGXFSZ,
                              SIGVTALRM, SIGPROF, SIGPWR, SIGRTMIN}) {
      SCOPED_TRACE(std::string(strsignal(signal_number)) + (console ? ", console" : ""));
      EchoingDoor echoing(console, caller);
      ASSERT_TRUE(echoing.Waiting());
      echoing.door->Signal(signal_number);
      const doorproc::ExitStatus status = echoing.door->Wait();
      EXPECT_TRUE(status.Exited(128 + signal_number))
          << status.Describe() << echoing.door->Stderr();
      if (console) ExpectConsoleRestored(*echoing.door, echoing.door->AllConsoleOutput());
      EXPECT_NE(echoing.dir.Inode("EXITINFO.BBS"), echoing.inode) << "not written back";
      EXPECT_EQ(echoing.dir.ReadExitInfo(), echoing.bbs_file);
    }
  }
}

// Regression: a door started with SIGTERM, SIGINT and SIGHUP blocked (as some daemons start
// their children) kept that mask and ran on after any of them. The door unblocks every signal
// it handles at its start: each ends it as it ends any door.
TEST(TerminationSignals, ADoorThatCannotBeStoppedWhenStartedWithTheSignalsBlocked) {
  const struct {
    int signal;
    int code;
  } cases[] = {{SIGTERM, 143}, {SIGINT, 130}, {SIGQUIT, 131}, {SIGHUP, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(strsignal(c.signal));
    BbsDir dir;
    doorproc::Options options = doornode::RemoteCallIn(dir, {TEST_DOOR_PATH, "echo"});
    options.caller = doorproc::Caller::Fd;
    options.blocked_signals = {SIGTERM, SIGINT, SIGHUP, SIGQUIT};
    const std::uint64_t inode = dir.Inode("EXITINFO.BBS");
    doorproc::DoorProcess door(options);
    ASSERT_TRUE(door.SendToDoor("a"));
    ASSERT_TRUE(door.WaitForCallerOutput("[61 0]")) << door.Stderr();
    door.Signal(c.signal);
    const doorproc::ExitStatus status = door.Wait();
    EXPECT_TRUE(status.Exited(c.code)) << status.Describe() << door.Stderr();
    EXPECT_NE(dir.Inode("EXITINFO.BBS"), inode) << "not written back";
  }
}

TEST(TerminationSignals, EndADelay) {
  BbsDir dir;
  dir.WriteStandardFiles();
  const std::uint64_t inode = dir.Inode("EXITINFO.BBS");
  doorproc::DoorProcess door(doornode::DoorIn(dir, {TEST_DOOR_PATH, "clock", "600000"}));
  // The first clock line shows the door is in its delay.
  testwait::WaitUntil([&] { return door.Stderr().find("clock") != std::string::npos; });
  door.Signal(SIGTERM);
  const doorproc::ExitStatus status = door.Wait();
  EXPECT_TRUE(status.Exited(143)) << status.Describe() << door.Stderr();
  EXPECT_NE(dir.Inode("EXITINFO.BBS"), inode);
}

// --- faults and stops ----------------------------------------------------------------------

// Regression: a fault left the sysop's terminal raw in the alternate screen.
TEST(OtherSignals, AFaultGivesTheTerminalBackAndEndsAsThatSignal) {
  for (int signal_number : {SIGABRT, SIGSEGV, SIGBUS, SIGILL, SIGFPE}) {
    SCOPED_TRACE(strsignal(signal_number));
    EchoingDoor echoing;
    ASSERT_TRUE(echoing.Waiting());
    echoing.door->Signal(signal_number);
    const doorproc::ExitStatus status = echoing.door->Wait();
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizer's own handler comes after the door's, reports and ends the process.
    EXPECT_NE(status.kind, doorproc::ExitStatus::Kind::TimedOut);
#else
    EXPECT_EQ(status.kind, doorproc::ExitStatus::Kind::Signalled) << status.Describe();
    EXPECT_EQ(status.signal, signal_number) << status.Describe();
#endif
    const std::string output = echoing.door->AllConsoleOutput();
    ExpectConsoleRestored(*echoing.door, output);
  }
}

// Regression: after a stop the door went on with the modes and the screen whoever had the
// terminal meanwhile left (a shell puts its line editing back).
TEST(OtherSignals, ContinuedAfterAStopTheDoorTakesItsTerminalBackAndRedraws) {
  EchoingDoor echoing;
  ASSERT_TRUE(echoing.Waiting());
  // The mirror has shown the echo (only changed cells are sent: the blank inside it may be
  // skipped in the output when the screen was drawn before the key came).
  ConsoleScreen shown;
  ASSERT_TRUE(WaitForConsoleScreen(*echoing.door, shown, [&] {
    return shown.Row(1).find("[61 0]") != std::string::npos;
  })) << shown.Row(1);
  echoing.door->Signal(SIGSTOP);
  std::this_thread::sleep_for(200ms);
  termios cooked{};
  testlines::FreshTerminalModes(cooked);
  ASSERT_EQ(tcsetattr(echoing.door->console_slave_fd(), TCSANOW, &cooked), 0);
  echoing.door->TakeConsoleOutput();
  echoing.door->Signal(SIGCONT);
  // All of the screen again, from a cleared terminal, and raw keys.
  EXPECT_TRUE(echoing.door->WaitForConsoleOutput("[61 0]")) << echoing.door->ConsoleOutput();
  EXPECT_NE(echoing.door->ConsoleOutput().find("\x1b[2J"), std::string::npos);
  termios now{};
  ASSERT_EQ(tcgetattr(echoing.door->console_slave_fd(), &now), 0);
  EXPECT_EQ(now.c_lflag & (ICANON | ECHO | ISIG), 0u) << "the keyboard is not raw again";
  ASSERT_TRUE(echoing.door->SendToDoor("q"));
  const doorproc::ExitStatus status = echoing.door->Wait();
  EXPECT_TRUE(status.Exited(0)) << status.Describe() << echoing.door->Stderr();
  ExpectConsoleRestored(*echoing.door, echoing.door->AllConsoleOutput());
}

// --- files that block or never end -----------------------------------------------------------

// A FIFO at `path` in place of the file, and what holds its other end: nothing (an open for
// reading waits for a writer), or a writer that never writes.
struct Fifo {
  Fifo(const std::string& path, bool writer) {
    std::filesystem::remove(path);
    EXPECT_EQ(mkfifo(path.c_str(), 0644), 0) << std::strerror(errno);
    if (writer) fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
  }
  ~Fifo() {
    if (fd >= 0) close(fd);
  }
  Fifo(const Fifo&) = delete;
  Fifo& operator=(const Fifo&) = delete;
  int fd = -1;
};

// Wait until process `pid` runs `program` (no longer the test's fork before it, which has the
// test's descriptors) and holds `path` open; false on time-out or once the process is gone.
bool WaitUntilOpen(pid_t pid, const std::string& program, const std::string& path) {
  std::error_code error;
  const fs::path wanted_program = fs::canonical(program, error);
  const fs::path wanted = fs::canonical(path, error);
  const fs::path proc = "/proc/" + std::to_string(pid);
  for (const auto give_up = Clock::now() + doorproc::kDefaultTimeout; Clock::now() < give_up;
       std::this_thread::sleep_for(2ms)) {
    if (fs::read_symlink(proc / "exe", error) != wanted_program) continue;
    fs::directory_iterator entry(proc / "fd", error);
    if (error) return false;
    for (; entry != fs::directory_iterator(); entry.increment(error)) {
      if (fs::read_symlink(entry->path(), error) == wanted) return true;
    }
  }
  return false;
}

// Regression: a read that blocked or never ended (a FIFO, /dev/zero) did not see SIGTERM,
// SIGINT, SIGQUIT or SIGHUP: the door ran on until SIGKILL. Each now ends it through the exit
// procedure where one is in place.
TEST(BlockingFiles, ASignalEndsAReadThatNeverEnds) {
  struct Case {
    const char* name;
    const char* file;  // in the node: replaced by a FIFO, or a link to /dev/zero
    bool writer;
    bool zero;
    int signal_number;
    bool record_written;  // the failure came after EXITINFO.BBS was read
  } cases[] = {
      {"option file, a FIFO nobody writes", "TAVRIN.CFG", false, false, SIGTERM, true},
      {"option file, a FIFO nobody writes, SIGHUP", "TAVRIN.CFG", false, false, SIGHUP, true},
      {"option file, a FIFO that never ends", "TAVRIN.CFG", true, false, SIGTERM, true},
      {"option file, a FIFO that never ends, SIGHUP", "TAVRIN.CFG", true, false, SIGHUP, true},
      {"option file, a FIFO that never ends, SIGINT", "TAVRIN.CFG", true, false, SIGINT, true},
      {"option file, /dev/zero", "TAVRIN.CFG", false, true, SIGTERM, true},
      {"screen file, a FIFO that never ends", "screens/YesNo.ans", true, false, SIGQUIT, true},
      {"CONFIG.RA, a FIFO that never ends", "CONFIG.RA", true, false, SIGTERM, false},
      {"MODEM.RA, a FIFO that never ends", "MODEM.RA", true, false, SIGTERM, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogonNode node(BigScreen(1000), RemoteCaller());
    const std::string path = node.dir.Path(c.file);
    std::unique_ptr<Fifo> fifo;
    if (c.zero) {
      std::filesystem::remove(path);
      std::filesystem::create_symlink("/dev/zero", path);
    } else {
      fifo = std::make_unique<Fifo>(path, c.writer);
    }
    doorproc::Options options = node.Door();
    options.caller = doorproc::Caller::Fd;
    doorproc::DoorProcess door(options);
    // The door has the file open: its start is behind it and it reads the file.
    ASSERT_TRUE(WaitUntilOpen(door.pid(), options.argv[0], path)) << door.Stderr();
    ASSERT_TRUE(door.Running()) << door.Stderr();
    door.Signal(c.signal_number);
    const doorproc::ExitStatus status = door.Wait();
    EXPECT_TRUE(status.Exited(128 + c.signal_number)) << status.Describe() << door.Stderr();
    if (c.record_written) {
      EXPECT_NE(node.dir.Inode("EXITINFO.BBS"), node.bbs_inode) << "not written back";
      EXPECT_TRUE(IsBbsFileOrRecordOfTheRun(node.bbs_file, node.dir.ReadExitInfo()));
    } else {
      EXPECT_EQ(node.dir.Inode("EXITINFO.BBS"), node.bbs_inode);
    }
  }
}

// --- callers who reset, stall or flood the line ---------------------------------------------

// A listening TCP socket on the loopback interface, for a tcp: link.
struct Listener {
  Listener() { fd = testlines::ListenOnLoopback(port); }
  ~Listener() { close(fd); }
  int Accept() { return testlines::AcceptWithin(fd, 20s); }
  int fd;
  int port = 0;
};

TEST(CallerLink, AConnectionResetInTheMiddleOfTheScreenEndsTheDoorCleanly) {
  LogonNode node(BigScreen(1024 * 1024), RemoteCaller());
  const long quiet_peak = QuietRunPeakKb(node);
  Listener listener;
  doorproc::Options options = Measured(node.Door());
  options.env.push_back({"DOOR_COM1", "tcp:127.0.0.1:" + std::to_string(listener.port)});
  doorproc::DoorProcess door(options);
  PeakMemory memory(door.pid());

  const int caller = listener.Accept();
  ASSERT_GE(caller, 0) << door.Stderr();
  // Take the first 64 KB of the screen, then reset the connection (RST, not a clean close).
  std::size_t received = 0;
  char buffer[4096];
  while (received < 64 * 1024) {
    pollfd p{caller, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 20000), 1) << "the screen stopped coming";
    const ssize_t n = read(caller, buffer, sizeof buffer);
    ASSERT_GT(n, 0);
    received += static_cast<std::size_t>(n);
  }
  const linger reset{1, 0};
  setsockopt(caller, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
  close(caller);

  // The caller is gone: with nobody at the console the door ends, and EXITINFO.BBS keeps the
  // options as they were.
  const long peak = memory.Kb(doorproc::kDefaultTimeout);
  const doorproc::ExitStatus status = door.Wait();
  EXPECT_TRUE(status.Exited(0)) << status.Describe() << "\n" << door.Stderr();
  const Bytes after = node.dir.ReadExitInfo();
  EXPECT_TRUE(IsBbsFileOrRecordOfTheRun(node.bbs_file, after));
  EXPECT_EQ(after[kFlagsC], node.bbs_file[kFlagsC]);
  EXPECT_EQ(after[kFlagsD], node.bbs_file[kFlagsD]);
  ExpectWithinMemory(peak, quiet_peak);
}

TEST(CallerLink, ACallerWhoStopsReadingIsDroppedAfterTheSendStallLimit) {
  // Far more screen than the socket buffers hold, so that the door's sending stalls.
  LogonNode node(BigScreen(4 * 1024 * 1024), RemoteCaller());
  const long quiet_peak = QuietRunPeakKb(node);
  doorproc::Options options = Measured(node.Door());
  options.caller = doorproc::Caller::Fd;
  doorproc::DoorProcess door(options);
  door.PauseCallerReading(true);
  PeakMemory memory(door.pid());

  // The link gives up after a minute without progress; the door then goes on without the
  // caller and, with nobody at the console, ends.
  const long peak = memory.Kb(150s);
  const doorproc::ExitStatus status = door.Wait(10s);
  EXPECT_TRUE(status.Exited(0)) << status.Describe() << "\n" << door.Stderr();
  EXPECT_TRUE(IsBbsFileOrRecordOfTheRun(node.bbs_file, node.dir.ReadExitInfo()));
  ExpectWithinMemory(peak, quiet_peak);
}

TEST(CallerLink, AMegabyteOfRandomBytesOverTelnetIsReadInLittleMemory) {
  LogonNode node(BigScreen(4096), RemoteCaller());
  const long quiet_peak = QuietRunPeakKb(node);
  doorproc::Options options = Measured(node.Door());
  options.caller = doorproc::Caller::TelnetFd;
  doorproc::DoorProcess door(options);
  PeakMemory memory(door.pid());

  // Random bytes, telnet commands among them, but no CR: every key flips the answer and none
  // ends the question. Then bytes that close any command or sequence left open, and Enter.
  std::mt19937 random(4711);
  std::string flood(1024 * 1024, '\0');
  for (char& b : flood) {
    do {
      b = static_cast<char>(random() & 0xFF);
    } while (b == '\r');
  }
  flood += "xxx\xff\xf0\xff\xf0xxx\r";
  EXPECT_TRUE(door.SendToDoor(flood));

  const long peak = memory.Kb(120s);
  const doorproc::ExitStatus status = door.Wait();
  EXPECT_TRUE(status.Exited(0)) << status.Describe() << "\n" << door.Stderr();
  const Bytes after = node.dir.ReadExitInfo();
  EXPECT_TRUE(IsBbsFileOrRecordOfTheRun(node.bbs_file, after));
  EXPECT_EQ(after[kFlagsD] & 0x01, 0x01) << "the options are no longer marked as set up";
  ExpectWithinMemory(peak, quiet_peak);
}

// --- a caller with no time, and the sysop's keys, while a send waits -----------------------

// A caller who starts with no minutes left, at 38400 bit/s, who has set the options up.
bbs::ExitInfoOptions CallerWithNoTime() {
  bbs::ExitInfoOptions caller = RemoteCaller();
  caller.minutes_left = 0;
  return caller;
}

// How a caller fares over a socketpair (fd:3) with the logon door of `node`.
enum class Reading {
  AtOnce,       // the system's buffers, every byte read as soon as it comes
  Slowly,       // small buffers, read a little now and then
  LookingAway,  // small buffers, nothing read for the first second, then at once
};

struct CallerRun {
  std::string received;  // everything the caller got, up to the end of the line
  doorproc::ExitStatus status;
  std::string stderr_text;
};

// Run the door to its end with a caller who reads as `reading` says.
CallerRun RunCaller(const LogonNode& node, Reading reading) {
  doorproc::Options options = node.Door();
  options.caller = doorproc::Caller::Fd;
  if (reading != Reading::AtOnce) options.caller_socket_buffer = 4096;
  doorproc::DoorProcess door(options);
  if (reading == Reading::LookingAway) {
    door.PauseCallerReading(true);
    std::this_thread::sleep_for(1s);
    door.PauseCallerReading(false);
  }
  while (reading == Reading::Slowly && door.Running()) {
    door.PauseCallerReading(true);
    std::this_thread::sleep_for(2ms);
    door.PauseCallerReading(false);
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_TRUE(door.WaitForCallerClosed()) << door.Stderr();
  CallerRun run;
  run.status = door.Wait();
  run.received = door.TakeCallerOutput();
  run.stderr_text = door.Stderr();
  return run;
}

// Where two streams part, for a failure message.
std::string WhereTheyPart(const std::string& got, const std::string& want) {
  const auto at = std::mismatch(got.begin(), got.end(), want.begin(), want.end());
  return std::to_string(got.size()) + " bytes of " + std::to_string(want.size()) +
         ", the first difference at byte " + std::to_string(at.first - got.begin());
}

// Regression: while the minutes left were 0, every send that met a full line threw away all
// it had gathered and later sends went out again: a caller who started with no time and read
// through small buffers got the screen with holes in it and no time-up popup.
TEST(TimeUp, ACallerWhoStartsWithNoTimeAndReadsSlowlyGetsTheWholeScreenThenThePopup) {
  LogonNode node(BigScreen(300 * 1024), CallerWithNoTime());
  const CallerRun at_once = RunCaller(node, Reading::AtOnce);
  EXPECT_TRUE(at_once.status.Exited(0)) << at_once.status.Describe() << at_once.stderr_text;
  ASSERT_NE(at_once.received.find("No more time left!"), std::string::npos) << "no popup";

  const CallerRun slowly = RunCaller(node, Reading::Slowly);
  EXPECT_TRUE(slowly.status.Exited(0)) << slowly.status.Describe() << slowly.stderr_text;
  EXPECT_TRUE(slowly.received == at_once.received)
      << WhereTheyPart(slowly.received, at_once.received);
  EXPECT_TRUE(IsBbsFileOrRecordOfTheRun(node.bbs_file, node.dir.ReadExitInfo()));
}

// Regression: after the time-up with bytes still gathered for the caller, the link was left
// to the process's static destructors, whose flush waited for room through the clock, already
// destroyed: "pure virtual method called" and SIGABRT, EXITINFO.BBS already written. The
// gathered bytes now go (or are given up) inside the exit procedure.
TEST(TimeUp, OutputStillGatheredAtTheEndGoesOutAndTheDoorEndsWithZeroNotAnAbort) {
  LogonNode node(BigScreen(300 * 1024), CallerWithNoTime());
  const CallerRun at_once = RunCaller(node, Reading::AtOnce);
  // The record the first run wrote back: the second one's replaces it. (The BBS's own file is
  // gone since the first run, so its inode number may be given to the second one's record.)
  const std::uint64_t first_record = node.dir.Inode("EXITINFO.BBS");
  const CallerRun looking_away = RunCaller(node, Reading::LookingAway);
  EXPECT_TRUE(looking_away.status.Exited(0)) << looking_away.status.Describe() << "\n"
                                             << looking_away.stderr_text;
  EXPECT_EQ(looking_away.stderr_text, "");
  EXPECT_TRUE(looking_away.received == at_once.received)
      << WhereTheyPart(looking_away.received, at_once.received);
  EXPECT_NE(node.dir.Inode("EXITINFO.BBS"), first_record) << "not written back";
  EXPECT_TRUE(IsBbsFileOrRecordOfTheRun(node.bbs_file, node.dir.ReadExitInfo()));
}

// Regression: the sysop's keys were read only by the key wait, so with the caller no longer
// reading in the middle of a large screen, Alt-H took effect when the send stall limit fired,
// a minute later. Now the hang-up ends the send's wait: the caller's stream stops there
// whole, and the door goes on to the key wait, which drops the line.
TEST(SysopKeys, AHangUpWhileASendWaitsForACallerWhoStoppedReadingDropsTheLineAtOnce) {
  LogonNode node(BigScreen(4 * 1024 * 1024), RemoteCaller());
  doorproc::Options options = node.Door();
  options.caller = doorproc::Caller::Fd;
  std::string whole;  // what a caller who reads gets up to the question
  {
    doorproc::DoorProcess door(options);
    ASSERT_TRUE(door.WaitForCallerOutput(" No! ", 60s)) << door.Stderr();
    whole = door.TakeCallerOutput();
    door.SendToDoor("\r");
    EXPECT_TRUE(door.Wait().Exited(0));
  }

  doorproc::DoorProcess door(WithConsole(options));
  ASSERT_TRUE(door.WaitForCallerBytes(1)) << door.Stderr();
  door.PauseCallerReading(true);              // the screen has begun, and the caller reads no more
  ASSERT_TRUE(door.WriteToConsole("\x1bh"));  // Alt-H
  // Past the screen the door asks its question: it has hung up by then.
  ConsoleScreen terminal;
  ASSERT_TRUE(WaitForConsoleScreen(
      door, terminal, [&] { return terminal.Row(20).find("No!") != std::string::npos; }))
      << "row 20: " << terminal.Row(20) << "\n"
      << door.Stderr();
  door.PauseCallerReading(false);
  EXPECT_TRUE(door.WaitForCallerClosed()) << "the line was not dropped";
  const std::string received = door.TakeCallerOutput();
  EXPECT_LT(received.size(), whole.size());
  EXPECT_TRUE(whole.starts_with(received)) << WhereTheyPart(received, whole);

  // The door goes on for the sysop alone, who ends it.
  EXPECT_TRUE(door.Running());
  ASSERT_TRUE(door.WriteToConsole("\r"));
  const doorproc::ExitStatus status = door.Wait();
  EXPECT_TRUE(status.Exited(0)) << status.Describe() << "\n" << door.Stderr();
}

// --- screen files of any size ---------------------------------------------------------------

// Regression: the screen file was read whole into memory (a 200 MB one took 265 MB). The
// files are sparse: what follows the written start reads as NUL bytes, text up to a Ctrl-Z or
// nothing at all inside a sequence that never ends.
TEST(ScreenFile, AHugeScreenFileIsShownInLittleMemory) {
  const struct {
    const char* name;
    std::string start;
    off_t size;
  } cases[] = {
      {"64 MB, a Ctrl-Z after 1 KB", BigScreen(1024) + "\x1a", off_t{64} << 20},
      {"200 MB, no Ctrl-Z", BigScreen(1024) + "\x1b[", off_t{200} << 20},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LogonNode node(BigScreen(1024), RemoteCaller());
    const long quiet_peak = QuietRunPeakKb(node);
    const std::string screen = node.dir.Path("screens/YesNo.ans");
    node.dir.WriteText("screens/YesNo.ans", c.start);
    ASSERT_EQ(truncate(screen.c_str(), c.size), 0) << std::strerror(errno);
    // The same run as the quiet one, with the huge screen.
    const long peak = QuietRunPeakKb(node);
    EXPECT_TRUE(IsBbsFileOrRecordOfTheRun(node.bbs_file, node.dir.ReadExitInfo()));
    ExpectWithinMemory(peak, quiet_peak);
  }
}

// --- the sysop's terminal and keyboard -----------------------------------------------------

TEST(SysopConsole, BytesFromTheCallerOrAScreenFileAreDrawnAsGlyphsNeverAsControls) {
  // A screen file with every byte value that is drawn as a glyph, a lone ESC before "x", then
  // the local console's own controls and a Ctrl-Z with more after it.
  std::string glyphs;
  for (int b = 0; b < 256; ++b) {
    if (std::string_view("\x07\x08\x0a\x0c\x0d\x1a\x1b", 7).find(static_cast<char>(b)) ==
        std::string_view::npos) {
      glyphs += static_cast<char>(b);
    }
  }
  const std::string screen = "\x0c" + glyphs + "\x1bx" + "\r\n\x07\x08" + "\x1a\x1b[2J";
  // The caller's name and location, shown on the status line, carry controls too.
  bbs::ExitInfoOptions caller = RemoteCaller();
  caller.name = std::string("\x1b[2J\x07\x9b") + "31m\x0d\x0a\x08\x7fx";
  caller.location = "\x1b]0;title\x07\x1bP";
  caller.status_line_page = 1;
  LogonNode node(screen, caller);
  doorproc::Options options = WithConsole(node.Door());
  options.caller = doorproc::Caller::Fd;
  doorproc::DoorProcess door(options);

  // The sysop's terminal shows the screen file's bytes as glyphs, from the top left.
  ConsoleScreen terminal;
  const std::string drawn = glyphs + "x";
  ASSERT_TRUE(WaitForConsoleScreen(
      door, terminal, [&] { return terminal.Row(20).find("No!") != std::string::npos; }))
      << "row 20: " << terminal.Row(20) << "\n"
      << door.Stderr();
  for (std::size_t i = 0; i < drawn.size(); ++i) {
    const int x = static_cast<int>(i % 80) + 1;
    const int y = static_cast<int>(i / 80) + 1;
    ASSERT_EQ(terminal.At(x, y), screentest::Cp437ToUnicode(static_cast<std::uint8_t>(drawn[i])))
        << "byte " << int(static_cast<std::uint8_t>(drawn[i])) << " at (" << x << "," << y << ")";
  }

  // The caller sends every byte value but CR; each is a key that flips the answer.
  std::string every_byte;
  for (int b = 0; b < 256; ++b) {
    if (b != '\r') every_byte += static_cast<char>(b);
  }
  const std::size_t answers_before = door.CallerOutput().size();
  ASSERT_TRUE(door.SendToDoor(every_byte));
  ASSERT_TRUE(door.WaitForCallerBytes(answers_before + 2000)) << door.Stderr();
  door.WriteToConsole("\r");
  const doorproc::ExitStatus status = door.Wait();
  EXPECT_TRUE(status.Exited(0)) << status.Describe() << "\n" << door.Stderr();

  const std::string output = door.AllConsoleOutput();
  EXPECT_EQ(ForeignControls(output), "");
  ExpectConsoleRestored(door, output);
}

TEST(SysopConsole, ACallerCanNeverActAsTheSysopsKeyboard) {
  BbsDir dir;
  doorproc::Options options = doornode::RemoteCallIn(dir, {TEST_DOOR_PATH, "echo"});
  const Bytes bbs_file = dir.ReadExitInfo();
  options.caller = doorproc::Caller::Fd;
  options = WithConsole(options);  // the sysop's keyboard is there, and its keys are live
  doorproc::DoorProcess door(options);

  // The sysop's hot keys as a terminal sends them (ESC and a letter for Alt: hang-up, lock-out,
  // next-on, quit) and as the PC gives them (0 and the scan code: the same, F1, a minute more).
  ASSERT_TRUE(door.SendToDoor(std::string("\x1bh\x1bl\x1bn\x1bQ", 8) +
                              std::string("\0\x23\0\x26\0\x31\0\x10\0\x3b\0\x84", 12) + "a"));
  const std::string echoed =
      "[1B 0][68 0][1B 0][6C 0][1B 0][6E 0][1B 0][51 0]"
      "[00 0][23 0][00 0][26 0][00 0][31 0][00 0][10 0][00 0][3B 0][00 0][84 0][61 0]";
  ASSERT_TRUE(door.WaitForCallerOutput("[61 0]")) << door.Stderr();
  EXPECT_NE(door.CallerOutput().find(echoed), std::string::npos) << door.CallerOutput();
  EXPECT_FALSE(door.CallerClosed()) << "the caller's bytes dropped the line";

  ASSERT_TRUE(door.SendToDoor("q"));
  const doorproc::ExitStatus status = door.Wait();
  EXPECT_TRUE(status.Exited(0)) << status.Describe() << "\n" << door.Stderr();
  const Bytes after = dir.ReadExitInfo();
  EXPECT_TRUE(IsBbsFileOrRecordOfTheRun(bbs_file, after));
  for (std::size_t offset :
       {kSecurity, kSecurity + 1, kNextOn, kStatusLinePage, std::size_t{1293}}) {
    EXPECT_EQ(after[offset], bbs_file[offset]) << "EXITINFO.BBS byte " << offset;
  }
  ExpectConsoleRestored(door, door.AllConsoleOutput());
}

}  // namespace
