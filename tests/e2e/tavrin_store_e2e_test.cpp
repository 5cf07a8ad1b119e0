// The option store under load and under kills, on each kind of store: many nodes storing at
// once, one caller on two nodes, tavrin killed at random moments of its store.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "runtime/records.h"
#include "tavrin/store.h"
#include "tests/e2e/tavrin_bbs.h"
#include "tests/support/unprivileged_user.h"
#include "tests/support/wait_until.h"

namespace {

using tavrinbbs::Bbs;
using tavrinbbs::Gate;
using tavrinbbs::StoreKind;
using tavrinbbs::WaitUntilWaiting;

class TavrinStoreE2e : public testing::TestWithParam<StoreKind> {};
INSTANTIATE_TEST_SUITE_P(Stores, TavrinStoreE2e, tavrinbbs::kStoreKinds, tavrinbbs::StoreKindName);

struct Row {
  std::int64_t number;
  std::string name;
  int flags_c, flags_d;
  bool operator==(const Row&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Row& r) {
  return out << r.number << " \"" << r.name << "\" C=" << r.flags_c << " D=" << r.flags_d;
}

// The store's rows, and for SQLite its integrity check, read with SQLite itself; `opened`
// false when the file would not open as a database (or the server's store not at all).
struct StoreContents {
  bool opened = false;
  std::string integrity;  // SQLite's
  std::vector<Row> rows;
};

StoreContents ReadSqliteStore(const std::string& path) {
  StoreContents contents;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return contents;
  }
  sqlite3_busy_timeout(db, 10000);
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &stmt, nullptr) == SQLITE_OK &&
      sqlite3_step(stmt) == SQLITE_ROW) {
    contents.integrity = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
  }
  sqlite3_finalize(stmt);
  if (sqlite3_prepare_v2(db, "SELECT number, name, flags_c, flags_d FROM callers ORDER BY number",
                         -1, &stmt, nullptr) == SQLITE_OK) {
    contents.opened = true;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      contents.rows.push_back({sqlite3_column_int64(stmt, 0),
                               reinterpret_cast<const char*>(sqlite3_column_text(stmt, 1)),
                               sqlite3_column_int(stmt, 2), sqlite3_column_int(stmt, 3)});
    }
  }
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  return contents;
}

StoreContents ReadStore(const Bbs& bbs, StoreKind kind) {
  if (kind == StoreKind::Sqlite) return ReadSqliteStore(bbs.Store());
  StoreContents contents;
  std::string error;
  std::unique_ptr<tavrin::OptionStore> store =
      tavrin::OpenOptionStore(bbs.Store(), tavrin::StoreOpening::Existing, error);
  std::vector<tavrin::StoredCaller> callers;
  contents.opened = store != nullptr && tavrin::ListAll(*store, callers, error);
  EXPECT_TRUE(contents.opened) << error;
  for (const tavrin::StoredCaller& c : callers) {
    contents.rows.push_back(
        {c.key.number.value_or(-1), c.key.name, c.flags.flags_c, c.flags.flags_d});
  }
  return contents;
}

void ExpectIntact(const StoreContents& store, StoreKind kind) {
  ASSERT_TRUE(store.opened);
  if (kind == StoreKind::Sqlite) {
    ASSERT_EQ(store.integrity, "ok");
  }
}

std::string Hex(int byte) {
  char text[3];
  std::snprintf(text, sizeof text, "%02X", byte);
  return text;
}

// A local call for caller `number` in node directory `node`.
std::string WriteLocalCaller(Bbs& bbs, const std::string& node, int number) {
  bbs.dir.MakeDir(node);
  bbs.dir.WriteText(
      node + "/DOOR32.SYS",
      tavrinbbs::DosText(tavrinbbs::Door32Lines({.comm_type = 0,
                                                 .number = std::to_string(number),
                                                 .name = "Caller " + std::to_string(number)})));
  return bbs.dir.Path(node);
}

// Fifty nodes start at once on a new store, each for another caller, and once every door is
// running all fifty end at once: every row right.
TEST_P(TavrinStoreE2e, FiftyNodesStartAndEndAtOnce) {
  Bbs bbs(GetParam());
  Gate gate(bbs.dir.Path("gate"));
  constexpr int kNodes = 50;
  std::vector<std::unique_ptr<doorproc::DoorProcess>> runs;
  std::vector<Row> expected;
  for (int n = 1; n <= kNodes; ++n) {
    const int c = n * 11 % 256, d = 255 - n;
    const std::string node = WriteLocalCaller(bbs, "node" + std::to_string(n), n);
    const std::string door =
        bbs.ScriptDoor("door" + std::to_string(n), gate.Wait() + "\nexec " + TEST_DOOR_PATH +
                                                       " flags " + Hex(c) + " " + Hex(d));
    expected.push_back({n, "Caller " + std::to_string(n), c, d});
    runs.push_back(std::make_unique<doorproc::DoorProcess>(bbs.Run(node, door)));
  }
  for (auto& run : runs) ASSERT_TRUE(WaitUntilWaiting(*run)) << run->Stderr();
  gate.Open();
  for (auto& run : runs) {
    const doorproc::ExitStatus status = run->Wait();
    EXPECT_TRUE(status.Exited(0)) << status.Describe() << run->Stderr();
  }
  const StoreContents store = ReadStore(bbs, GetParam());
  ExpectIntact(store, GetParam());
  EXPECT_EQ(store.rows, expected);
}

// One caller on two nodes: node A's door sets C=02; node B's door, started before A ended,
// changes nothing and ends later. B's run stores nothing, so A's edit stays (B once stored the
// C=00 it had started from over it).
TEST_P(TavrinStoreE2e, AnEditIsNotLostWhenOneCallerIsOnTwoNodes) {
  Bbs bbs(GetParam());
  {
    const std::string node = WriteLocalCaller(bbs, "node0", 12);
    ASSERT_TRUE(doorproc::Run(bbs.Run(node, bbs.FlagsDoor("first", "00", "01"))).status.Exited(0));
  }
  Gate gate_a(bbs.dir.Path("gate-a")), gate_b(bbs.dir.Path("gate-b"));
  doorproc::DoorProcess node_a(bbs.Run(
      WriteLocalCaller(bbs, "node1", 12),
      bbs.ScriptDoor("door-a", gate_a.Wait() + "\nexec " + TEST_DOOR_PATH + " flags 02 01")));
  doorproc::DoorProcess node_b(
      bbs.Run(WriteLocalCaller(bbs, "node2", 12),
              bbs.ScriptDoor("door-b", gate_b.Wait() + "\nexec " + TEST_DOOR_PATH + " halt 0")));
  ASSERT_TRUE(WaitUntilWaiting(node_a)) << node_a.Stderr();
  ASSERT_TRUE(WaitUntilWaiting(node_b)) << node_b.Stderr();
  gate_a.Open();
  ASSERT_TRUE(node_a.Wait().Exited(0)) << node_a.Stderr();
  EXPECT_EQ(ReadStore(bbs, GetParam()).rows, (std::vector<Row>{{12, "Caller 12", 0x02, 0x01}}));
  gate_b.Open();
  ASSERT_TRUE(node_b.Wait().Exited(0)) << node_b.Stderr();
  EXPECT_EQ(ReadStore(bbs, GetParam()).rows, (std::vector<Row>{{12, "Caller 12", 0x02, 0x01}}));
}

// Wait until the door has said it wrote its record back ("written" on standard output).
bool WaitUntilWritten(doorproc::DoorProcess& run) {
  return testwait::WaitUntil([&] { return run.Stdout().find("written") != std::string::npos; },
                             std::chrono::microseconds(50));
}

// tavrin killed with SIGKILL at random moments of its store, over and over: the store always
// opens, passes its integrity check and holds the flags of this run or of one before it, never
// of a run before the one it held already (a killed run's node directory, where its door's
// record is, goes into the store at a later run, oldest first). At the end, with every door
// gone, one more run leaves the last run's flags stored and no node directory.
TEST_P(TavrinStoreE2e, KilledAtRandomMomentsTheStoreHoldsOldOrNewFlags) {
  Bbs bbs(GetParam());
  const std::string node = WriteLocalCaller(bbs, "node1", 12);
  const auto door = [&](int i, const Row& flags) {
    return bbs.ScriptDoor("door" + std::to_string(i % 2),
                          std::string(TEST_DOOR_PATH) + " flags " + Hex(flags.flags_c) + " " +
                              Hex(flags.flags_d) + "\ncode=$?\necho written\nexit $code");
  };
  // How long tavrin takes from the door's write-back to its own end (reading the record back,
  // the store, the exit); the kills fall anywhere in that time and a little beyond. Each of
  // these runs changes the flags, as a run that changes nothing stores nothing.
  auto store_time = std::chrono::microseconds(0);
  for (int i = 0; i < 3; ++i) {
    doorproc::DoorProcess run(bbs.Run(node, door(i, {12, "Caller 12", 0, 0xF0 + i})));
    ASSERT_TRUE(WaitUntilWritten(run));
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(run.Wait().Exited(0)) << run.Stderr();
    store_time = std::max(store_time, std::chrono::duration_cast<std::chrono::microseconds>(
                                          std::chrono::steady_clock::now() - start));
  }
  std::mt19937 random(20261222);
  std::uniform_int_distribution<std::int64_t> moment(0, store_time.count() * 3 / 2);
  std::vector<Row> runs = {{12, "Caller 12", 0, 0xF2}};  // the flags each run wrote, by run
  std::size_t stored = 0;                                // the run whose flags are stored
  int kept_old = 0, got_new = 0;
  for (int i = 1; i <= 200; ++i) {
    SCOPED_TRACE("kill " + std::to_string(i));
    runs.push_back({12, "Caller 12", i % 256, (i * 7 + 1) % 256});
    {
      doorproc::DoorProcess run(bbs.Run(node, door(i, runs.back())));
      ASSERT_TRUE(WaitUntilWritten(run));
      std::this_thread::sleep_for(std::chrono::microseconds(moment(random)));
      run.Signal(SIGKILL);
      run.Wait();
    }
    const StoreContents store = ReadStore(bbs, GetParam());
    ExpectIntact(store, GetParam());
    ASSERT_EQ(store.rows.size(), 1u);
    const Row& now = store.rows.front();
    const auto run = std::find(runs.begin() + static_cast<std::ptrdiff_t>(stored), runs.end(), now);
    ASSERT_NE(run, runs.end()) << "flags " << now.flags_c << " " << now.flags_d << ", not of run "
                               << stored << " or a later one";
    stored = static_cast<std::size_t>(run - runs.begin());
    (stored == runs.size() - 1 ? got_new : kept_old) += 1;
  }
  std::printf("store time %lld us: %d kills kept older flags, %d left the new ones\n",
              static_cast<long long>(store_time.count()), kept_old, got_new);
  // Both outcomes came up, so the kills did fall before and after the commit.
  EXPECT_GT(kept_old, 0);
  EXPECT_GT(got_new, 0);

  ASSERT_TRUE(tavrinbbs::WaitUntilNoDoorRuns(bbs));
  const doorproc::RunResult last = doorproc::Run(
      bbs.Run(node, bbs.ScriptDoor("quiet", std::string("exec ") + TEST_DOOR_PATH + " halt 0")));
  EXPECT_TRUE(last.status.Exited(0)) << last.stderr_text;
  EXPECT_EQ(ReadStore(bbs, GetParam()).rows, std::vector<Row>{runs.back()});
  EXPECT_EQ(tavrinbbs::NodeDirectoriesLeft(bbs), 0);
}

// The record a door got in its node directory, as the snapshot door copied it to `out`: the
// flags the store gave it.
Row SeenByTheDoor(const Bbs& bbs, const std::string& out) {
  const door::ExitInfoRecord record = tavrinbbs::RecordOf(bbs.dir.ReadFile(out + "/EXITINFO.BBS"));
  return {12, "Caller 12", record.Get(door::UserRecord::FlagsC),
          record.Get(door::UserRecord::FlagsD)};
}

// tavrin killed at random moments of its whole run, 200 times, the door going on without it:
// the next run finds what each killed run left, so that no node directory outlives the next run
// and every result a door finished (its EXITINFO.BBS written back) is in the store by then.
TEST_P(TavrinStoreE2e, TwoHundredKillsOfTavrinLeaveNoNodeDirectoryAndLoseNoFinishedResult) {
  Bbs bbs(GetParam());
  const std::string node = WriteLocalCaller(bbs, "node1", 12);
  bbs.dir.MakeDir("written");
  // A door that sets the flags and then says it has (a file the test looks for), under a
  // wrapper that ignores the SIGHUP a door gets when its tavrin has gone, so that it goes on.
  const auto door = [&](int i, const Row& flags) {
    return bbs.ScriptDoor("door" + std::to_string(i % 2),
                          std::string("trap '' HUP\n") + TEST_DOOR_PATH + " flags " +
                              Hex(flags.flags_c) + " " + Hex(flags.flags_d) + " && : > '" +
                              bbs.dir.Path("written/" + std::to_string(i)) + "'");
  };
  // How long one whole run takes; the kills fall anywhere in it.
  auto run_time = std::chrono::microseconds(0);
  for (int i = 0; i < 3; ++i) {
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(
        doorproc::Run(bbs.Run(node, door(0, {12, "Caller 12", 0, 0xF0 + i}))).status.Exited(0));
    run_time = std::max(run_time, std::chrono::duration_cast<std::chrono::microseconds>(
                                      std::chrono::steady_clock::now() - start));
  }
  std::mt19937 random(20270103);
  std::uniform_int_distribution<std::int64_t> moment(0, run_time.count() * 6 / 5);
  Row stored{12, "Caller 12", 0, 0xF2};
  int finished = 0;
  for (int i = 1; i <= 200; ++i) {
    SCOPED_TRACE("kill " + std::to_string(i));
    const Row next{12, "Caller 12", i % 256, (i * 7 + 1) % 256};
    {
      doorproc::DoorProcess run(bbs.Run(node, door(i, next)));
      std::this_thread::sleep_for(std::chrono::microseconds(moment(random)));
      run.Signal(SIGKILL);
      run.Wait();
    }
    ASSERT_TRUE(tavrinbbs::WaitUntilNoDoorRuns(bbs));
    if (bbs.dir.Exists("written/" + std::to_string(i))) {
      stored = next;
      ++finished;
    }
    const std::string out = "out" + std::to_string(i);
    const doorproc::RunResult check = doorproc::Run(bbs.Run(node, bbs.SnapshotDoor(out)));
    ASSERT_TRUE(check.status.Exited(0)) << check.stderr_text;
    ASSERT_EQ(SeenByTheDoor(bbs, out), stored) << check.stderr_text;
    ASSERT_EQ(tavrinbbs::NodeDirectoriesLeft(bbs), 0) << check.stderr_text;
  }
  std::printf("run time %lld us: %d of 200 killed runs had a finished result\n",
              static_cast<long long>(run_time.count()), finished);
  EXPECT_GT(finished, 0);
  EXPECT_LT(finished, 200);
}

// A store locked by another program past the busy time when the door ends: the result is kept
// (the door's exit code stands), and the next run stores it before it reads its caller.
TEST(TavrinStoreE2e, AStoreLockedAtTheEndKeepsTheResultForTheNextRun) {
  Bbs bbs;
  const std::string node = WriteLocalCaller(bbs, "node1", 12);
  ASSERT_TRUE(doorproc::Run(bbs.Run(node, bbs.FlagsDoor("first", "00", "01"))).status.Exited(0));
  Gate gate(bbs.dir.Path("gate"));
  const std::string log = bbs.dir.Path("calls.log");
  doorproc::DoorProcess run(bbs.Run(
      node, bbs.ScriptDoor("door", gate.Wait() + "\nexec " + TEST_DOOR_PATH + " flags 06 01"),
      {"--log", log}));
  ASSERT_TRUE(WaitUntilWaiting(run)) << run.Stderr();
  sqlite3* lock = nullptr;
  ASSERT_EQ(sqlite3_open(bbs.Store().c_str(), &lock), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(lock, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  gate.Open();
  const doorproc::ExitStatus status = run.Wait(std::chrono::seconds(60));
  sqlite3_exec(lock, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(lock);
  EXPECT_TRUE(status.Exited(0)) << status.Describe();
  EXPECT_NE(
      run.Stderr().find(" until a run reaches the store, which cannot take it now: " + bbs.Store() +
                        ": cannot write the option store: database is locked (another "
                        "program has held it for longer than the 10 s tavrin waits)\n"),
      std::string::npos)
      << run.Stderr();
  EXPECT_NE(run.Stderr().find(" is kept in " + bbs.StateDir() + "/result-"), std::string::npos)
      << run.Stderr();
  EXPECT_EQ(ReadSqliteStore(bbs.Store()).rows, (std::vector<Row>{{12, "Caller 12", 0, 1}}));
  // The log has the line too, and the call's end says the result was kept.
  const bbs::Bytes logged = bbs.dir.ReadFile("calls.log");
  const std::string log_text(logged.begin(), logged.end());
  EXPECT_NE(log_text.find(" is kept in " + bbs.StateDir() + "/result-"), std::string::npos)
      << log_text;
  EXPECT_NE(log_text.find(" stored=kept "), std::string::npos) << log_text;

  const doorproc::RunResult next = doorproc::Run(bbs.Run(node, bbs.SnapshotDoor("out")));
  EXPECT_TRUE(next.status.Exited(0)) << next.stderr_text;
  EXPECT_NE(next.stderr_text.find("is stored now in " + bbs.Store()), std::string::npos)
      << next.stderr_text;
  EXPECT_EQ(SeenByTheDoor(bbs, "out"), (Row{12, "Caller 12", 6, 1}));
  EXPECT_EQ(ReadSqliteStore(bbs.Store()).rows, (std::vector<Row>{{12, "Caller 12", 6, 1}}));
}

// A store this user may only read stops tavrin run before the door, in a line that says why
// (once the file said nothing and the end said "cannot store the options: not an error"), and
// the sysop can still list it.
TEST(TavrinStoreE2e, AStoreTavrinCanOnlyReadStopsTavrinBeforeTheDoor) {
  RUN_AS_UNPRIVILEGED_USER();
  const std::string user = "user " + std::string(getpwuid(geteuid())->pw_name);
  const struct {
    const char* name;
    std::function<void(Bbs&)> prepare;
    std::string error;  // after the store's path
    bool listed;        // tavrin options list still reads it
  } cases[] = {
      {"the file read-only (mode 0444)", [](Bbs& bbs) { bbs.dir.Chmod("tavrin.sqlite", 0444); },
       ": the option store is not writable by " + user + " (Permission denied, owner " + user +
           ", mode 0444), so no caller's options could be stored; make it writable by that user "
           "(chown or chmod), or name another store with --store or TAVRIN_STORE",
       true},
      {"the directory read-only and SQLite's journal files not there",
       [](Bbs& bbs) {
         bbs.dir.Remove("tavrin.sqlite-wal");
         bbs.dir.Remove("tavrin.sqlite-shm");
         bbs.dir.Chmod(".", 0555);
       },
       "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bbs bbs;
    const std::string node = WriteLocalCaller(bbs, "node1", 12);
    ASSERT_TRUE(doorproc::Run(bbs.Run(node, bbs.FlagsDoor("first", "02", "01"))).status.Exited(0));
    const std::string snapshot = bbs.SnapshotDoor("out");
    c.prepare(bbs);
    const doorproc::RunResult run = doorproc::Run(bbs.Run(node, snapshot));
    EXPECT_TRUE(run.status.Exited(1)) << run.status.Describe();
    const std::string expected =
        !c.error.empty()
            ? "tavrin: " + bbs.Store() + c.error + "\n"
            : "tavrin: " + bbs.dir.path() + ": the option store's directory is not writable by " +
                  user + " (Permission denied, owner " + user +
                  ", mode 0555), and SQLite keeps its journal files (tavrin.sqlite-wal and "
                  "tavrin.sqlite-shm) beside the store; make the directory writable by " +
                  user + " (chown or chmod), or name another store with --store or TAVRIN_STORE\n";
    EXPECT_EQ(run.stderr_text, expected);
    EXPECT_FALSE(bbs.dir.Exists("out/EXITINFO.BBS"));  // the door never ran
    const doorproc::RunResult list = bbs.Tavrin({"options", "--store", bbs.Store(), "list"});
    EXPECT_EQ(list.status.Exited(0), c.listed) << list.stderr_text;
    bbs.dir.Chmod(".", 0755);
  }
}

}  // namespace
