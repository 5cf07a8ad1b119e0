// Whole sessions under faults: run after run of `tavrin run` for one caller, each with random
// keys from the caller, the sysop's keys from a watcher, signals to tavrin or to the door,
// SIGKILL at random moments, a caller who stops reading or hangs up and a store held locked for
// a while, all drawn from one seed. After every run what must hold is checked: the store holds
// the caller's last finished result or the one before it, never a mix of two results or an
// older one; no node directory is left that should not be; every process has ended; the BBS's
// socket still carries bytes both ways (unless the caller or the sysop hung up).
//
// The seed is printed; TAVRIN_FAULT_SEED=N replays the same runs (the same choices and pauses;
// the machine's timing may still fall differently) and TAVRIN_FAULT_RUNS=N sets how many.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/tavrin_bbs.h"
#include "tests/support/wait_until.h"

namespace {

using tavrinbbs::Bbs;
using tavrinbbs::Ended;
using namespace std::chrono_literals;

// tavrin run keeps a result it could not store (its journal), and a later run takes over the
// node directory of a run whose tavrin was killed and stores what its door wrote back there:
// a killed run's result may then come into the store at a later run's start (never over a
// newer one), and no node directory outlives the next run. For a tavrin without them (a
// killed run's result lost, its node directory left) set this false: the checks then ask only
// that nothing else goes wrong.
constexpr bool kALaterRunStoresWhatAKilledRunLeft = true;

constexpr int kDefaultRuns = 100;

std::uint64_t Seed() {
  if (const char* given = std::getenv("TAVRIN_FAULT_SEED"))
    return std::strtoull(given, nullptr, 10);
  return std::random_device{}();
}

int Runs() {
  const char* given = std::getenv("TAVRIN_FAULT_RUNS");
  return given != nullptr ? std::atoi(given) : kDefaultRuns;
}

struct Flags {
  int c = 0, d = 0;
  bool operator==(const Flags&) const = default;
};

std::string Show(const std::optional<Flags>& flags) {
  if (!flags) return "(not stored)";
  char text[16];
  std::snprintf(text, sizeof text, "C=%02X D=%02X", flags->c, flags->d);
  return text;
}

// The caller's flags in the store and the store's integrity check, read with SQLite itself.
struct StoreState {
  bool opened = false;
  std::string integrity;
  std::optional<Flags> flags;
};

StoreState ReadStore(const std::string& path, int number) {
  StoreState state;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return state;
  }
  sqlite3_busy_timeout(db, 10000);
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &stmt, nullptr) == SQLITE_OK &&
      sqlite3_step(stmt) == SQLITE_ROW) {
    state.integrity = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
  }
  sqlite3_finalize(stmt);
  if (sqlite3_prepare_v2(db, "SELECT flags_c, flags_d FROM callers WHERE number = ?", -1, &stmt,
                         nullptr) == SQLITE_OK) {
    state.opened = true;
    sqlite3_bind_int(stmt, 1, number);
    if (sqlite3_step(stmt) == SQLITE_ROW) {
      state.flags = Flags{sqlite3_column_int(stmt, 0), sqlite3_column_int(stmt, 1)};
    }
  }
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  return state;
}

// The test door's log (test_door edit): its process id and each state of its flags in turn,
// the last the one it writes back at any end it has.
struct DoorLog {
  pid_t pid = 0;
  std::vector<Flags> states;
};

DoorLog ReadLog(const std::string& path) {
  DoorLog log;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("pid ")) {
      log.pid = std::atoi(line.c_str() + 4);
    } else if (line.size() == 5) {
      log.states.push_back(
          {std::stoi(line.substr(0, 2), nullptr, 16), std::stoi(line.substr(3, 2), nullptr, 16)});
    }
  }
  return log;
}

// The store's write lock held for a while by another process's connection, as a backup or
// the sysop's sqlite3 would hold it, on a thread of its own.
class StoreLock {
 public:
  StoreLock(const std::string& path, std::chrono::milliseconds held)
      : thread_([path, held] {
          sqlite3* db = nullptr;
          if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
            sqlite3_busy_timeout(db, 10000);
            if (sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK) {
              std::this_thread::sleep_for(held);
              sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
            }
          }
          sqlite3_close(db);
        }) {}
  ~StoreLock() { thread_.join(); }
  StoreLock(const StoreLock&) = delete;
  StoreLock& operator=(const StoreLock&) = delete;

 private:
  std::thread thread_;
};

bool IsSocket(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

// The BBS's own copy of the caller's socket still carries bytes both ways.
bool SocketStillUsable(doorproc::DoorProcess& run) {
  run.TakeCallerOutput();
  return send(run.door_end_fd(), "ping", 4, MSG_NOSIGNAL) == 4 && run.WaitForCallerOutput("ping") &&
         run.SendToDoor("pong") && tavrinbbs::ReadSome(run.door_end_fd(), 4).ends_with("pong");
}

// Signals that end a process quietly, which tavrin passes on.
constexpr int kTerminating[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGUSR1, SIGALRM};
// The sysop's keys at the watcher's terminal: hang up, lock out, sysop next, status page 2, a
// minute more, a key for the door, and Ctrl-] (detach).
struct SysopKey {
  const char* name;
  const char* bytes;
};
constexpr SysopKey kSysopKeys[] = {
    {"Alt-H", "\x1bh"},         {"Alt-L", "\x1bl"}, {"Alt-N", "\x1bn"}, {"F2", "\x1bOQ"},
    {"Ctrl-PgUp", "\x1b[5;5~"}, {"3", "3"},         {"Ctrl-]", "\x1d"}};
constexpr char kCallerKeys[] = {'0', '1', '2', '3', '4', '5', '6', '7',
                                'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'};

// One run's choices, made from the seed's generator.
class Chooser {
 public:
  explicit Chooser(std::mt19937_64& random) : random_(random) {}
  bool Chance(double p) { return std::bernoulli_distribution(p)(random_); }
  int Between(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }
  template <typename T, std::size_t N>
  const T& Of(const T (&items)[N]) {
    return items[Between(0, static_cast<int>(N) - 1)];
  }

 private:
  std::mt19937_64& random_;
};

// How a run went, for the checks that follow it.
struct RunResult {
  std::string plan;  // what the run did, in order
  doorproc::ExitStatus status;
  std::string stderr_text;
  bool tavrin_killed = false;
  bool caller_hung_up = false;
  bool sysop_hung_up = false;  // Alt-H or Alt-L: the door shuts the caller's socket down
  bool door_started = true;
  bool door_ended = true;
  bool watcher_ended = true;
  bool socket_usable = true;
  pid_t door = 0;
};

// One run of `tavrin run` with the test door as an editor of the caller's flags, and the
// faults `choose` picks.
RunResult RunOnce(Bbs& bbs, const std::string& run_dir, const std::string& door,
                  const std::string& log, Chooser& choose) {
  RunResult result;
  const auto note = [&result](const std::string& step) { result.plan += step + "; "; };
  // The caller's charset given: a terminal that never answers the door's question would cost
  // every run the wait for its answer.
  doorproc::Options options = bbs.Run(bbs.dir.Path("node1"), door, {"--charset", "cp437"});
  options.caller = doorproc::Caller::SocketOnly;
  options.caller_fd = 7;
  options.keep_door_end = true;
  options.env.emplace_back("TAVRIN_RUN_DIR", run_dir);
  options.env.emplace_back("EDIT_LOG", log);
  if (choose.Chance(0.3)) {
    options.caller_socket_buffer = 4096;  // a line that fills soon
    note("small socket buffers");
  }
  auto tavrin = std::make_unique<doorproc::DoorProcess>(options);
  std::unique_ptr<doorproc::DoorProcess> watcher;
  std::unique_ptr<StoreLock> lock;
  bool paused = false, ended = false;

  if (choose.Chance(0.06)) {
    const int us = choose.Between(0, 4000);
    std::this_thread::sleep_for(std::chrono::microseconds(us));
    tavrin->Signal(SIGKILL);
    note("SIGKILL to tavrin " + std::to_string(us) + " us after its start");
    result.tavrin_killed = ended = true;
  } else if (!testwait::WaitUntil([&] { return !ReadLog(log).states.empty(); }, 1ms)) {
    note("the door never started");
    result.door_started = false;
    ended = true;
  }
  result.door = ReadLog(log).pid;

  for (int steps = choose.Between(0, 10); steps > 0 && !ended; --steps) {
    const int pick = choose.Between(0, 99);
    if (pick < 40) {
      std::string keys;
      for (int n = choose.Between(1, 4); n > 0; --n) keys += choose.Of(kCallerKeys);
      if (!result.caller_hung_up) tavrin->SendToDoor(keys);
      note("caller types " + keys);
    } else if (pick < 50) {
      const int ms = choose.Between(0, 20);
      std::this_thread::sleep_for(std::chrono::milliseconds(ms));
      note("pause " + std::to_string(ms) + " ms");
    } else if (pick < 58) {
      paused = !paused;
      tavrin->PauseCallerReading(paused);
      note(paused ? "caller stops reading" : "caller reads again");
    } else if (pick < 62) {
      tavrin->CloseCaller();
      result.caller_hung_up = true;
      note("caller hangs up");
    } else if (pick < 70) {
      if (watcher == nullptr && result.door > 0 &&
          testwait::WaitUntil(
              [&] { return IsSocket(run_dir + "/" + std::to_string(result.door) + ".sock"); }, 1ms,
              2s)) {
        doorproc::Options watch;
        watch.argv = {TAVRIN_PATH, "watch", std::to_string(result.door)};
        watch.env = {{"TAVRIN_RUN_DIR", run_dir}, {"TERM", "xterm"}};
        watch.console = doorproc::ConsoleMode::Controlling;
        watcher = std::make_unique<doorproc::DoorProcess>(watch);
        // Attached once it has drawn the door's first screen (in the alternate screen of
        // TERM=xterm).
        note(watcher->WaitForConsoleOutput("\x1b[?1049h", 5s) ? "the sysop watches"
                                                              : "the sysop could not watch");
      }
    } else if (pick < 78) {
      if (watcher != nullptr) {
        const SysopKey& key = choose.Of(kSysopKeys);
        watcher->WriteToConsole(key.bytes);
        const std::string_view name = key.name;
        result.sysop_hung_up = result.sysop_hung_up || name == "Alt-H" || name == "Alt-L";
        note(std::string("the sysop's ") + key.name);
      }
    } else if (pick < 84) {
      if (lock == nullptr) {
        const int ms = choose.Between(20, 400);
        lock = std::make_unique<StoreLock>(bbs.Store(), std::chrono::milliseconds(ms));
        note("store locked for " + std::to_string(ms) + " ms");
      }
    } else if (pick < 90) {
      const int s = choose.Of(kTerminating);
      tavrin->Signal(s);
      note(std::string(sigabbrev_np(s)) + " to tavrin");
      ended = true;
    } else if (pick < 96) {
      const int s = choose.Chance(0.3) ? SIGKILL : choose.Of(kTerminating);
      if (result.door > 0) kill(result.door, s);
      note(std::string(sigabbrev_np(s)) + " to the door");
      ended = true;
    } else {
      tavrin->Signal(SIGKILL);
      note("SIGKILL to tavrin");
      result.tavrin_killed = ended = true;
    }
  }

  // The end: the caller and the sysop leave the editor (a door that lost its line, its tavrin
  // killed too, goes on with a watcher's keys); unless a signal ended the run already, perhaps
  // a SIGKILL while tavrin stores.
  if (paused) tavrin->PauseCallerReading(false);
  if (watcher != nullptr) watcher->WriteToConsole("q");
  if (!result.tavrin_killed) {
    if (!result.caller_hung_up) tavrin->SendToDoor("q");
    if (!ended && choose.Chance(0.15)) {
      const int us = choose.Between(0, 3000);
      std::this_thread::sleep_for(std::chrono::microseconds(us));
      tavrin->Signal(SIGKILL);
      note("SIGKILL to tavrin " + std::to_string(us) + " us after the last key");
      result.tavrin_killed = true;
    }
  }
  // A key the sysop types just as the door learns its line is gone can be lost with the line,
  // so the leaving keys come again until tavrin and a watched door have ended.
  const auto over = [&] {
    return !tavrin->Running() && (watcher == nullptr || result.door == 0 || Ended(result.door));
  };
  if (!testwait::WaitUntil(over, 1ms, 2s)) {
    testwait::WaitUntil(
        [&] {
          if (over()) return true;
          if (watcher != nullptr) watcher->WriteToConsole("q");
          if (!result.tavrin_killed && !result.caller_hung_up) tavrin->SendToDoor("q");
          return false;
        },
        100ms);
  }
  result.status = tavrin->Wait();
  result.stderr_text = tavrin->Stderr();
  if (result.door == 0) result.door = ReadLog(log).pid;
  // While the caller is still there: a door that outlived its tavrin would still serve them.
  result.door_ended =
      result.door == 0 || testwait::WaitUntil([&] { return Ended(result.door); }, 1ms);
  if (watcher != nullptr)
    result.watcher_ended = watcher->Wait().kind != doorproc::ExitStatus::Kind::TimedOut;
  lock.reset();
  if (!result.caller_hung_up && !result.sysop_hung_up) {
    result.socket_usable = SocketStillUsable(*tavrin);
  }
  return result;
}

TEST(TavrinSessionFaults, EveryRunLeavesTheStoreTheProcessesAndTheSocketAsTheyMustBe) {
  const std::uint64_t seed = Seed();
  const int runs = Runs();
  std::printf("session faults: seed %llu (TAVRIN_FAULT_SEED=%llu replays it), %d runs\n",
              static_cast<unsigned long long>(seed), static_cast<unsigned long long>(seed), runs);
  std::fflush(stdout);
  std::mt19937_64 random(seed);
  Chooser choose(random);

  Bbs bbs;
  tavrinbbs::StoreAnn(bbs);  // stored with C=5A D=A5; node1 has the DOOR32.SYS of a socket
  const std::string run_dir = bbs.dir.MakeDir("run");
  bbs.dir.Chmod("run", 0700);
  bbs.dir.MakeDir("logs");
  const std::string door =
      bbs.ScriptDoor("editor", std::string("exec ") + TEST_DOOR_PATH + " edit \"$EDIT_LOG\"");

  std::optional<Flags> stored = Flags{0x5A, 0xA5};
  // Results of killed runs that a later run may still store, oldest first.
  std::vector<Flags> pending;
  int tavrins_killed = 0, killed_in_a_row = 0, finished = 0, stored_later = 0;
  for (int run = 1; run <= runs; ++run) {
    const std::string log = bbs.dir.Path("logs/run-" + std::to_string(run));
    const RunResult r = RunOnce(bbs, run_dir, door, log, choose);
    SCOPED_TRACE("seed " + std::to_string(seed) + ", run " + std::to_string(run) + ": " + r.plan +
                 "tavrin: " + r.status.Describe() + ", " + r.stderr_text);
    tavrins_killed += r.tavrin_killed ? 1 : 0;

    // Every process has ended: tavrin (waited for above), its door, the watcher.
    ASSERT_NE(r.status.kind, doorproc::ExitStatus::Kind::TimedOut) << "tavrin never ended";
    ASSERT_TRUE(r.door_started) << "the door never started";
    ASSERT_TRUE(r.door_ended) << "the door runs on";
    // Killed only by the test: any other signal was passed on, and tavrin ended by itself.
    ASSERT_TRUE(r.tavrin_killed || r.status.kind == doorproc::ExitStatus::Kind::Exited)
        << "tavrin died";
    EXPECT_TRUE(r.watcher_ended) << "the watcher never ended";
    EXPECT_TRUE(r.socket_usable) << "the BBS's socket no longer works";

    // The store: intact, and holding what it may.
    const StoreState now = ReadStore(bbs.Store(), 12);
    ASSERT_TRUE(now.opened);
    ASSERT_EQ(now.integrity, "ok");
    const DoorLog door_log = ReadLog(log);
    const std::optional<Flags> result =
        door_log.states.empty() ? std::nullopt : std::optional(door_log.states.back());
    // What the door started from: the store as the run found it, after storing any result a
    // killed run left.
    if (!door_log.states.empty()) {
      const Flags start = door_log.states.front();
      if (std::optional(start) != stored) {
        const auto landed = std::find(pending.begin(), pending.end(), start);
        ASSERT_TRUE(landed != pending.end())
            << "the door started from " << Show(start) << ", neither the store's " << Show(stored)
            << " nor a result a killed run left";
        ++stored_later;
        pending.erase(pending.begin(), landed + 1);
        stored = start;
      }
    }
    const bool tavrin_ended_itself = r.status.kind == doorproc::ExitStatus::Kind::Exited;
    // tavrin's end line for the sysop, which it writes once it has stored the result.
    std::optional<calllog::Line> end;
    for (const calllog::Line& line : calllog::ParseAll(r.stderr_text, "tavrin: ")) {
      if (line.event == "end") end = line;
    }
    const bool stored_now = tavrin_ended_itself && end && end->Get("stored") == "yes";
    const bool nothing_written_back =
        tavrin_ended_itself && end && end->Get("written_back") == "no";
    if (stored_now) {
      ++finished;
      ASSERT_EQ(Show(now.flags), Show(result)) << "the finished run's result is not stored";
      pending.clear();
    } else {
      std::vector<std::optional<Flags>> may = {stored};
      if (!nothing_written_back) may.push_back(result);
      for (const Flags& p : pending) may.push_back(p);
      std::string shown;
      for (const auto& m : may) shown += Show(m) + ", ";
      ASSERT_TRUE(std::find(may.begin(), may.end(), now.flags) != may.end())
          << Show(now.flags) << " is none of " << shown;
      if (now.flags == result) {
        pending.clear();
      } else if (const auto landed = std::find(pending.begin(), pending.end(), now.flags);
                 now.flags && landed != pending.end()) {
        pending.erase(pending.begin(), landed + 1);  // older ones never come after it
      }
      if (kALaterRunStoresWhatAKilledRunLeft && !nothing_written_back && result &&
          now.flags != result) {
        pending.push_back(*result);
      }
    }
    stored = now.flags;

    // Node directories: only those of killed runs, and (once a later run takes them over) only
    // those of the runs killed since the last run that got as far as taking them over.
    killed_in_a_row = r.tavrin_killed ? killed_in_a_row + 1 : 0;
    const int left = tavrinbbs::NodeDirectoriesLeft(bbs);
    if (kALaterRunStoresWhatAKilledRunLeft) {
      ASSERT_LE(left, killed_in_a_row) << "a node directory outlived the next run";
    } else {
      ASSERT_LE(left, tavrins_killed) << "a node directory of a run whose tavrin was not killed";
    }
  }
  std::printf(
      "session faults: %d runs, %d stored their result as they ended, %d had tavrin killed, %d "
      "started from a killed run's result a later run stored\n",
      runs, finished, tavrins_killed, stored_later);
}

}  // namespace
