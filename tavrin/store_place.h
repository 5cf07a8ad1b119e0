// Where the option store is, one rule for `tavrin run` and `tavrin options`, and what an SQLite
// store's file must be before SQLite is let at it.
//
// The place: --store, else the environment variable TAVRIN_STORE, else tavrin.sqlite beside
// the option file. The file: a regular file (or, for a store to be made, nothing yet), reached
// through symbolic links only as EXITINFO.BBS is (a link of the user's own or of the owner of
// the directory it is in), never made under /usr, and for a store to be written, writable by
// this user in a directory SQLite may make its journal files in. Each fault is told in one line
// in the sysop's words.
#pragma once

#include <string>
#include <string_view>

#include "tavrin/store.h"

namespace tavrin {

// The store's file name beside the option file.
inline constexpr std::string_view kStoreFileName = "tavrin.sqlite";
// The environment variable that names the store for every node where --store is not given.
inline constexpr std::string_view kStoreVariable = "TAVRIN_STORE";

// The store by the rule: `given` (--store; empty: not given), else TAVRIN_STORE, else
// kStoreFileName beside `option_file` (empty: none known). An SQLite place comes back as an
// absolute path in a directory named without links, so that the same file is always named the
// same (the journal keeps results by the store's name); a PostgreSQL URI as it is. `origin`,
// when given, names which of the three it came from ("--store", "TAVRIN_STORE", "beside the
// option file"), also when the place is refused. False with `error` when there is nothing to go
// by, or when the place is in libpq's keyword=value form (CheckStoreText).
bool FindStorePlace(std::string_view given, const std::string& option_file, std::string& place,
                    std::string& error, std::string* origin = nullptr);

// False with `error` when `place` is in libpq's keyword=value form ("host=db dbname=tavrin"),
// which would otherwise be taken as the name of an SQLite file and made where tavrin runs; a
// PostgreSQL store is given as a URI. The error names the first keyword only, never a value.
bool CheckStoreText(std::string_view place, std::string& error);

// What is at the SQLite store `path` checked for `opening`, before SQLite opens it: `file` the
// path to open, the end of any links at `path`. False with a one-line `error` that names the
// fault in the sysop's words: a link not to be followed, something other than a regular file,
// no store there yet (only tavrin run makes one, at its first call), a store to be made under
// /usr or in a directory that is missing or not writable, a store to be written that this user
// may not write or whose directory takes none of SQLite's journal files; and what the sysop can
// do about it.
bool CheckStoreFile(const std::string& path, StoreOpening opening, std::string& file,
                    std::string& error);

// What tavrin run would find at the store `place` (as FindStorePlace names it), looked at
// without opening, making or changing anything (tavrin check): true with `state`, one line that
// begins with the store's name and says what is there (a store this user may write, or none yet
// that the first call makes; a PostgreSQL server, which is not connected to); false with the
// `error` that tavrin run would stop with (CheckStoreFile's, or a URI it refuses), or a file
// that is no SQLite database.
bool LookAtStore(const std::string& place, std::string& state, std::string& error);

}  // namespace tavrin
