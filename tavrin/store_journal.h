// Results kept on this machine when their store could not take them: the server away at the
// door's end, an SQLite store locked past its busy time or on a full disk, or a tavrin killed
// before it stored what its door wrote back (node_recovery.h). The next tavrin run that reaches
// the store stores them, before it reads its own caller, oldest first; a kept result goes in
// only over a record stored before it, whole or not at all, so that it never undoes anything
// stored for the caller since.
//
// The journal is a directory of the BBS's user: TAVRIN_STATE_DIR, else $XDG_STATE_HOME/tavrin,
// else ~/.local/state/tavrin (the home directory from the user database when HOME is unset).
// That is the XDG base directories' place for state a program keeps between its runs, and it is
// on this machine, where the result is (not beside a store on a server that is away, and not in
// a temporary directory a reboot empties), and the user's own, so that no other user can plant
// a result there or read one. It is made with mode 0700 when missing, and used only when it is a
// real directory of the user that nobody else may enter. Each result is a file of its own,
// written under a temporary name, flushed and renamed: there whole or not at all, and any number
// of nodes write and store at once without meeting (a node storing a file holds a lock on it,
// and another passes it by).
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "tavrin/store.h"

namespace tavrin {

// Where the lines for the sysop go: platform::WriteErrorLine, and tavrin run's log too.
using SysopLine = std::function<void(std::string_view line)>;
void WriteSysopLine(std::string_view line);  // platform::WriteErrorLine

// The environment variable that puts the journal elsewhere.
inline constexpr std::string_view kStateDirVariable = "TAVRIN_STATE_DIR";

// One result, kept for `store` (the store's place as FindStorePlace names it).
struct KeptResult {
  std::string store;
  CallerKey key;
  FlagChange change;
};

// The journal's directory by the rule above (not made here); empty with `error` when there is
// no home directory to put it in.
std::string JournalDirectory(std::string& error);

// Keep `result` in the journal, the directory made when missing; the file it is in. False with
// `error` (naming the directory or file and the reason) when it cannot be kept.
bool KeepResult(const KeptResult& result, std::string& file, std::string& error);

// Store a run's result in `store` (Put), or keep it in the journal when the store cannot take
// it, saying so in one line for the sysop: Stored, Kept, or Failed when it could be neither
// stored nor kept (the line gives the store's and the journal's reasons, and names `left_in`,
// the node directory the caller leaves for the next run to find the result in).
StoreOutcome StoreOrKeep(OptionStore& store, const KeptResult& result, const std::string& left_in,
                         const SysopLine& say = WriteSysopLine);

// How a kept result fared when its store was reached.
enum class KeptOutcome {
  Stored,   // the store took it
  Dropped,  // the store has a result of the caller from the same time or later: left out whole
  Failed,   // the store could not take it now: kept for a later run
};

// Store the results kept for `place` into `store`, oldest first: every one of `caller` (the
// run's own, whose last edit they are), and of other callers the oldest 32 (the run's caller
// waits meanwhile; later runs store the rest). Each stored or dropped is removed, with one line
// for the sysop (`say`). After a failure the rest wait for a later run too. What was done, in
// order.
struct KeptReport {
  KeptResult result;
  KeptOutcome outcome;
  std::string error;  // Failed: why
};
std::vector<KeptReport> StoreKeptResults(const std::string& place, OptionStore& store,
                                         const CallerKey& caller,
                                         const SysopLine& say = WriteSysopLine);

// The file's text for `result`, and a result from such text (false for text that is not one),
// for the journal and for a node directory's record of its run (node_dir.h).
std::string KeptResultText(const KeptResult& result);
bool ParseKeptResult(std::string_view text, KeptResult& result);

// How a line for the sysop names a result: "Ann Caller (12)'s result of 2024-05-01T12:34:56Z".
std::string DescribeResult(const KeptResult& result);

}  // namespace tavrin
