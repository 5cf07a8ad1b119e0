// The option store in an SQLite database: WAL mode and a busy time-out, so that the doors of
// any number of nodes store at once; a versioned schema made on first use. Every statement is
// prepared with bound parameters: nothing from outside is ever part of SQL text.
//
// The file, in order: the schema, the store's marks (application id, version) and the step up
// from version 1; Statement, one prepared statement; SqliteStore, the operations of store.h
// (Get, Put, Merge, List, Forget), then the schema check and the WAL mode it is opened with;
// SQLite's memory set up for one short process; OpenSqliteStore, and OpenOptionStore, which
// picks SQLite or PostgreSQL by the place.
#include <sqlite3.h>

#include <chrono>
#include <string_view>

#include "tavrin/store.h"

namespace tavrin {
namespace {

// PRAGMA application_id of an option store: "Tavr".
constexpr std::int64_t kApplicationId = 0x54617672;
// How long a node waits for another node's write before it gives up.
constexpr int kBusyTimeoutMs = 10000;
// How long a node waits before it asks again for the WAL mode another node is setting up.
constexpr int kJournalModeRetryMs = 5;
// The record number of a caller whose drop file gives none.
constexpr std::int64_t kNoNumber = -1;

constexpr std::string_view kCreateSchema =
    "CREATE TABLE callers ("
    " number INTEGER NOT NULL,"  // the user's record number, -1 for none
    " name TEXT NOT NULL,"       // UTF-8
    " flags_c INTEGER NOT NULL CHECK (flags_c BETWEEN 0 AND 255),"
    " flags_d INTEGER NOT NULL CHECK (flags_d BETWEEN 0 AND 255),"
    " stored_at INTEGER NOT NULL,"  // microseconds since 1970, UTC (StoreTime)
    " PRIMARY KEY (number, name)) WITHOUT ROWID";

// Schema version 1 kept stored_at in whole seconds.
constexpr std::string_view kFromVersion1 = "UPDATE callers SET stored_at = stored_at * 1000000";

// One prepared statement, finalized when it goes.
class Statement {
 public:
  Statement(sqlite3* db, std::string_view sql) {
    rc_ = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt_, nullptr);
  }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  Statement& Bind(int index, std::int64_t value) {
    if (rc_ == SQLITE_OK) rc_ = sqlite3_bind_int64(stmt_, index, value);
    return *this;
  }
  Statement& Bind(int index, std::string_view text) {
    if (rc_ == SQLITE_OK) {
      rc_ = sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()),
                              SQLITE_TRANSIENT);
    }
    return *this;
  }
  Statement& BindKey(const CallerKey& key) {
    return Bind(1, key.number.value_or(kNoNumber)).Bind(2, key.name);
  }
  // SQLITE_ROW, SQLITE_DONE, or an error code.
  int Step() {
    if (rc_ != SQLITE_OK && rc_ != SQLITE_ROW && rc_ != SQLITE_DONE) return rc_;
    rc_ = sqlite3_step(stmt_);
    return rc_;
  }
  bool Run() { return Step() == SQLITE_DONE; }
  std::int64_t Integer(int column) const { return sqlite3_column_int64(stmt_, column); }
  std::string Text(int column) const {
    const unsigned char* text = sqlite3_column_text(stmt_, column);
    return text == nullptr
               ? std::string()
               : std::string(reinterpret_cast<const char*>(text),
                             static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)));
  }
  int code() const { return rc_; }

 private:
  sqlite3_stmt* stmt_ = nullptr;
  int rc_ = SQLITE_OK;
};

// The one integer a statement such as a PRAGMA answers; false on an error.
bool QueryInteger(sqlite3* db, std::string_view sql, std::int64_t& out, int& rc) {
  Statement statement(db, sql);
  rc = statement.Step();
  if (rc != SQLITE_ROW) return false;
  out = statement.Integer(0);
  return true;
}

class SqliteStore : public OptionStore {
 public:
  SqliteStore(sqlite3* db, std::string path) : db_(db), path_(std::move(path)) {}
  ~SqliteStore() override { sqlite3_close_v2(db_); }

  bool Get(const CallerKey& key, StoredFlags& flags, bool& found, std::string& error) override {
    Statement select(db_, "SELECT flags_c, flags_d FROM callers WHERE number = ?1 AND name = ?2");
    const int rc = select.BindKey(key).Step();
    found = rc == SQLITE_ROW;
    flags = {};
    if (found) {
      flags.flags_c = static_cast<std::uint8_t>(select.Integer(0));
      flags.flags_d = static_cast<std::uint8_t>(select.Integer(1));
      return true;
    }
    if (rc == SQLITE_DONE) return true;
    return Fail("cannot read the options", rc, error);
  }

  bool Put(const CallerKey& key, const FlagChange& change, std::string& error) override {
    if (!change.Changed()) return true;
    if (!Begin(true, error)) return false;
    // ?3, ?4 the flags the run left; ?5, ?6 the bits it flipped.
    Statement upsert(db_,
                     "INSERT INTO callers (number, name, flags_c, flags_d, stored_at)"
                     " VALUES (?1, ?2, ?3 & ?5, ?4 & ?6, ?7) ON CONFLICT (number, name) DO UPDATE"
                     " SET flags_c = (flags_c & ~?5) | (?3 & ?5),"
                     " flags_d = (flags_d & ~?6) | (?4 & ?6),"
                     " stored_at = max(stored_at, excluded.stored_at)");
    upsert.BindKey(key)
        .Bind(3, change.after.flags_c)
        .Bind(4, change.after.flags_d)
        .Bind(5, change.before.flags_c ^ change.after.flags_c)
        .Bind(6, change.before.flags_d ^ change.after.flags_d)
        .Bind(7, change.at);
    if (!upsert.Run()) {
      Rollback();
      return Fail("cannot store the options", upsert.code(), error);
    }
    return Commit(error);
  }

  bool Merge(const std::vector<StoredCaller>& callers, MergeCount& count,
             std::string& error) override {
    count = {};
    if (!Begin(true, error)) return false;
    for (const StoredCaller& caller : callers) {
      Statement upsert(db_,
                       "INSERT INTO callers (number, name, flags_c, flags_d, stored_at)"
                       " VALUES (?1, ?2, ?3, ?4, ?5) ON CONFLICT (number, name) DO UPDATE SET"
                       " flags_c = excluded.flags_c, flags_d = excluded.flags_d,"
                       " stored_at = excluded.stored_at"
                       " WHERE excluded.stored_at > callers.stored_at");
      upsert.BindKey(caller.key)
          .Bind(3, caller.flags.flags_c)
          .Bind(4, caller.flags.flags_d)
          .Bind(5, caller.stored_at);
      if (!upsert.Run()) {
        Rollback();
        return Fail("cannot store the callers", upsert.code(), error);
      }
      (sqlite3_changes(db_) > 0 ? count.copied : count.kept) += 1;
    }
    return Commit(error);
  }

  bool List(std::vector<StoredCaller>& callers, std::string& error) override {
    Statement select(
        db_, "SELECT number, name, flags_c, flags_d, stored_at FROM callers ORDER BY number, name");
    callers.clear();
    int rc;
    while ((rc = select.Step()) == SQLITE_ROW) {
      StoredCaller caller;
      const std::int64_t number = select.Integer(0);
      if (number != kNoNumber) caller.key.number = number;
      caller.key.name = select.Text(1);
      caller.flags.flags_c = static_cast<std::uint8_t>(select.Integer(2));
      caller.flags.flags_d = static_cast<std::uint8_t>(select.Integer(3));
      caller.stored_at = select.Integer(4);
      callers.push_back(std::move(caller));
    }
    if (rc == SQLITE_DONE) return true;
    return Fail("cannot list the callers", rc, error);
  }

  bool Forget(const CallerKey& key, bool& removed, std::string& error) override {
    if (!Begin(true, error)) return false;
    Statement remove(db_, "DELETE FROM callers WHERE number = ?1 AND name = ?2");
    if (!remove.BindKey(key).Run()) {
      Rollback();
      return Fail("cannot remove the caller", remove.code(), error);
    }
    removed = sqlite3_changes(db_) > 0;
    return Commit(error);
  }

  // Check the schema, making it in an empty database when `create` and bringing a store of
  // schema version 1 to this one. Read in a read transaction; a database that needs either is
  // looked at again under the write lock and changed in that one transaction, so that nodes
  // starting together on a new or an old file make or change the schema once.
  bool CheckSchema(bool create, std::string& error) {
    std::int64_t application_id = 0, version = 0;
    for (const bool write : {false, true}) {
      if (!Begin(write, error)) return false;
      std::int64_t objects = 0;
      int rc = SQLITE_OK;
      if (!QueryInteger(db_, "PRAGMA application_id", application_id, rc) ||
          !QueryInteger(db_, "PRAGMA user_version", version, rc) ||
          !QueryInteger(db_, "SELECT count(*) FROM sqlite_schema", objects, rc)) {
        Rollback();
        return Fail("cannot read the schema", rc, error);
      }
      const bool make = create && application_id == 0 && version == 0 && objects == 0;
      const bool bring_up = application_id == kApplicationId && version == 1;
      if (!make && !bring_up) break;
      if (!write) {
        Rollback();
        continue;
      }
      const bool changed =
          make ? Statement(db_, kCreateSchema).Run() &&
                     Statement(db_, "PRAGMA application_id = " + std::to_string(kApplicationId))
                         .Run()
               : Statement(db_, kFromVersion1).Run();
      if (!changed ||
          !Statement(db_, "PRAGMA user_version = " + std::to_string(kStoreSchemaVersion)).Run()) {
        Rollback();
        return Fail(
            make ? std::string("cannot create the schema")
                 : "cannot bring the schema to version " + std::to_string(kStoreSchemaVersion),
            sqlite3_errcode(db_), error);
      }
      return Commit(error);
    }
    Rollback();
    if (application_id != kApplicationId) {
      error = path_ + ": not an option store of tavrin";
      return false;
    }
    if (version != kStoreSchemaVersion) {
      error = path_ + ": an option store of schema version " + std::to_string(version) +
              ", this tavrin reads version " + std::to_string(kStoreSchemaVersion);
      return false;
    }
    return true;
  }

  // WAL mode, so that readers never wait for a writer and writers only for each other.
  //
  // Turning a new database to WAL takes its exclusive lock. Nodes starting together on a new
  // file meet in that change, and SQLite then answers one of them "busy" at once rather than
  // wait (waiting there could deadlock); that one tries again, after the others' change, for
  // as long as the busy time-out.
  bool UseWriteAheadLog(std::string& error) {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kBusyTimeoutMs);
    int rc = SQLITE_OK;
    while (true) {
      rc = Statement(db_, "PRAGMA journal_mode = WAL").Step();
      if ((rc & 0xFF) != SQLITE_BUSY || std::chrono::steady_clock::now() >= deadline) break;
      sqlite3_sleep(kJournalModeRetryMs);
    }
    if (rc != SQLITE_ROW) return Fail("cannot use it", rc, error);
    if (!Statement(db_, "PRAGMA synchronous = NORMAL").Run()) {
      return Fail("cannot use it", sqlite3_errcode(db_), error);
    }
    return true;
  }

 private:
  bool Begin(bool write, std::string& error) {
    Statement begin(db_, write ? "BEGIN IMMEDIATE" : "BEGIN");
    if (begin.Run()) return true;
    return Fail("cannot begin a transaction", begin.code(), error);
  }
  bool Commit(std::string& error) {
    Statement commit(db_, "COMMIT");
    if (commit.Run()) return true;
    const int rc = commit.code();
    Rollback();
    return Fail("cannot commit", rc, error);
  }
  void Rollback() {
    if (sqlite3_get_autocommit(db_) == 0) Statement(db_, "ROLLBACK").Run();
  }
  bool Fail(std::string_view what, int rc, std::string& error) const {
    const bool not_a_database = (rc & 0xFF) == SQLITE_NOTADB;
    error = path_ + ": " +
            (not_a_database ? std::string("not an SQLite database")
                            : std::string(what) + ": " + sqlite3_errmsg(db_));
    return false;
  }

  sqlite3* db_;
  std::string path_;
};

// A process opens one store, runs a few small statements and ends, and the memory SQLite sets
// up ahead for a busy connection is mostly never used: each page of it first touched costs a
// page fault on the way to the door's start. So no lookaside slots (SQLite links every slot of
// them up front, touching each page), no bulk page cache (pages come one by one as read), and
// no memory statistics. Only possible before SQLite is first used in the process; later calls
// change nothing.
void ConfigureSqliteOnce() {
  static const bool configured = [] {
    sqlite3_config(SQLITE_CONFIG_LOOKASIDE, 0, 0);
    sqlite3_config(SQLITE_CONFIG_PAGECACHE, nullptr, 0, 0);
    sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    return true;
  }();
  static_cast<void>(configured);
}

}  // namespace

std::unique_ptr<OptionStore> OpenSqliteStore(const std::string& path, StoreOpening opening,
                                             std::string& error) {
  const bool create = opening == StoreOpening::Create;
  sqlite3* db = nullptr;
  const int flags = SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0) | SQLITE_OPEN_NOMUTEX;
  ConfigureSqliteOnce();
  const int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    error = path + ": cannot open the option store: " +
            (db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
    sqlite3_close_v2(db);
    return nullptr;
  }
  sqlite3_extended_result_codes(db, 1);
  sqlite3_busy_timeout(db, kBusyTimeoutMs);
  auto store = std::make_unique<SqliteStore>(db, path);
  if (!store->UseWriteAheadLog(error) || !store->CheckSchema(create, error)) return nullptr;
  return store;
}

std::unique_ptr<OptionStore> OpenOptionStore(const std::string& place, StoreOpening opening,
                                             std::string& error) {
  return IsPostgresUri(place) ? OpenPostgresStore(place, opening, error)
                              : OpenSqliteStore(place, opening, error);
}

}  // namespace tavrin
