// Where the callers' options live between door runs: flag sets C and D per caller, keyed by the
// user's record number and name together. The rest of the tool only talks to this interface;
// sqlite_store.cpp is the one place that knows SQL.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tavrin {

// A caller as the store knows them. A new caller who is given a deleted caller's record number
// has another name, so they do not inherit the options.
struct CallerKey {
  std::optional<std::int64_t> number;  // none when the drop file gives no record number
  std::string name;                    // UTF-8
};

struct StoredFlags {
  std::uint8_t flags_c = 0;
  std::uint8_t flags_d = 0;
};

struct StoredCaller {
  CallerKey key;
  StoredFlags flags;
};

class OptionStore {
 public:
  virtual ~OptionStore() = default;
  // The caller's flags; false with `error` when the store cannot be read. `found` tells
  // whether the caller is in it (flags 0 and 0 otherwise).
  virtual bool Get(const CallerKey& key, StoredFlags& flags, bool& found, std::string& error) = 0;
  // Store the caller's flags in one transaction.
  virtual bool Put(const CallerKey& key, const StoredFlags& flags, std::string& error) = 0;
  // Every caller, by number then name.
  virtual bool List(std::vector<StoredCaller>& callers, std::string& error) = 0;
  // Remove one caller; `removed` tells whether they were there.
  virtual bool Forget(const CallerKey& key, bool& removed, std::string& error) = 0;
};

enum class StoreOpening {
  kCreate,    // made with its schema when the file does not exist yet
  kExisting,  // the file must exist already
};

// The SQLite store in `path`. Null with a one-line `error` naming the file when it cannot be
// opened, is not an SQLite database, or is not an option store of this schema version.
std::unique_ptr<OptionStore> OpenOptionStore(const std::string& path, StoreOpening opening,
                                             std::string& error);

// The schema version this tool reads and writes.
inline constexpr int kStoreSchemaVersion = 1;

}  // namespace tavrin
