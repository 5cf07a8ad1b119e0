// Shared by tavrin's end-to-end tests: a stand-in BBS that writes drop files, keeps the option
// file and the store, and starts `tavrin run` for a caller the way a Linux BBS starts a door.
// The store is an SQLite file beside the option file (tavrin's default) or a new database on the
// tests' PostgreSQL server, so that a test of the host runs on either (TEST_P over
// kStoreKinds).
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/records.h"
#include "tests/support/bbs_fixture.h"
#include "tests/support/call_log_lines.h"
#include "tests/support/door_node.h"
#include "tests/support/door_process.h"
#include "tests/support/postgres_server.h"
#include "tests/support/wait_until.h"

namespace tavrinbbs {

enum class StoreKind { Sqlite, Postgres };

inline const auto kStoreKinds = testing::Values(StoreKind::Sqlite, StoreKind::Postgres);

inline std::string StoreKindName(const testing::TestParamInfo<StoreKind>& info) {
  return info.param == StoreKind::Sqlite ? "sqlite" : "postgresql";
}

// Lines joined with CR LF (or LF alone), as BBSes write drop files.
inline std::string DosText(const std::vector<std::string>& lines, bool crlf = true) {
  std::string text;
  for (const std::string& line : lines) text += line + (crlf ? "\r\n" : "\n");
  return text;
}

struct Door32Caller {
  int comm_type = 1;  // 0 local, 1 serial/descriptor, 2 telnet
  int handle = 7;
  std::string speed = "38400";
  std::string number = "12";
  std::string name = "Ann Caller";
  std::string handle_name = "Annie";
  std::string security = "100";
  std::string minutes = "60";
  std::string emulation = "1";
  std::string node = "1";
};

inline std::vector<std::string> Door32Lines(const Door32Caller& c) {
  return {std::to_string(c.comm_type),
          std::to_string(c.handle),
          c.speed,
          "Tavrin Test BBS",
          c.number,
          c.name,
          c.handle_name,
          c.security,
          c.minutes,
          c.emulation,
          c.node};
}

struct DoorSysCaller {
  std::string port = "COM1:";
  std::string speed = "38400";
  std::string name = "Bob Caller";
  std::string security = "50";
  std::string minutes = "45";
  std::string graphics = "GR";
  std::string number = "33";
};

// A 52-line DOOR.SYS.
inline std::vector<std::string> DoorSysLines(const DoorSysCaller& c) {
  std::vector<std::string> lines = {c.port,
                                    c.speed,
                                    "8",
                                    "1",
                                    "19200",
                                    "Y",
                                    "Y",
                                    "Y",
                                    "Y",
                                    c.name,
                                    "Leiden, NL",
                                    "071-555-0101",
                                    "071-555-0102",
                                    "SECRET",
                                    c.security,
                                    "17",
                                    "12/24/95",
                                    "2700",
                                    c.minutes,
                                    c.graphics,
                                    "24",
                                    "Y",
                                    "1,2,3",
                                    "1",
                                    "12/31/99",
                                    c.number,
                                    "Z",
                                    "4",
                                    "9",
                                    "120",
                                    "9999",
                                    "07/04/70",
                                    "/bbs/main",
                                    "/bbs/gen",
                                    "Sysop",
                                    "Bobby",
                                    "04:30",
                                    "Y",
                                    "N",
                                    "Y",
                                    "7",
                                    "0",
                                    "12/01/95",
                                    "21:00",
                                    "20:15",
                                    "99",
                                    "2",
                                    "640",
                                    "5120",
                                    "A comment",
                                    "3",
                                    "11"};
  return lines;
}

// The BBS: the option file and store in one directory, drop files in node directories; or the
// store a new database of the tests' PostgreSQL server, which every `tavrin run` is given with
// --store.
struct Bbs {
  explicit Bbs(StoreKind kind = StoreKind::Sqlite) {
    dir.WriteText("TAVRIN.CFG", doornode::ExampleFile("TAVRIN.CFG"));
    if (kind == StoreKind::Sqlite) {
      store_ = dir.Path("tavrin.sqlite");
      return;
    }
    pgtest::Server& server = pgtest::Server::Shared();
    EXPECT_TRUE(server.running()) << server.error();
    database = server.NewDatabase();
    EXPECT_FALSE(database.empty()) << server.error();
    store_ = server.Uri(database);
    store_args_ = {"--store", store_};
  }

  std::string OptionFile() const { return dir.Path("TAVRIN.CFG"); }
  // The journal of results kept for a later run (TAVRIN_STATE_DIR), made by tavrin when needed.
  std::string StateDir() const { return dir.Path("state"); }
  std::string Store() const { return store_; }

  // `tavrin run ARGS... DROPFILE DOOR OPTIONFILE`.
  doorproc::Options Run(const std::string& drop_file, const std::string& door,
                        std::vector<std::string> args = {}) const {
    doorproc::Options options;
    options.argv = {TAVRIN_PATH, "run"};
    options.argv.insert(options.argv.end(), store_args_.begin(), store_args_.end());
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    options.argv.insert(options.argv.end(), {drop_file, door, OptionFile()});
    options.env = {{"TERM", "xterm"}, {"TMPDIR", dir.path()}, {"TAVRIN_STATE_DIR", StateDir()}};
    options.unset_env = {"TAVRIN_STORE"};
    return options;
  }

  // `tavrin ARGS...` to its end, with no caller (`tavrin run` given the store).
  doorproc::RunResult Tavrin(std::vector<std::string> args) const {
    if (!args.empty() && args.front() == "run") {
      args.insert(args.begin() + 1, store_args_.begin(), store_args_.end());
    }
    doorproc::Options options;
    options.argv = {TAVRIN_PATH};
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    options.env = {{"TMPDIR", dir.path()}, {"TAVRIN_STATE_DIR", StateDir()}};
    options.unset_env = {"TAVRIN_STORE"};
    return doorproc::Run(options);
  }

  // A door that is a shell script in the BBS directory (mode 0755); its path.
  std::string ScriptDoor(const std::string& name, const std::string& body) {
    dir.WriteText(name, "#!/bin/sh\n" + body + "\n");
    dir.Chmod(name, 0755);
    return dir.Path(name);
  }
  // A door that sets flag sets C and D (hex) and ends through the exit procedure.
  std::string FlagsDoor(const std::string& name, const std::string& c, const std::string& d) {
    return ScriptDoor(name, std::string("exec ") + TEST_DOOR_PATH + " flags " + c + " " + d);
  }
  // A door that copies the node directory's files, its environment, working directory and the
  // directory's mode into `out` and ends without writing EXITINFO.BBS back.
  std::string SnapshotDoor(const std::string& out) {
    dir.MakeDir(out);
    const std::string o = dir.Path(out);
    return ScriptDoor("snapshot-" + out, "cp CONFIG.RA MODEM.RA EXITINFO.BBS '" + o + "'/\n" +
                                             "env > '" + o + "/env'\npwd > '" + o + "/pwd'\n" +
                                             "stat -c %a . > '" + o + "/mode'\n" +
                                             "echo \"$@\" > '" + o + "/args'");
  }
  // The stored callers as `tavrin options list` prints them under its header, without the time
  // each was stored (the last field of each line).
  std::string Listed() const {
    const doorproc::RunResult listed = Tavrin({"options", "--store", Store(), "list"});
    if (!listed.status.Exited(0)) return "(" + listed.stderr_text + ")";
    std::string lines;
    std::size_t start = listed.stdout_text.find('\n') + 1;  // after the header
    for (std::size_t end; (end = listed.stdout_text.find('\n', start)) != std::string::npos;
         start = end + 1) {
      const std::string line = listed.stdout_text.substr(start, end - start);
      const std::size_t stored = line.rfind("\tstored ");
      lines += line.substr(0, stored) + "\n";
    }
    return lines;
  }

  bbs::BbsDir dir;
  std::string database;  // on the tests' PostgreSQL server

 private:
  std::string store_;
  std::vector<std::string> store_args_;
};

// The door's pid: the one child of tavrin (0 while there is none yet).
inline pid_t DoorPid(pid_t tavrin) {
  std::ifstream children("/proc/" + std::to_string(tavrin) + "/task/" + std::to_string(tavrin) +
                         "/children");
  pid_t pid = 0;
  children >> pid;
  return pid;
}

// The value of NAME in an `env` dump, or "(unset)".
inline std::string Variable(const std::string& env, const std::string& name) {
  std::istringstream lines(env);
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with(name + "=")) return line.substr(name.size() + 1);
  }
  return "(unset)";
}

// A Bbs with Ann Caller (DOOR32.SYS in node1, on descriptor 7) stored with C=5A, D=A5.
inline void StoreAnn(Bbs& bbs) {
  bbs.dir.MakeDir("node0");
  bbs.dir.WriteText("node0/door32.sys", DosText(Door32Lines({.comm_type = 0})));
  ASSERT_TRUE(bbs.Tavrin({"run", bbs.dir.Path("node0"), bbs.FlagsDoor("flags", "5A", "A5"),
                          bbs.OptionFile()})
                  .status.Exited(0));
  bbs.dir.MakeDir("node1");
  bbs.dir.WriteText("node1/door32.sys", DosText(Door32Lines({})));
}

// setupdoor for the stored Ann Caller, on the socket at descriptor 7, with `args`.
inline doorproc::Options AnnInTheSettingsDoor(
    Bbs& bbs, doorproc::ConsoleMode console = doorproc::ConsoleMode::None,
    const std::vector<std::string>& args = {}) {
  StoreAnn(bbs);
  doorproc::Options options = bbs.Run(bbs.dir.Path("node1"), SETUPDOOR_PATH, args);
  options.caller = doorproc::Caller::SocketOnly;
  options.caller_fd = 7;
  options.console = console;
  return options;
}

// Doors held at one point until the test lets them go: each waits for a shared lock on a file
// the test holds locked (flock(1)).
class Gate {
 public:
  explicit Gate(const std::string& path)
      : fd_(open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644)), path_(path) {
    EXPECT_EQ(flock(fd_, LOCK_EX), 0);
  }
  ~Gate() { close(fd_); }
  // A door's shell command: say "waiting" on standard output, then wait here.
  std::string Wait() const { return "echo waiting\nflock -s '" + path_ + "' true"; }
  void Open() { flock(fd_, LOCK_UN); }

 private:
  int fd_;
  std::string path_;
};

inline bool WaitUntilWaiting(doorproc::DoorProcess& run) {
  return testwait::WaitUntil([&] { return run.Stdout().find("waiting") != std::string::npos; });
}

// The node directories tavrin left in the BBS's TMPDIR.
inline std::vector<std::string> NodeDirectories(const Bbs& bbs) {
  std::vector<std::string> dirs;
  for (const auto& entry : std::filesystem::directory_iterator(bbs.dir.path())) {
    if (entry.path().filename().string().starts_with("tavrin-node-")) dirs.push_back(entry.path());
  }
  return dirs;
}

// How many node directories tavrin left in the BBS's TMPDIR.
inline int NodeDirectoriesLeft(const Bbs& bbs) {
  return static_cast<int>(NodeDirectories(bbs).size());
}

// Whether a process runs in a node directory of the BBS's TMPDIR (a door whose tavrin was
// killed goes on a while).
inline bool DoorRuns(const Bbs& bbs) {
  const std::string prefix =
      std::filesystem::weakly_canonical(bbs.dir.path()).string() + "/tavrin-node-";
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string cwd = std::filesystem::read_symlink(entry.path() / "cwd", ec).string();
    if (!ec && cwd.starts_with(prefix)) return true;
  }
  return false;
}

// Wait until no process runs in a node directory of the BBS's.
inline bool WaitUntilNoDoorRuns(const Bbs& bbs) {
  return testwait::WaitUntil([&] { return !DoorRuns(bbs); });
}

// A record of the node directory as the snapshot door copied it.
inline door::ExitInfoRecord RecordOf(const bbs::Bytes& bytes) {
  door::ExitInfoRecord record;
  EXPECT_EQ(bytes.size(), record.bytes.size());
  std::copy_n(bytes.begin(), std::min(bytes.size(), record.bytes.size()), record.bytes.begin());
  return record;
}

// Bytes readable on `fd` within `timeout` (until `want` bytes have come).
inline std::string ReadSome(int fd, std::size_t want,
                            std::chrono::milliseconds timeout = doorproc::kDefaultTimeout) {
  std::string got;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (got.size() < want && std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) continue;
    char buffer[256];
    const ssize_t n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n <= 0) break;
    got.append(buffer, static_cast<std::size_t>(n));
  }
  return got;
}

// The one line tavrin wrote on standard error, a call's end: whether it is exactly that, and
// the values of `expected` in it.
inline testing::AssertionResult OneEndLine(
    const std::string& stderr_text,
    const std::vector<std::pair<std::string, std::string>>& expected) {
  const std::vector<calllog::Line> lines = calllog::ParseAll(stderr_text, "tavrin: ");
  if (lines.size() != 1 || lines[0].event != "end") {
    return testing::AssertionFailure() << "not one end line: " << stderr_text;
  }
  for (const auto& [key, value] : expected) {
    if (lines[0].Get(key) != value) {
      return testing::AssertionFailure()
             << key << " is " << lines[0].Get(key) << ", not " << value << ": " << stderr_text;
    }
  }
  return testing::AssertionSuccess();
}

// Whether process `pid` has ended: gone, or a zombie nobody has reaped yet (a door whose tavrin
// was killed is reaped by init).
inline bool Ended(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  const std::size_t paren = line.rfind(')');
  return paren == std::string::npos || line.substr(paren + 2, 1) == "Z";
}

// Ann Caller as StoreAnn stores her, as `tavrin options list` shows her.
inline constexpr const char* kAnnStored =
    "12\tAnn Caller\tC=5A\tD=A5\tanswer No!\tset up\titems on off on on off on off off on off off"
    " on off on\n";

// After a run the BBS still has its caller's socket: both ways still carry bytes.
inline void ExpectSocketStillUsable(doorproc::DoorProcess& door) {
  if (door.door_end_fd() < 0) return;
  door.TakeCallerOutput();
  ASSERT_EQ(send(door.door_end_fd(), "ping", 4, MSG_NOSIGNAL), 4);
  EXPECT_TRUE(door.WaitForCallerOutput("ping"));
  ASSERT_TRUE(door.SendToDoor("pong"));
  const std::string got = ReadSome(door.door_end_fd(), 4);
  EXPECT_TRUE(got.ends_with("pong")) << got;
}

}  // namespace tavrinbbs
