// The private node directory a door runs in under tavrin: CONFIG.RA, MODEM.RA and EXITINFO.BBS
// written there before the door starts, EXITINFO.BBS read back after it ends.
//
// The directory says which tavrin made it, so that the next tavrin run can tell one whose tavrin
// is gone (killed before it stored what the door wrote back, node_recovery.h): its name holds
// the process id and the start time of that tavrin (NodeDirOwner), and a record of the run in
// it (kRunRecordName) names the store, the caller and the flags the store gave.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/records.h"
#include "tavrin/store_journal.h"

namespace tavrin {

// The tavrin process a node directory is of: its process id and its start time (the kernel's
// clock ticks since boot, /proc/PID/stat), which tell it from a later process given the same id.
struct NodeDirOwner {
  pid_t pid = 0;
  std::uint64_t start = 0;
  bool operator==(const NodeDirOwner&) const = default;
};

// This process as a node directory's owner; none when /proc does not say.
std::optional<NodeDirOwner> ThisProcessAsOwner();
// The owner a node directory's name gives ("tavrin-node-PID-START-XXXXXX"); none for another
// name.
std::optional<NodeDirOwner> OwnerOfNodeDir(std::string_view name);
// Whether `owner` still runs: a process of its id is there, and (for an owner that started
// over an hour ago) started when the name says.
bool OwnerRuns(const NodeDirOwner& owner);

// The name of a node directory's record of its run.
inline constexpr std::string_view kRunRecordName = ".tavrin-run";

class NodeDir {
 public:
  // A new directory of mode 0700 in NodeDirBase(); null with `error` when it cannot be made.
  static std::unique_ptr<NodeDir> Create(std::string& error);
  // The longest TMPDIR that node directories are made in: a node directory's path
  // ("/tavrin-node-" and a pid of up to 7 digits, a start time of up to 11, "-XXXXXX" after
  // it) must fit the 60 characters of a door's system path.
  static constexpr std::size_t kLongestBase = 60 - 39;
  // Where node directories are made: TMPDIR (an absolute path of at most kLongestBase
  // characters), else /tmp.
  static std::string Base();
  // Removes the directory and everything in it, the record of the run first, unless Keep().
  ~NodeDir();
  NodeDir(const NodeDir&) = delete;
  NodeDir& operator=(const NodeDir&) = delete;

  const std::string& path() const { return path_; }

  // CONFIG.RA, MODEM.RA (port 1) and EXITINFO.BBS; false with `error` on a write failure.
  bool WriteFiles(const door::RaConfigRecord& config, const door::ExitInfoRecord& info,
                  std::string& error);
  // A further file `name` of the node directory, made new with `bytes`; false with `error`.
  bool WriteFile(const std::string& name, std::string_view bytes, std::string& error) const;
  // A symbolic link `name` in the node directory to `target`; false with `error`.
  bool Link(const std::string& name, const std::string& target, std::string& error) const;
  // The record of the run, after WriteFiles: `run` (its store, caller, and the flags the store
  // gave as change.before), and which EXITINFO.BBS tavrin wrote, so that a later run can tell
  // whether the door wrote its own. Written in place, before the door starts: a record cut
  // short (tavrin gone while writing it) lacks the end of its last line and reads as none,
  // which it is, since no door ran. False with `error`.
  bool WriteRunRecord(const KeptResult& run, std::string& error);
  // The record the door wrote back: true only when EXITINFO.BBS was replaced by the door (a
  // new file, not the one written here) and holds one complete record.
  bool ReadWrittenBack(door::ExitInfoRecord& info) const;
  // Leave the directory as it is when this goes: its result could be neither stored nor kept,
  // and the next run finds it here.
  void Keep() { keep_ = true; }

 private:
  explicit NodeDir(std::string path) : path_(std::move(path)) {}

  std::string path_;
  dev_t exitinfo_device_ = 0;
  ino_t exitinfo_inode_ = 0;
  bool keep_ = false;
};

// A node directory's record of its run, as WriteRunRecord wrote it, and what the door left.
struct NodeRun {
  KeptResult run;             // the store, the caller, and the flags the store gave (change.before)
  bool written_back = false;  // the door replaced EXITINFO.BBS with a complete record
  door::ExitInfoRecord record;  // that record
  StoreTime written_at = 0;     // when it was written (the file's time)
};

// What is in the node directory `path` of a run whose tavrin is gone; false when it holds no
// record of its run that can be read (a tavrin killed before it wrote one).
bool ReadNodeRun(const std::string& path, NodeRun& node);

}  // namespace tavrin
