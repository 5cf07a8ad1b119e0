// The option store through its interface, on SQLite and on a real PostgreSQL server (the tests'
// own, tests/support/postgres_server.h): the same records and the same answers from both, and
// what each backend adds (an SQLite store of schema version 1 brought up, a file that is no
// store refused; a server's URI, roles and connections).
#include "tavrin/store.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/bbs_fixture.h"
#include "tests/support/postgres_server.h"
#include "tests/support/unprivileged_user.h"
#include "tests/support/version1_store.h"

namespace {

using tavrin::CallerKey;
using tavrin::FlagChange;
using tavrin::MergeCount;
using tavrin::OptionStore;
using tavrin::StoredCaller;
using tavrin::StoredFlags;
using tavrin::StoreOpening;
using tavrin::StoreTime;

enum class Backend { Sqlite, Postgres };

// A caller's record as List gives it, for comparing whole stores.
struct Row {
  std::optional<std::int64_t> number;
  std::string name;
  int flags_c, flags_d;
  StoreTime stored_at;
  bool operator==(const Row&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Row& r) {
  return out << (r.number ? std::to_string(*r.number) : "-") << " \"" << r.name
             << "\" C=" << r.flags_c << " D=" << r.flags_d << " at " << r.stored_at;
}

class OptionStoreTest : public testing::TestWithParam<Backend> {
 protected:
  void SetUp() override {
    if (GetParam() == Backend::Sqlite) {
      place_ = dir_.Path("tavrin.sqlite");
      return;
    }
    pgtest::Server& server = pgtest::Server::Shared();
    ASSERT_TRUE(server.running()) << server.error();
    database_ = server.NewDatabase();
    ASSERT_FALSE(database_.empty()) << server.error();
    place_ = server.Uri(database_);
  }

  std::unique_ptr<OptionStore> Open(StoreOpening opening = StoreOpening::Create) {
    std::string error;
    std::unique_ptr<OptionStore> store = tavrin::OpenOptionStore(place_, opening, error);
    EXPECT_NE(store, nullptr) << error;
    return store;
  }
  std::string OpenError(StoreOpening opening = StoreOpening::Create) {
    std::string error;
    EXPECT_EQ(tavrin::OpenOptionStore(place_, opening, error), nullptr);
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    return error;
  }

  static std::vector<Row> Rows(OptionStore& store) {
    std::vector<StoredCaller> callers;
    std::string error;
    EXPECT_TRUE(tavrin::ListAll(store, callers, error)) << error;
    std::vector<Row> rows;
    for (const StoredCaller& c : callers) {
      rows.push_back({c.key.number, c.key.name, c.flags.flags_c, c.flags.flags_d, c.stored_at});
    }
    return rows;
  }
  static void Put(OptionStore& store, const CallerKey& key, StoredFlags before, StoredFlags after,
                  StoreTime at) {
    std::string error;
    EXPECT_TRUE(store.Put(key, {before, after, at}, error)) << error;
  }
  // Set a store's schema version by hand, as a store of another tavrin would have it.
  void SetSchemaVersion(int version) {
    if (GetParam() == Backend::Sqlite) {
      sqlite3* db = nullptr;
      ASSERT_EQ(sqlite3_open(place_.c_str(), &db), SQLITE_OK);
      const std::string sql = "PRAGMA user_version = " + std::to_string(version);
      ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
      sqlite3_close(db);
    } else {
      ASSERT_TRUE(pgtest::Server::Shared().Execute(
          database_, "UPDATE tavrin.store_info SET schema_version = " + std::to_string(version)))
          << pgtest::Server::Shared().error();
    }
  }

  bbs::BbsDir dir_;
  std::string place_;
  std::string database_;  // PostgreSQL
};

std::string BackendName(const testing::TestParamInfo<Backend>& info) {
  return info.param == Backend::Sqlite ? "sqlite" : "postgresql";
}

INSTANTIATE_TEST_SUITE_P(Backends, OptionStoreTest,
                         testing::Values(Backend::Sqlite, Backend::Postgres), BackendName);

const CallerKey kAnn{12, "Ann Caller"};

TEST_P(OptionStoreTest, StoresListsAndForgetsCallersByNumberAndName) {
  std::unique_ptr<OptionStore> store = Open();
  ASSERT_NE(store, nullptr);
  StoredFlags flags{1, 1};
  bool found = true;
  std::string error;
  ASSERT_TRUE(store->Get(kAnn, flags, found, error)) << error;
  EXPECT_FALSE(found);
  EXPECT_EQ(flags, (StoredFlags{0, 0}));

  // The same number with other names, a caller without a number, names beyond ASCII: listed by
  // number, then by the name's UTF-8 bytes on both backends.
  const CallerKey callers[] = {{12, "Zoë"},        {12, "Zoe"},
                               {12, "Ann Caller"}, {std::nullopt, "Nameless"},
                               {3, "émile"},       {3, "Zed"}};
  for (std::size_t i = 0; i < std::size(callers); ++i) {
    const std::uint8_t c = static_cast<std::uint8_t>(0x10 + i);
    Put(*store, callers[i], {}, {c, static_cast<std::uint8_t>(0xFF - c)}, 1000 + StoreTime(i));
  }
  EXPECT_EQ(Rows(*store), (std::vector<Row>{{std::nullopt, "Nameless", 0x13, 0xEC, 1003},
                                            {3, "Zed", 0x15, 0xEA, 1005},
                                            {3, "émile", 0x14, 0xEB, 1004},
                                            {12, "Ann Caller", 0x12, 0xED, 1002},
                                            {12, "Zoe", 0x11, 0xEE, 1001},
                                            {12, "Zoë", 0x10, 0xEF, 1000}}));
  ASSERT_TRUE(store->Get(kAnn, flags, found, error)) << error;
  EXPECT_TRUE(found);
  EXPECT_EQ(flags, (StoredFlags{0x12, 0xED}));
  ASSERT_TRUE(store->Get({std::nullopt, "Nameless"}, flags, found, error)) << error;
  EXPECT_TRUE(found);
  ASSERT_TRUE(store->Get({7, "Nameless"}, flags, found, error)) << error;
  EXPECT_FALSE(found);

  bool removed = false;
  ASSERT_TRUE(store->Forget({12, "Zoë"}, removed, error)) << error;
  EXPECT_TRUE(removed);
  ASSERT_TRUE(store->Forget({12, "Zoë"}, removed, error)) << error;
  EXPECT_FALSE(removed);
  ASSERT_TRUE(store->Forget({std::nullopt, "Nameless"}, removed, error)) << error;
  EXPECT_TRUE(removed);
  EXPECT_EQ(Rows(*store).size(), 4u);

  // What was stored is there for the next process that opens the store.
  store.reset();
  store = Open(StoreOpening::Existing);
  ASSERT_NE(store, nullptr);
  EXPECT_EQ(Rows(*store).size(), 4u);
}

// One caller on two nodes: each run started from the same stored flags and the runs end one
// after the other. Each bit a run flipped is as that run left it, every other bit as stored.
TEST_P(OptionStoreTest, TwoRunsOfOneCallerEachKeepTheBitsTheOtherFlipped) {
  const struct {
    const char* name;
    StoredFlags stored, first_after, second_after, expected;
  } cases[] = {
      {"the second run changed nothing (it stores nothing)",
       {0x00, 0x01},
       {0x02, 0x01},
       {0x00, 0x01},
       {0x02, 0x01}},
      {"each flipped other bits, in both sets",
       {0x02, 0x00},
       {0x00, 0x08},
       {0x06, 0x00},
       {0x04, 0x08}},
      {"both set the same bit", {0x00, 0x00}, {0x02, 0x00}, {0x02, 0x00}, {0x02, 0x00}},
      {"both cleared the same bit", {0xFF, 0xFF}, {0xFD, 0xFF}, {0xFD, 0xFF}, {0xFD, 0xFF}},
      {"every bit, one run all on, the other nothing",
       {0x00, 0x00},
       {0xFF, 0xFF},
       {0x00, 0x00},
       {0xFF, 0xFF}},
  };
  std::unique_ptr<OptionStore> store = Open();
  ASSERT_NE(store, nullptr);
  std::int64_t number = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const CallerKey key{++number, "Ann Caller"};
    Put(*store, key, {}, c.stored, 100);
    StoredFlags first_before, second_before;
    bool found = false;
    std::string error;
    ASSERT_TRUE(store->Get(key, first_before, found, error)) << error;
    ASSERT_TRUE(store->Get(key, second_before, found, error)) << error;
    Put(*store, key, first_before, c.first_after, 200);
    Put(*store, key, second_before, c.second_after, 300);
    StoredFlags now;
    ASSERT_TRUE(store->Get(key, now, found, error)) << error;
    EXPECT_EQ(int(now.flags_c), int(c.expected.flags_c));
    EXPECT_EQ(int(now.flags_d), int(c.expected.flags_d));
  }
}

// stored_at is the time of the newest result in the record: a run that changed nothing leaves
// it, and an older result (as a result kept from an earlier run would be) never moves it back.
TEST_P(OptionStoreTest, StoredAtIsTheNewestResultsTime) {
  std::unique_ptr<OptionStore> store = Open();
  ASSERT_NE(store, nullptr);
  const StoreTime now = tavrin::StoreClockNow();
  Put(*store, kAnn, {}, {0x02, 0x00}, now);
  EXPECT_EQ(Rows(*store), (std::vector<Row>{{12, "Ann Caller", 0x02, 0x00, now}}));
  Put(*store, kAnn, {0x02, 0x00}, {0x02, 0x00}, now + 5);  // nothing changed
  EXPECT_EQ(Rows(*store), (std::vector<Row>{{12, "Ann Caller", 0x02, 0x00, now}}));
  Put(*store, kAnn, {0x02, 0x00}, {0x02, 0x01}, now - 1000000);  // an older result
  EXPECT_EQ(Rows(*store), (std::vector<Row>{{12, "Ann Caller", 0x02, 0x01, now}}));
  Put(*store, kAnn, {0x02, 0x01}, {0x03, 0x01}, now + 1);
  EXPECT_EQ(Rows(*store), (std::vector<Row>{{12, "Ann Caller", 0x03, 0x01, now + 1}}));
  // A caller not in the store whose run changed nothing is not added.
  Put(*store, {13, "Bob"}, {}, {}, now);
  EXPECT_EQ(Rows(*store).size(), 1u);
}

// A result kept from an earlier run goes in as Put stores it, but only over a record stored
// before it; over one stored at the same time or later nothing changes, not one bit of it.
TEST_P(OptionStoreTest, AKeptResultGoesInOnlyOverAnOlderRecordAndWhole) {
  const struct {
    const char* name;
    std::optional<StoreTime> stored_at;  // the record there (C=0x10 D=0x01), none: no record
    StoreTime kept_at;
    bool applied;
    Row after;
  } cases[] = {
      {"no record yet", std::nullopt, 200, true, {1, "Caller", 0x01, 0x02, 200}},
      {"an older record", 100, 200, true, {1, "Caller", 0x11, 0x03, 200}},
      {"a record of the same time", 200, 200, false, {1, "Caller", 0x10, 0x01, 200}},
      {"a newer record", 300, 200, false, {1, "Caller", 0x10, 0x01, 300}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<OptionStore> store = Open();
    ASSERT_NE(store, nullptr);
    const CallerKey key{1, "Caller"};
    bool removed = false;
    std::string error;
    ASSERT_TRUE(store->Forget(key, removed, error)) << error;
    if (c.stored_at) Put(*store, key, {}, {0x10, 0x01}, *c.stored_at);
    bool applied = !c.applied;
    // The run flipped C bit 0 and D bit 1.
    ASSERT_TRUE(store->PutIfNewer(key, {{0x10, 0x01}, {0x11, 0x03}, c.kept_at}, applied, error))
        << error;
    EXPECT_EQ(applied, c.applied);
    EXPECT_EQ(Rows(*store), std::vector<Row>{c.after});
  }
}

// The callers of one record number, by name; and a listing stops where its reader says.
TEST_P(OptionStoreTest, ListNumberGivesOneNumbersCallersAndAListingStopsWhenAsked) {
  std::unique_ptr<OptionStore> store = Open();
  ASSERT_NE(store, nullptr);
  for (const CallerKey& key : std::vector<CallerKey>{
           {12, "Zed"}, {12, "Ann"}, {13, "Bob"}, {std::nullopt, "Nameless"}, {12, "ANN"}}) {
    Put(*store, key, {}, {1, 1}, 10);
  }
  const auto names = [&](std::optional<std::int64_t> number) {
    std::string shown, error;
    EXPECT_TRUE(store->ListNumber(
        number,
        [&](const StoredCaller& c) {
          shown += c.key.name + ",";
          return true;
        },
        error))
        << error;
    return shown;
  };
  EXPECT_EQ(names(12), "ANN,Ann,Zed,");
  EXPECT_EQ(names(std::nullopt), "Nameless,");
  EXPECT_EQ(names(99), "");
  int seen = 0;
  std::string error;
  EXPECT_TRUE(store->List([&](const StoredCaller&) { return ++seen < 2; }, error)) << error;
  EXPECT_EQ(seen, 2);
}

// A listing of more callers than the server sends at once: every one, in order.
TEST_P(OptionStoreTest, AListingOfManyCallersGivesEachOnceInOrder) {
  std::unique_ptr<OptionStore> store = Open();
  ASSERT_NE(store, nullptr);
  constexpr int kCallers = 12000;
  std::vector<StoredCaller> callers;
  for (int n = kCallers; n > 0; --n) callers.push_back({{n, "Caller"}, {1, 1}, n});
  MergeCount count;
  std::string error;
  ASSERT_TRUE(store->Merge(callers, count, error)) << error;
  std::int64_t last = 0;
  int seen = 0;
  bool ordered = true;
  ASSERT_TRUE(store->List(
      [&](const StoredCaller& c) {
        ordered = ordered && c.key.number.value_or(0) == last + 1;
        last = c.key.number.value_or(0);
        ++seen;
        return true;
      },
      error))
      << error;
  EXPECT_EQ(seen, kCallers);
  EXPECT_TRUE(ordered);
}

// Records from another store: the newer record of each caller wins, an equal time keeps what is
// there.
TEST_P(OptionStoreTest, MergeKeepsTheNewerRecordOfEachCaller) {
  std::unique_ptr<OptionStore> store = Open();
  ASSERT_NE(store, nullptr);
  Put(*store, {1, "Older here"}, {}, {0x01, 0x01}, 100);
  Put(*store, {2, "Newer here"}, {}, {0x02, 0x02}, 300);
  Put(*store, {3, "Same time"}, {}, {0x03, 0x03}, 200);
  Put(*store, {4, "Only here"}, {}, {0x04, 0x04}, 200);
  const std::vector<StoredCaller> incoming = {{{1, "Older here"}, {0x10, 0x10}, 200},
                                              {{2, "Newer here"}, {0x20, 0x20}, 200},
                                              {{3, "Same time"}, {0x30, 0x30}, 200},
                                              {{5, "Only there"}, {0x50, 0x50}, 50},
                                              {{std::nullopt, "No number"}, {0x60, 0x60}, 60}};
  MergeCount count;
  std::string error;
  ASSERT_TRUE(store->Merge(incoming, count, error)) << error;
  EXPECT_EQ(count.copied, 3);
  EXPECT_EQ(count.kept, 2);
  EXPECT_EQ(Rows(*store), (std::vector<Row>{{std::nullopt, "No number", 0x60, 0x60, 60},
                                            {1, "Older here", 0x10, 0x10, 200},
                                            {2, "Newer here", 0x02, 0x02, 300},
                                            {3, "Same time", 0x03, 0x03, 200},
                                            {4, "Only here", 0x04, 0x04, 200},
                                            {5, "Only there", 0x50, 0x50, 50}}));
  // Again: nothing is newer now.
  ASSERT_TRUE(store->Merge(incoming, count, error)) << error;
  EXPECT_EQ(count.copied, 0);
  EXPECT_EQ(count.kept, 5);
}

TEST_P(OptionStoreTest, AStoreOfAnotherSchemaVersionOrNoneIsRefused) {
  EXPECT_NE(OpenError(StoreOpening::Existing), "");
  ASSERT_NE(Open(), nullptr);
  ASSERT_NE(Open(StoreOpening::Existing), nullptr);
  SetSchemaVersion(3);
  const std::string error = OpenError();
  EXPECT_NE(error.find("an option store of schema version 3, this tavrin reads version 2"),
            std::string::npos)
      << error;
  EXPECT_TRUE(error.starts_with(tavrin::StoreName(place_) + ": ")) << error;
}

// An SQLite store of schema version 1 (stored_at in seconds) is brought to version 2 in place
// when it is first opened, its callers kept.
TEST(SqliteOptionStore, AVersion1StoreIsBroughtToVersion2) {
  bbs::BbsDir dir;
  const std::string path = dir.Path("tavrin.sqlite");
  ASSERT_TRUE(storetest::MakeVersion1Store(
      path, "INSERT INTO callers VALUES (-1, 'Nameless', 0, 1, 1700000005);"));
  sqlite3* db = nullptr;
  std::string error;
  std::unique_ptr<OptionStore> store = tavrin::OpenOptionStore(path, StoreOpening::Existing, error);
  ASSERT_NE(store, nullptr) << error;
  std::vector<StoredCaller> callers;
  ASSERT_TRUE(tavrin::ListAll(*store, callers, error)) << error;
  ASSERT_EQ(callers.size(), 2u);
  EXPECT_EQ(callers[0].key.name, "Nameless");
  EXPECT_EQ(callers[0].stored_at, 1700000005000000);
  EXPECT_EQ(callers[1].key.name, "Ann Caller");
  EXPECT_EQ(callers[1].stored_at, 1700000000000000);
  EXPECT_EQ(callers[1].flags, (StoredFlags{2, 1}));
  store.reset();
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  sqlite3_stmt* stmt = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &stmt, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_int(stmt, 0), 2);
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  // Opened again, it is version 2 already: the times are not multiplied twice.
  store = tavrin::OpenOptionStore(path, StoreOpening::Existing, error);
  ASSERT_NE(store, nullptr) << error;
  ASSERT_TRUE(tavrin::ListAll(*store, callers, error)) << error;
  EXPECT_EQ(callers[1].stored_at, 1700000000000000);
}

// Runs `sql` on a new SQLite database at `path`.
void MakeDatabase(const std::string& path, const char* sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
}

// Only to be read, a store of schema version 1 is read as it is: its times as this version
// gives them, and not one byte of the file changed.
TEST(SqliteOptionStore, OnlyToBeReadAnOlderStoreIsReadAsItIs) {
  bbs::BbsDir dir;
  const std::string path = dir.Path("tavrin.sqlite");
  ASSERT_TRUE(storetest::MakeVersion1Store(path));
  const bbs::Bytes before = dir.ReadFile("tavrin.sqlite");
  std::string error;
  std::unique_ptr<OptionStore> store = tavrin::OpenOptionStore(path, StoreOpening::ReadOnly, error);
  ASSERT_NE(store, nullptr) << error;
  std::vector<StoredCaller> callers;
  ASSERT_TRUE(tavrin::ListAll(*store, callers, error)) << error;
  ASSERT_EQ(callers.size(), 1u);
  EXPECT_EQ(callers[0].stored_at, 1700000000000000);
  store.reset();
  EXPECT_EQ(dir.ReadFile("tavrin.sqlite"), before);
  EXPECT_FALSE(dir.Exists("tavrin.sqlite-wal"));
  EXPECT_FALSE(dir.Exists("tavrin.sqlite-journal"));
}

// A write the store refuses is told in SQLite's own words, read before the transaction is
// rolled back (once "cannot store the options: not an error").
TEST(SqliteOptionStore, AWriteTheStoreRefusesIsToldInSqlitesOwnWords) {
  bbs::BbsDir dir;
  const std::string path = dir.Path("tavrin.sqlite");
  std::string error;
  ASSERT_NE(tavrin::OpenOptionStore(path, StoreOpening::Create, error), nullptr) << error;
  MakeDatabase(path,
               "CREATE TRIGGER refuse BEFORE INSERT ON callers"
               " BEGIN SELECT RAISE(ABORT, 'the sysop says no'); END");
  std::unique_ptr<OptionStore> store = tavrin::OpenOptionStore(path, StoreOpening::Create, error);
  ASSERT_NE(store, nullptr) << error;
  EXPECT_FALSE(store->Put(kAnn, {{}, {1, 1}, 10}, error));
  EXPECT_EQ(error, path + ": cannot store the options: the sysop says no");
}

// A file this user may not write, opened by SQLite itself: SQLite opens it for reading alone
// without a word, and the store is refused at once rather than at the end of a call.
TEST(SqliteOptionStore, AFileSqliteCanOpenOnlyForReadingIsRefusedToBeWritten) {
  RUN_AS_UNPRIVILEGED_USER();
  bbs::BbsDir dir;
  const std::string path = dir.Path("tavrin.sqlite");
  std::string error;
  ASSERT_NE(tavrin::OpenOptionStore(path, StoreOpening::Create, error), nullptr) << error;
  dir.Chmod("tavrin.sqlite", 0444);
  EXPECT_EQ(tavrin::OpenSqliteStore(path, StoreOpening::Create, error), nullptr);
  EXPECT_EQ(error, path +
                       ": cannot write the option store: attempt to write a readonly database "
                       "(SQLite could open the file for reading only)");
  EXPECT_NE(tavrin::OpenSqliteStore(path, StoreOpening::ReadOnly, error), nullptr) << error;
}

// The PostgreSQL store's own concerns.
class PostgresOptionStore : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.running()) << server_.error();
    database_ = server_.NewDatabase();
    ASSERT_FALSE(database_.empty()) << server_.error();
  }
  std::string OpenError(const std::string& uri) {
    std::string error;
    EXPECT_EQ(tavrin::OpenOptionStore(uri, StoreOpening::Create, error), nullptr) << uri;
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    return error;
  }
  bool Execute(const std::string& sql) {
    const bool done = server_.Execute(database_, sql);
    EXPECT_TRUE(done) << server_.error();
    return done;
  }

  pgtest::Server& server_ = pgtest::Server::Shared();
  std::string database_;
  std::string error_;
};

// A password in the URI would stand on every command line and in logs: refused before any
// connection, with the way PostgreSQL's tools give one, and never shown.
TEST_F(PostgresOptionStore, APasswordInTheUriIsRefusedAndNeverShown) {
  const struct {
    std::string uri;
    std::string shown;  // the store's name in the line
  } cases[] = {
      {"postgresql://ann:s3cr3t-pw@db.example.org/tavrin",
       "postgresql://ann:***@db.example.org/tavrin"},
      {"postgres://ann:s3cr3t-pw@db.example.org:5433/tavrin?sslmode=verify-full",
       "postgres://ann:***@db.example.org:5433/tavrin?sslmode=verify-full"},
      {"postgresql://db.example.org/tavrin?user=ann&password=s3cr3t-pw",
       "postgresql://db.example.org/tavrin?user=ann&password=***"},
      {"postgresql:///tavrin?host=/run/pg&%70assword=s3cr3t-pw",
       "postgresql:///tavrin?host=/run/pg&%70assword=***"},
      {"postgresql://ann:s3cr3t-pw@/tavrin?host=" + server_.socket_dir(),
       "postgresql://ann:***@/tavrin?host=" + server_.socket_dir()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uri);
    EXPECT_EQ(tavrin::StoreName(c.uri), c.shown);
    const std::string error = OpenError(c.uri);
    EXPECT_TRUE(error.starts_with(c.shown + ": a password in the store's URI")) << error;
    EXPECT_NE(error.find("~/.pgpass"), std::string::npos) << error;
    EXPECT_NE(error.find("PGPASSFILE"), std::string::npos) << error;
    EXPECT_NE(error.find("PGSERVICE"), std::string::npos) << error;
    EXPECT_EQ(error.find("s3cr3t"), std::string::npos) << error;
  }
  // A URI libpq cannot read, its message quoting the URI: the password still never shows.
  for (const std::string uri : {"postgresql://ann:s3cr3t-pw@[::1/tavrin",
                                "postgresql://ann:s3cr3t-pw@db/tavrin?nosuchoption=1"}) {
    SCOPED_TRACE(uri);
    const std::string error = OpenError(uri);
    EXPECT_NE(error.find("not a PostgreSQL connection URI"), std::string::npos) << error;
    EXPECT_EQ(error.find("s3cr3t"), std::string::npos) << error;
  }
  EXPECT_EQ(tavrin::StoreName("/bbs/tavrin.sqlite"), "/bbs/tavrin.sqlite");
  EXPECT_FALSE(tavrin::IsPostgresUri("postgresql:tavrin.sqlite"));
  EXPECT_TRUE(tavrin::IsPostgresUri("postgres://db/tavrin"));
}

// Nodes starting together on a new database all make (or find) the schema, none fails.
TEST_F(PostgresOptionStore, ManyFirstUsesAtOnceAllSucceed) {
  constexpr int kNodes = 24;
  std::vector<std::string> errors(kNodes);
  std::vector<std::thread> nodes;
  for (int n = 0; n < kNodes; ++n) {
    nodes.emplace_back([&, n] {
      std::string error;
      auto store = tavrin::OpenOptionStore(server_.Uri(database_), StoreOpening::Create, error);
      if (store != nullptr && !store->Put({n, "Caller"}, {{}, {1, 1}, 1}, error)) store.reset();
      errors[n] = store == nullptr ? error : "";
    });
  }
  for (std::thread& node : nodes) node.join();
  for (const std::string& error : errors) EXPECT_EQ(error, "");
  EXPECT_EQ(server_.Query(database_, "SELECT count(*) FROM tavrin.callers"),
            std::to_string(kNodes));
  EXPECT_EQ(server_.Query(database_, "SELECT count(*) FROM tavrin.store_info"), "1");
}

// The doors' role needs to connect, and to use and create in the schema "tavrin", no more: with
// those grants every call works; without CREATE there, the first use says so.
TEST_F(PostgresOptionStore, TheDoorsRoleNeedsConnectAndUsageAndCreateOnTheSchema) {
  const std::string doors = server_.UniqueName("doors");
  const std::string other = server_.UniqueName("other");
  ASSERT_TRUE(Execute("CREATE ROLE " + doors + " LOGIN; CREATE ROLE " + other +
                      " LOGIN;"
                      "REVOKE ALL ON DATABASE " +
                      database_ +
                      " FROM PUBLIC;"
                      "GRANT CONNECT ON DATABASE " +
                      database_ + " TO " + doors + ", " + other +
                      ";CREATE SCHEMA tavrin;"
                      "GRANT USAGE, CREATE ON SCHEMA tavrin TO " +
                      doors + ";GRANT USAGE ON SCHEMA tavrin TO " + other));
  const std::string refused = OpenError(server_.Uri(database_, other));
  EXPECT_TRUE(refused.ends_with(
      "cannot create the schema: permission denied for schema tavrin; the server's "
      "administrator makes the schema tavrin and gives the role USAGE and CREATE on it (man "
      "tavrin)"))
      << refused;

  std::string error;
  std::unique_ptr<OptionStore> store =
      tavrin::OpenOptionStore(server_.Uri(database_, doors), StoreOpening::Create, error);
  ASSERT_NE(store, nullptr) << error;
  ASSERT_TRUE(store->Put(kAnn, {{}, {2, 1}, 10}, error)) << error;
  StoredFlags flags;
  bool found = false;
  ASSERT_TRUE(store->Get(kAnn, flags, found, error)) << error;
  EXPECT_EQ(flags, (StoredFlags{2, 1}));
  MergeCount count;
  ASSERT_TRUE(store->Merge({{{13, "Bob"}, {4, 4}, 20}}, count, error)) << error;
  std::vector<StoredCaller> callers;
  ASSERT_TRUE(tavrin::ListAll(*store, callers, error)) << error;
  EXPECT_EQ(callers.size(), 2u);
  bool removed = false;
  ASSERT_TRUE(store->Forget({13, "Bob"}, removed, error)) << error;
  EXPECT_TRUE(removed);
  // With the tables made, the role without CREATE may use them no more than before: it was
  // given nothing on them.
  const std::string still = OpenError(server_.Uri(database_, other));
  EXPECT_NE(still.find("permission denied for table store_info"), std::string::npos) << still;
}

// A role that may only read the callers: refused when the store is to be written (before any
// door starts), read when it is only to be read.
TEST_F(PostgresOptionStore, ARoleThatMayOnlyReadIsRefusedAStoreToWrite) {
  ASSERT_NE(tavrin::OpenOptionStore(server_.Uri(database_), StoreOpening::Create, error_), nullptr)
      << error_;
  const std::string reader = server_.UniqueName("reader");
  ASSERT_TRUE(Execute("CREATE ROLE " + reader + " LOGIN; GRANT USAGE ON SCHEMA tavrin TO " +
                      reader + "; GRANT SELECT ON tavrin.callers, tavrin.store_info TO " + reader));
  const std::string refused = OpenError(server_.Uri(database_, reader));
  EXPECT_EQ(refused, server_.Uri(database_, reader) +
                         ": cannot write the option store: the role may not insert, update and "
                         "delete in tavrin.callers");
  EXPECT_NE(tavrin::OpenOptionStore(server_.Uri(database_, reader), StoreOpening::ReadOnly, error_),
            nullptr)
      << error_;
}

TEST_F(PostgresOptionStore, ADatabaseNotInUtf8IsRefused) {
  const std::string latin1 = server_.UniqueName("latin1");
  ASSERT_TRUE(server_.Execute(
      "postgres", "CREATE DATABASE " + latin1 + " ENCODING 'LATIN1' TEMPLATE template0"))
      << server_.error();
  const std::string error = OpenError(server_.Uri(latin1));
  EXPECT_NE(error.find("the database's encoding is LATIN1, the option store needs one in UTF8"),
            std::string::npos)
      << error;
}

// The store lets its connection go while a door runs and makes a new one for the next call; a
// connection the server dropped meanwhile (it was restarted) is made again too.
TEST_F(PostgresOptionStore, ALostOrReleasedConnectionIsMadeAgain) {
  std::string error;
  std::unique_ptr<OptionStore> store =
      tavrin::OpenOptionStore(server_.Uri(database_), StoreOpening::Create, error);
  ASSERT_NE(store, nullptr) << error;
  const std::string connections =
      "SELECT count(*) FROM pg_stat_activity WHERE application_name = 'tavrin'";
  EXPECT_EQ(server_.Query(database_, connections), "1");
  store->Idle();
  EXPECT_EQ(server_.Query(database_, connections), "0");
  ASSERT_TRUE(store->Put(kAnn, {{}, {1, 0}, 10}, error)) << error;

  server_.Stop();
  ASSERT_TRUE(server_.Start()) << server_.error();
  ASSERT_TRUE(store->Put(kAnn, {{1, 0}, {3, 0}, 20}, error)) << error;
  StoredFlags flags;
  bool found = false;
  ASSERT_TRUE(store->Get(kAnn, flags, found, error)) << error;
  EXPECT_EQ(flags, (StoredFlags{3, 0}));
}

// A server that is away: told in one line naming the store, within the connect time when it
// does not answer at all (here a listening socket that never speaks, and the URI's own
// connect_timeout of 2 s).
TEST_F(PostgresOptionStore, AServerThatIsAwayIsToldInOneLine) {
  server_.Stop();
  const std::string stopped = OpenError(server_.Uri(database_));
  ASSERT_TRUE(server_.Start()) << server_.error();
  EXPECT_TRUE(stopped.starts_with(server_.Uri(database_) +
                                  ": cannot connect to the option store: connection to server "
                                  "on socket \"" +
                                  server_.socket_dir()))
      << stopped;

  const pgtest::SilentListener silent;
  const std::string& port = silent.port();
  ASSERT_FALSE(port.empty());
  const std::string error =
      OpenError("postgresql://postgres@127.0.0.1:" + port + "/tavrin?connect_timeout=2");
  EXPECT_NE(error.find(": cannot connect to the option store: no answer from 127.0.0.1 port " +
                       port + " within 2 s"),
            std::string::npos)
      << error;
}

// A file that is no SQLite database, a database of something else, a store of a later schema
// and a store that is not there: each refused in one line that names the file.
TEST(SqliteOptionStore, WhatIsNoOptionStoreOfThisSchemaIsRefused) {
  bbs::BbsDir dir;
  dir.WriteText("text.sqlite", std::string(4096, 'x'));
  MakeDatabase(dir.Path("other.sqlite"), "CREATE TABLE notes (text TEXT)");
  MakeDatabase(dir.Path("newer.sqlite"),
               "PRAGMA application_id = 1415673458; PRAGMA user_version = 3;"  // "Tavr"
               "CREATE TABLE callers (number INTEGER)");
  const struct {
    const char* file;
    StoreOpening opening;
    std::string error;  // after the file's path
  } cases[] = {
      {"missing.sqlite", StoreOpening::Existing,
       ": no option store there yet; the first call (tavrin run) makes it"},
      {"text.sqlite", StoreOpening::Create, ": not an SQLite database"},
      {"other.sqlite", StoreOpening::Create, ": not an option store of tavrin"},
      {"newer.sqlite", StoreOpening::Existing,
       ": an option store of schema version 3, this tavrin reads version 2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    std::string error;
    EXPECT_EQ(tavrin::OpenOptionStore(dir.Path(c.file), c.opening, error), nullptr);
    EXPECT_EQ(error, dir.Path(c.file) + c.error);
  }
  EXPECT_FALSE(dir.Exists("missing.sqlite")) << "an existing store is never made";
}

}  // namespace
