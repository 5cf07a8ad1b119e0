// The option store under load and under kills: many nodes storing at once, tavrin killed at
// random moments of its store.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/tavrin_bbs.h"
#include "tests/support/wait_until.h"

namespace {

using tavrinbbs::Bbs;

struct Row {
  std::int64_t number;
  std::string name;
  int flags_c, flags_d;
  bool operator==(const Row&) const = default;
};

// The store's rows and its integrity check, read with SQLite itself; `opened` false when the
// file would not open as a database.
struct StoreContents {
  bool opened = false;
  std::string integrity;
  std::vector<Row> rows;
};

StoreContents ReadStore(const std::string& path) {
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

// Twenty nodes start at once on a new store, each for another caller: every row right.
TEST(TavrinStoreE2e, TwentyNodesStoreAtOnce) {
  Bbs bbs;
  constexpr int kNodes = 20;
  std::vector<std::unique_ptr<doorproc::DoorProcess>> runs;
  std::vector<Row> expected;
  for (int n = 1; n <= kNodes; ++n) {
    const int c = n * 11 % 256, d = 255 - n;
    const std::string node = WriteLocalCaller(bbs, "node" + std::to_string(n), n);
    const std::string door = bbs.FlagsDoor("door" + std::to_string(n), Hex(c), Hex(d));
    expected.push_back({n, "Caller " + std::to_string(n), c, d});
    runs.push_back(std::make_unique<doorproc::DoorProcess>(bbs.Run(node, door)));
  }
  for (auto& run : runs) {
    const doorproc::ExitStatus status = run->Wait();
    EXPECT_TRUE(status.Exited(0)) << status.Describe() << run->Stderr();
  }
  const StoreContents store = ReadStore(bbs.Store());
  ASSERT_TRUE(store.opened);
  EXPECT_EQ(store.integrity, "ok");
  EXPECT_EQ(store.rows, expected);
}

// Wait until the door has said it wrote its record back ("written" on standard output).
bool WaitUntilWritten(doorproc::DoorProcess& run) {
  return testwait::WaitUntil([&] { return run.Stdout().find("written") != std::string::npos; },
                             std::chrono::microseconds(50));
}

// tavrin killed with SIGKILL at random moments of its store, over and over: the store always
// opens, passes its integrity check and holds the caller's old flags or the new ones.
TEST(TavrinStoreE2e, KilledAtRandomMomentsTheStoreHoldsOldOrNewFlags) {
  Bbs bbs;
  const std::string node = WriteLocalCaller(bbs, "node1", 12);
  const auto door = [&](int i, const Row& flags) {
    return bbs.ScriptDoor("door" + std::to_string(i % 2),
                          std::string(TEST_DOOR_PATH) + " flags " + Hex(flags.flags_c) + " " +
                              Hex(flags.flags_d) + "\ncode=$?\necho written\nexit $code");
  };
  // How long tavrin takes from the door's write-back to its own end (reading the record back,
  // the store, the exit); the kills fall anywhere in that time and a little beyond.
  auto store_time = std::chrono::microseconds(0);
  for (int i = 0; i < 3; ++i) {
    doorproc::DoorProcess run(bbs.Run(node, door(i, {12, "Caller 12", 0, 0})));
    ASSERT_TRUE(WaitUntilWritten(run));
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(run.Wait().Exited(0)) << run.Stderr();
    store_time = std::max(store_time, std::chrono::duration_cast<std::chrono::microseconds>(
                                          std::chrono::steady_clock::now() - start));
  }
  std::mt19937 random(20261222);
  std::uniform_int_distribution<std::int64_t> moment(0, store_time.count() * 3 / 2);
  Row stored{12, "Caller 12", 0, 0};
  int kept_old = 0, got_new = 0;
  for (int i = 1; i <= 200; ++i) {
    SCOPED_TRACE("kill " + std::to_string(i));
    const Row next{12, "Caller 12", i % 256, (i * 7 + 1) % 256};
    {
      doorproc::DoorProcess run(bbs.Run(node, door(i, next)));
      ASSERT_TRUE(WaitUntilWritten(run));
      std::this_thread::sleep_for(std::chrono::microseconds(moment(random)));
      run.Signal(SIGKILL);
      run.Wait();
    }
    const StoreContents store = ReadStore(bbs.Store());
    ASSERT_TRUE(store.opened);
    ASSERT_EQ(store.integrity, "ok");
    ASSERT_EQ(store.rows.size(), 1u);
    const Row& now = store.rows.front();
    ASSERT_TRUE(now == stored || now == next)
        << "flags " << now.flags_c << " " << now.flags_d << ", old " << stored.flags_c << " "
        << stored.flags_d << ", new " << next.flags_c << " " << next.flags_d;
    (now == next ? got_new : kept_old) += 1;
    stored = now;
  }
  std::printf("store time %lld us: %d kills kept the old flags, %d left the new ones\n",
              static_cast<long long>(store_time.count()), kept_old, got_new);
  // Both outcomes came up, so the kills did fall before and after the commit.
  EXPECT_GT(kept_old, 0);
  EXPECT_GT(got_new, 0);
}

}  // namespace
