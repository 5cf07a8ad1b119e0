#include "tavrin/node_recovery.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>

#include "tavrin/node_dir.h"

namespace tavrin {
namespace {

// The working directories of every process this user may look at: a door runs in its node
// directory, and so do the programs it starts.
std::set<std::string> WorkingDirectories() {
  std::set<std::string> directories;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return directories;
  while (const dirent* entry = readdir(proc)) {
    if (entry->d_name[0] < '1' || entry->d_name[0] > '9') continue;
    char target[PATH_MAX];
    const std::string link = std::string("/proc/") + entry->d_name + "/cwd";
    const ssize_t n = readlink(link.c_str(), target, sizeof target);
    if (n > 0 && static_cast<std::size_t>(n) < sizeof target) directories.emplace(target, n);
  }
  closedir(proc);
  return directories;
}

// Node directories of this user in `base` whose owner no longer runs.
std::vector<std::string> OwnerlessNodeDirs(const std::string& base) {
  std::vector<std::string> found;
  DIR* dir = opendir(base.c_str());
  if (dir == nullptr) return found;
  while (const dirent* entry = readdir(dir)) {
    const std::optional<NodeDirOwner> owner = OwnerOfNodeDir(entry->d_name);
    if (!owner || owner->pid == getpid() || OwnerRuns(*owner)) continue;
    const std::string path = base + "/" + entry->d_name;
    struct stat st {};
    if (lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid()) {
      found.push_back(path);
    }
  }
  closedir(dir);
  return found;
}

// Take `path` over as this process's own: renamed to carry this process as its owner, so that
// no other run takes it at the same time (the rename is atomic; the loser's fails). The new
// path, or none.
std::optional<std::string> TakeOver(const std::string& path) {
  const std::optional<NodeDirOwner> me = ThisProcessAsOwner();
  const std::string name = std::filesystem::path(path).filename().string();
  const std::size_t unique = name.rfind('-');
  if (!me || unique == std::string::npos) return std::nullopt;
  const std::string taken = std::filesystem::path(path).parent_path().string() + "/tavrin-node-" +
                            std::to_string(me->pid) + "-" + std::to_string(me->start) +
                            name.substr(unique);
  if (rename(path.c_str(), taken.c_str()) != 0) return std::nullopt;
  return taken;
}

void Remove(const std::string& path) {
  std::error_code ignored;
  std::filesystem::remove_all(path, ignored);
}

}  // namespace

std::vector<RecoveredNode> RecoverOrphanedNodes(const SysopLine& say) {
  std::vector<RecoveredNode> recovered;
  const std::vector<std::string> ownerless = OwnerlessNodeDirs(NodeDir::Base());
  if (ownerless.empty()) return recovered;
  const std::set<std::string> in_use = WorkingDirectories();
  for (const std::string& found : ownerless) {
    std::error_code ec;
    const std::string real = std::filesystem::canonical(found, ec).string();
    if (ec || in_use.count(real) != 0) continue;
    const std::optional<std::string> path = TakeOver(found);
    if (!path) continue;
    RecoveredNode node{found};
    NodeRun run;
    const bool recorded = ReadNodeRun(*path, run);
    const StoredFlags after{run.record.Get(door::UserRecord::FlagsC),
                            run.record.Get(door::UserRecord::FlagsD)};
    const bool changed = recorded && run.written_back && after != run.run.change.before;
    std::string what = found + ": a node directory whose tavrin is gone";
    if (changed) {
      KeptResult result = run.run;
      result.change.after = after;
      result.change.at = run.written_at;
      std::string file, error;
      if (!KeepResult(result, file, error)) {
        // Left for a later run, under the name it had, so that its owner still tells.
        rename(path->c_str(), found.c_str());
        say(what + " holds " + DescribeResult(result) + ", which cannot be kept: " + error +
            "; left for the next run");
        recovered.push_back(node);
        continue;
      }
      node.kept = true;
      what +=
          "; " + DescribeResult(result) + " is kept in " + file + " for " + StoreName(result.store);
    } else if (recorded && run.written_back) {
      what += "; the door changed no option of " + run.run.key.name;
    } else {
      what += "; its door wrote nothing back";
    }
    Remove(*path);
    node.removed = true;
    say(what + "; removed");
    recovered.push_back(node);
  }
  return recovered;
}

}  // namespace tavrin
