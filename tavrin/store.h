// Where the callers' options live between door runs: flag sets C and D per caller, keyed by the
// user's record number and name together, with the time each caller was stored. The rest of
// the tool only talks to this interface; store_sqlite.cpp and store_postgres.cpp are the places
// that know SQL.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin {

// A caller as the store knows them. A new caller who is given a deleted caller's record number
// has another name, so they do not inherit the options.
struct CallerKey {
  std::optional<std::int64_t> number;  // none when the drop file gives no record number
  std::string name;                    // UTF-8
};

// The key a caller is stored under: their record number, and their name converted and cut
// exactly as the doors see it in EXITINFO.BBS (code page 437 `name`, cut to the record's 35
// characters), as UTF-8. tavrin run keys its caller so, and tavrin options finds a caller by
// the name as the drop file has it through the same conversion.
struct CallerKey;
CallerKey StoreKey(std::optional<std::int64_t> number, std::string_view cp437_name);

// Whether two stored names are the same but for case, as DOS compares names in code page 437
// (a-z, and the accented letters that have a capital form there, such as é and É).
bool SameNameIgnoringCase(std::string_view a, std::string_view b);

struct StoredFlags {
  std::uint8_t flags_c = 0;
  std::uint8_t flags_d = 0;
  bool operator==(const StoredFlags&) const = default;
};

// A moment as the store keeps it: microseconds since 1970-01-01 00:00 UTC. Fine enough to order
// the results of runs that end in the same second.
using StoreTime = std::int64_t;

inline StoreTime StoreClockNow() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// A stored time in UTC as ISO 8601 shows it: "2024-05-01T12:34:56Z", or to the microsecond
// "2024-05-01T12:34:56.123456Z".
std::string StoreTimeText(StoreTime time, bool microseconds);

struct StoredCaller {
  CallerKey key;
  StoredFlags flags;
  StoreTime stored_at = 0;  // when the newest result in the record was stored
};

// What one run did to a caller's options: the flags it started from, as the store gave them,
// the flags the door wrote back, and when.
struct FlagChange {
  StoredFlags before;
  StoredFlags after;
  StoreTime at = 0;
  bool Changed() const { return before != after; }
};

// Told of each caller a listing finds, in order, as it is read; false stops the listing (the
// reader has nowhere to put more), which is then no error of the store's.
using CallerVisitor = std::function<bool(const StoredCaller& caller)>;

// What became of a door's result in the option store at the end of its run.
enum class StoreOutcome {
  None,    // nothing to store: the door wrote nothing back
  Stored,  // the store took it (a result that changed nothing included)
  Kept,    // the store could not take it, and it is kept for a later run (store_journal.h)
  Failed,  // neither stored nor kept (tavrin then ends with 1)
};

// How a Merge went: callers written (new here, or newer than the record here), and callers
// left as they were (the record here stored at the same time or later).
struct MergeCount {
  int copied = 0;
  int kept = 0;
};

class OptionStore {
 public:
  virtual ~OptionStore() = default;
  // The caller's flags; false with `error` when the store cannot be read. `found` tells
  // whether the caller is in it (flags 0 and 0 otherwise).
  virtual bool Get(const CallerKey& key, StoredFlags& flags, bool& found, std::string& error) = 0;
  // Store what one run changed, in one transaction that reads the stored flags and writes them
  // back: each bit the run flipped (before XOR after) takes the value the run left it with, and
  // every other bit keeps what is stored now, so that another node's change to the same caller
  // in the meantime is not undone. stored_at becomes the later of its time and the change's.
  // A change that flipped nothing stores nothing (the store is not even reached).
  virtual bool Put(const CallerKey& key, const FlagChange& change, std::string& error) = 0;
  // A result kept from an earlier run that could not store it (store_journal.h): stored as Put
  // stores it, but only when the caller is not in the store or was stored before change.at;
  // else nothing is changed. `applied` tells which. Never part of a newer result: whole or not
  // at all.
  virtual bool PutIfNewer(const CallerKey& key, const FlagChange& change, bool& applied,
                          std::string& error) = 0;
  // Every caller, by number then name (names in the order of their UTF-8 bytes), each given to
  // `visit` as it is read: nothing is gathered, so memory stays the same for any store.
  virtual bool List(const CallerVisitor& visit, std::string& error) = 0;
  // The callers stored under one record number (none: those without one), by name.
  virtual bool ListNumber(std::optional<std::int64_t> number, const CallerVisitor& visit,
                          std::string& error) = 0;
  // Remove one caller; `removed` tells whether they were there.
  virtual bool Forget(const CallerKey& key, bool& removed, std::string& error) = 0;
  // Take whole records from another store, in one transaction: a caller not here is added, a
  // caller stored here earlier than the given record is replaced by it, and a caller stored here
  // at the same time or later is kept as it is.
  virtual bool Merge(const std::vector<StoredCaller>& callers, MergeCount& count,
                     std::string& error) = 0;
  // Nothing will be asked for a while (a door is running): let go of what is held only for the
  // next call, such as a server connection, which the next call then makes again.
  virtual void Idle() {}
};

// Every caller of `store` gathered in `callers`, for one who needs them all at once (a copy,
// whose target takes them in one transaction).
inline bool ListAll(OptionStore& store, std::vector<StoredCaller>& callers, std::string& error) {
  callers.clear();
  return store.List(
      [&](const StoredCaller& caller) {
        callers.push_back(caller);
        return true;
      },
      error);
}

enum class StoreOpening {
  // To be written (tavrin run, the store copied to): made with its schema when there is none
  // yet, and proven writable before anything else is done.
  Create,
  // To be written, and it must exist already (a caller forgotten).
  Existing,
  // Only read (listed, one caller looked up, the store copied from): it must exist, and it is
  // opened for reading alone, so nothing of it changes (not even the schema of an older store,
  // which is read as it is) and a user who may only read it can.
  ReadOnly,
};

// Whether `place` names a PostgreSQL store: a libpq connection URI, postgresql://... or
// postgres://...; any other place is the path of an SQLite file.
bool IsPostgresUri(std::string_view place);

// How messages name the store at `place`: the path, or the URI with any password in it
// replaced by "***".
std::string StoreName(std::string_view place);

// The store at `place`, PostgreSQL or SQLite. Null with a one-line `error` naming the store
// (StoreName) when it cannot be reached or opened, is not an option store, is not of this
// schema version, or (but ReadOnly) cannot be written. An SQLite file is checked first as
// store_place.h says (CheckStoreFile), and opened where its links lead.
std::unique_ptr<OptionStore> OpenOptionStore(const std::string& place, StoreOpening opening,
                                             std::string& error);

// The SQLite store in the file `path`, as it is (no check of the file's kind or links); a store
// of schema version 1 is brought to this version when it is opened to be written, and read as
// it is otherwise.
// Messages name it `name` (empty: `path`).
std::unique_ptr<OptionStore> OpenSqliteStore(const std::string& path, StoreOpening opening,
                                             std::string& error, const std::string& name = "");

// The PostgreSQL store that the connection URI `uri` reaches (store_postgres.cpp).
std::unique_ptr<OptionStore> OpenPostgresStore(const std::string& uri, StoreOpening opening,
                                               std::string& error);

// Whether OpenPostgresStore would try `uri` at all, without connecting: libpq can be loaded,
// takes the URI, and the URI holds no password. False with the error OpenPostgresStore gives.
bool CheckPostgresUri(const std::string& uri, std::string& error);

// The schema version this tool reads and writes.
inline constexpr int kStoreSchemaVersion = 2;

}  // namespace tavrin
