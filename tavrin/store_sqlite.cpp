// The option store in an SQLite database: WAL mode and a busy time-out, so that the doors of
// any number of nodes store at once; a versioned schema made on first use. Every statement is
// prepared with bound parameters: nothing from outside is ever part of SQL text.
//
// The file, in order: the schema, the store's marks (application id, version) and the step up
// from version 1; Statement, one prepared statement; SqliteStore, the operations of store.h
// (Get, Put, PutIfNewer, Merge, List, Forget), then the schema check and the WAL mode it is
// opened with; SQLite's memory set up for one short process; OpenSqliteStore, and
// OpenOptionStore, which picks SQLite or PostgreSQL by the place.
//
// A store to be written is proven writable when it is opened: SQLite opens a file it may not
// write for reading alone without a word, and the first sign would be the failure to store a
// caller's result once the door has ended.
#include <sqlite3.h>

#include <chrono>
#include <string_view>

#include "tavrin/store.h"
#include "tavrin/store_place.h"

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
// The callers' records as List gives them, from a store of this version or, read as it is, of
// version 1; an `AND number = ?1` goes before the order for one record number.
constexpr std::string_view kSelectCallers =
    "SELECT number, name, flags_c, flags_d, stored_at FROM callers";
constexpr std::string_view kSelectCallersVersion1 =
    "SELECT number, name, flags_c, flags_d, stored_at * 1000000 FROM callers";

// One prepared statement, finalized when it goes.
class Statement {
 public:
  Statement(sqlite3* db, std::string_view sql) : db_(db) {
    rc_ = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt_, nullptr);
    if (Failed()) message_ = sqlite3_errmsg(db_);
  }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  Statement& Bind(int index, std::int64_t value) {
    if (rc_ == SQLITE_OK) Bound(sqlite3_bind_int64(stmt_, index, value));
    return *this;
  }
  Statement& Bind(int index, std::string_view text) {
    if (rc_ == SQLITE_OK) {
      Bound(sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()),
                              SQLITE_TRANSIENT));
    }
    return *this;
  }
  Statement& BindKey(const CallerKey& key) {
    return Bind(1, key.number.value_or(kNoNumber)).Bind(2, key.name);
  }
  // SQLITE_ROW, SQLITE_DONE, or an error code, whose message message() keeps.
  int Step() {
    if (Failed()) return rc_;
    rc_ = sqlite3_step(stmt_);
    if (Failed()) message_ = sqlite3_errmsg(db_);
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
  // SQLite's message for the failure, read when it happened (a rollback after it would leave
  // "not an error" to read).
  const std::string& message() const { return message_; }

 private:
  bool Failed() const { return rc_ != SQLITE_OK && rc_ != SQLITE_ROW && rc_ != SQLITE_DONE; }
  void Bound(int rc) {
    rc_ = rc;
    if (Failed()) message_ = sqlite3_errmsg(db_);
  }

  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
  int rc_ = SQLITE_OK;
  std::string message_;
};

// A failure as Fail reports it: SQLite's code and its message, read when it happened.
struct Failure {
  int rc = SQLITE_OK;
  std::string message;
  static Failure Of(const Statement& statement) { return {statement.code(), statement.message()}; }
};

// The one integer a statement such as a PRAGMA answers; false, with the failure, on an error.
bool QueryInteger(sqlite3* db, std::string_view sql, std::int64_t& out, Failure& failure) {
  Statement statement(db, sql);
  if (statement.Step() != SQLITE_ROW) {
    failure = Failure::Of(statement);
    return false;
  }
  out = statement.Integer(0);
  return true;
}

StoredCaller CallerOf(const Statement& row) {
  StoredCaller caller;
  const std::int64_t number = row.Integer(0);
  if (number != kNoNumber) caller.key.number = number;
  caller.key.name = row.Text(1);
  caller.flags.flags_c = static_cast<std::uint8_t>(row.Integer(2));
  caller.flags.flags_d = static_cast<std::uint8_t>(row.Integer(3));
  caller.stored_at = row.Integer(4);
  return caller;
}

// ?1, ?2 the key; ?3, ?4 the flags the run left; ?5, ?6 the bits it flipped; ?7 its time. Each
// flipped bit takes the run's value, every other bit keeps the stored one.
constexpr std::string_view kPutChange =
    "INSERT INTO callers (number, name, flags_c, flags_d, stored_at)"
    " VALUES (?1, ?2, ?3 & ?5, ?4 & ?6, ?7) ON CONFLICT (number, name) DO UPDATE"
    " SET flags_c = (flags_c & ~?5) | (?3 & ?5),"
    " flags_d = (flags_d & ~?6) | (?4 & ?6),"
    " stored_at = max(stored_at, excluded.stored_at)";
// The same, for a kept result: only over a record stored before it.
constexpr std::string_view kPutKeptChange =
    "INSERT INTO callers (number, name, flags_c, flags_d, stored_at)"
    " VALUES (?1, ?2, ?3 & ?5, ?4 & ?6, ?7) ON CONFLICT (number, name) DO UPDATE"
    " SET flags_c = (flags_c & ~?5) | (?3 & ?5),"
    " flags_d = (flags_d & ~?6) | (?4 & ?6),"
    " stored_at = excluded.stored_at"
    " WHERE callers.stored_at < excluded.stored_at";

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
    return Fail("cannot read the options", Failure::Of(select), error);
  }

  bool Put(const CallerKey& key, const FlagChange& change, std::string& error) override {
    bool applied = false;
    return !change.Changed() || Change(kPutChange, key, change, applied, error);
  }

  bool PutIfNewer(const CallerKey& key, const FlagChange& change, bool& applied,
                  std::string& error) override {
    applied = false;
    return Change(kPutKeptChange, key, change, applied, error);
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
      if (!upsert.Run()) return FailAndRollBack("cannot store the callers", upsert, error);
      (sqlite3_changes(db_) > 0 ? count.copied : count.kept) += 1;
    }
    return Commit(error);
  }

  bool List(const CallerVisitor& visit, std::string& error) override {
    Statement select(db_, std::string(SelectCallers()) + " ORDER BY number, name");
    return Visit(select, visit, error);
  }

  bool ListNumber(std::optional<std::int64_t> number, const CallerVisitor& visit,
                  std::string& error) override {
    Statement select(db_, std::string(SelectCallers()) + " WHERE number = ?1 ORDER BY name");
    select.Bind(1, number.value_or(kNoNumber));
    return Visit(select, visit, error);
  }

  bool Forget(const CallerKey& key, bool& removed, std::string& error) override {
    if (!Begin(true, error)) return false;
    Statement remove(db_, "DELETE FROM callers WHERE number = ?1 AND name = ?2");
    if (!remove.BindKey(key).Run())
      return FailAndRollBack("cannot remove the caller", remove, error);
    removed = sqlite3_changes(db_) > 0;
    return Commit(error);
  }

  // Check the schema. To be written (`write`), the check runs in a write transaction, which is
  // the proof that the store can be written at all; an empty database then gets the schema
  // when `create`, and a store of schema version 1 is brought to this one, in that same
  // transaction, so that nodes starting together on a new or an old file make or change the
  // schema once. Only to be read, a store of version 1 is read as it is.
  bool CheckSchema(bool write, bool create, std::string& error) {
    std::int64_t application_id = 0, objects = 0;
    if (!Begin(write, error)) return false;
    Failure failure;
    if (!QueryInteger(db_, "PRAGMA application_id", application_id, failure) ||
        !QueryInteger(db_, "PRAGMA user_version", version_, failure) ||
        !QueryInteger(db_, "SELECT count(*) FROM sqlite_schema", objects, failure)) {
      return FailAndRollBack("cannot read the schema", failure, error);
    }
    const bool make = write && create && application_id == 0 && version_ == 0 && objects == 0;
    const bool bring_up = write && application_id == kApplicationId && version_ == 1;
    if (make || bring_up) {
      Statement change(db_, make ? kCreateSchema : kFromVersion1);
      if (!change.Run() ||
          (make &&
           !Statement(db_, "PRAGMA application_id = " + std::to_string(kApplicationId)).Run())) {
        return FailAndRollBack(
            make ? std::string("cannot create the schema")
                 : "cannot bring the schema to version " + std::to_string(kStoreSchemaVersion),
            Failure::Of(change), error);
      }
      Statement version(db_, "PRAGMA user_version = " + std::to_string(kStoreSchemaVersion));
      if (!version.Run()) return FailAndRollBack("cannot create the schema", version, error);
      version_ = kStoreSchemaVersion;
      return Commit(error);
    }
    RollBack();
    if (application_id != kApplicationId) {
      error = path_ + ": not an option store of tavrin";
      return false;
    }
    const bool readable = version_ == kStoreSchemaVersion || (!write && version_ == 1);
    if (!readable) {
      error = path_ + ": an option store of schema version " + std::to_string(version_) +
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
  //
  // The WAL and its index (the -wal and -shm files) stay beside the store when the last
  // connection closes (SQLite's persistent WAL): a reader who may not make files in the
  // store's directory can read a WAL database only where they are already there. The WAL is
  // cut to nothing once it has been written into the store (a journal size limit of 0), so
  // that the next run neither reads it back nor writes it into the store again at its close.
  bool UseWriteAheadLog(std::string& error) {
    int persist = 1;
    sqlite3_file_control(db_, "main", SQLITE_FCNTL_PERSIST_WAL, &persist);
    Statement limit(db_, "PRAGMA journal_size_limit = 0");
    if (limit.Step() != SQLITE_ROW) return Fail("cannot use it", Failure::Of(limit), error);
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kBusyTimeoutMs);
    while (true) {
      Statement wal(db_, "PRAGMA journal_mode = WAL");
      const int rc = wal.Step();
      if ((rc & 0xFF) == SQLITE_BUSY && std::chrono::steady_clock::now() < deadline) {
        sqlite3_sleep(kJournalModeRetryMs);
        continue;
      }
      if (rc != SQLITE_ROW) return Fail("cannot use it", Failure::Of(wal), error);
      break;
    }
    Statement synchronous(db_, "PRAGMA synchronous = NORMAL");
    if (!synchronous.Run()) return Fail("cannot use it", Failure::Of(synchronous), error);
    return true;
  }

 private:
  // One upsert of a run's change (kPutChange or kPutKeptChange) in its own write transaction;
  // `applied` tells whether it changed the record.
  bool Change(std::string_view sql, const CallerKey& key, const FlagChange& change, bool& applied,
              std::string& error) {
    if (!Begin(true, error)) return false;
    Statement upsert(db_, sql);
    upsert.BindKey(key)
        .Bind(3, change.after.flags_c)
        .Bind(4, change.after.flags_d)
        .Bind(5, change.before.flags_c ^ change.after.flags_c)
        .Bind(6, change.before.flags_d ^ change.after.flags_d)
        .Bind(7, change.at);
    if (!upsert.Run()) return FailAndRollBack("cannot store the options", upsert, error);
    applied = sqlite3_changes(db_) > 0;
    return Commit(error);
  }

  std::string_view SelectCallers() const {
    return version_ == 1 ? kSelectCallersVersion1 : kSelectCallers;
  }

  bool Visit(Statement& select, const CallerVisitor& visit, std::string& error) {
    int rc;
    while ((rc = select.Step()) == SQLITE_ROW) {
      if (!visit(CallerOf(select))) return true;
    }
    if (rc == SQLITE_DONE) return true;
    return Fail("cannot list the callers", Failure::Of(select), error);
  }

  bool Begin(bool write, std::string& error) {
    Statement begin(db_, write ? "BEGIN IMMEDIATE" : "BEGIN");
    if (begin.Run()) return true;
    return Fail(write ? "cannot write the option store" : "cannot read the option store",
                Failure::Of(begin), error);
  }
  bool Commit(std::string& error) {
    Statement commit(db_, "COMMIT");
    if (commit.Run()) return true;
    return FailAndRollBack("cannot commit", commit, error);
  }
  void RollBack() {
    if (sqlite3_get_autocommit(db_) == 0) Statement(db_, "ROLLBACK").Run();
  }
  bool FailAndRollBack(std::string_view what, const Statement& failed, std::string& error) {
    return FailAndRollBack(what, Failure::Of(failed), error);
  }
  bool FailAndRollBack(std::string_view what, const Failure& failure, std::string& error) {
    Fail(what, failure, error);
    RollBack();
    return false;
  }
  bool Fail(std::string_view what, const Failure& failure, std::string& error) const {
    const bool not_a_database = (failure.rc & 0xFF) == SQLITE_NOTADB;
    std::string message =
        failure.message.empty() ? std::string(sqlite3_errstr(failure.rc)) : failure.message;
    if ((failure.rc & 0xFF) == SQLITE_BUSY) {
      message += " (another program has held it for longer than the " +
                 std::to_string(kBusyTimeoutMs / 1000) + " s tavrin waits)";
    }
    error = path_ + ": " +
            (not_a_database ? std::string("not an SQLite database")
                            : std::string(what) + ": " + message);
    return false;
  }

  sqlite3* db_;
  std::string path_;
  std::int64_t version_ = kStoreSchemaVersion;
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
                                             std::string& error, const std::string& name) {
  const std::string& shown = name.empty() ? path : name;
  const bool create = opening == StoreOpening::Create;
  const bool write = opening != StoreOpening::ReadOnly;
  sqlite3* db = nullptr;
  const int flags = (write ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READONLY) |
                    (create ? SQLITE_OPEN_CREATE : 0) | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW;
  ConfigureSqliteOnce();
  const int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    error = shown + ": cannot open the option store: " +
            (db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
    sqlite3_close_v2(db);
    return nullptr;
  }
  // A file SQLite may not write is opened for reading alone, without a word.
  if (write && sqlite3_db_readonly(db, "main") == 1) {
    error = shown + ": cannot write the option store: " + sqlite3_errstr(SQLITE_READONLY) +
            " (SQLite could open the file for reading only)";
    sqlite3_close_v2(db);
    return nullptr;
  }
  sqlite3_extended_result_codes(db, 1);
  sqlite3_busy_timeout(db, kBusyTimeoutMs);
  auto store = std::make_unique<SqliteStore>(db, shown);
  if (write && !store->UseWriteAheadLog(error)) return nullptr;
  if (!store->CheckSchema(write, create, error)) return nullptr;
  return store;
}

std::unique_ptr<OptionStore> OpenOptionStore(const std::string& place, StoreOpening opening,
                                             std::string& error) {
  if (IsPostgresUri(place)) return OpenPostgresStore(place, opening, error);
  std::string file;
  if (!CheckStoreFile(place, opening, file, error)) return nullptr;
  return OpenSqliteStore(file, opening, error,
                         file == place ? place : place + " (a link to " + file + ")");
}

}  // namespace tavrin
