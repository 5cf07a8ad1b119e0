// Node directories whose tavrin is gone: a tavrin killed (or whose machine failed) before it
// stored what its door wrote back leaves its node directory, with the caller's record in it.
// Every tavrin run looks for them before it opens its store: a directory of this user whose
// owner (node_dir.h) no longer runs and in which no process runs any more (the door, which may
// outlive its tavrin for a moment) is taken over; a finished EXITINFO.BBS found there (one the
// door wrote back, whole) that changed the caller's flags is kept in the journal for its store
// (store_journal.h), which stores it by the journal's rule, and the directory is removed. An
// unfinished one (the door still at work when all ended, or never started) is removed. One line
// for the sysop for each.
#pragma once

#include <string>
#include <vector>

#include "tavrin/store_journal.h"

namespace tavrin {

// What became of one node directory that was found.
struct RecoveredNode {
  std::string path;
  bool kept = false;     // its result is in the journal now
  bool removed = false;  // false: left as it is (its result could not be kept; the line says)
};

// Look in NodeDir::Base() and take over every node directory whose tavrin is gone; the lines
// for the sysop to `say`.
std::vector<RecoveredNode> RecoverOrphanedNodes(const SysopLine& say = WriteSysopLine);

}  // namespace tavrin
