// An SQLite option store as tavrin made it at schema version 1 (stored_at in whole seconds),
// for the tests of how this tavrin reads and brings up an older store.
#pragma once

#include <sqlite3.h>

#include <string>

namespace storetest {

// A version 1 store at `path` holding Ann Caller (12, C=2 D=1, stored 1700000000) and the
// callers `more_rows` inserts (SQL); false when SQLite would not make it.
inline bool MakeVersion1Store(const std::string& path, const std::string& more_rows = "") {
  sqlite3* db = nullptr;
  const std::string sql =
      "CREATE TABLE callers (number INTEGER NOT NULL, name TEXT NOT NULL,"
      " flags_c INTEGER NOT NULL CHECK (flags_c BETWEEN 0 AND 255),"
      " flags_d INTEGER NOT NULL CHECK (flags_d BETWEEN 0 AND 255),"
      " stored_at INTEGER NOT NULL,"
      " PRIMARY KEY (number, name)) WITHOUT ROWID;"
      "INSERT INTO callers VALUES (12, 'Ann Caller', 2, 1, 1700000000);" +
      more_rows + "PRAGMA application_id = 1415673458; PRAGMA user_version = 1;";
  const bool made = sqlite3_open(path.c_str(), &db) == SQLITE_OK &&
                    sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
  sqlite3_close(db);
  return made;
}

}  // namespace storetest
