// The run directory where a door without a console of its own listens for the sysop's watcher,
// and the rules that keep it private: the directory is the user's own with mode 0700 (the
// socket in it, and who may connect, are watch_socket.h's).
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace platform {

// The door's run directory, made when missing: TAVRIN_RUN_DIR when set, else /run/tavrin when
// it can be made and used, else $XDG_RUNTIME_DIR/tavrin, else /tmp/tavrin-<uid>. A directory is
// used only when it is a real directory (never a symbolic link) of this user with no access for
// anyone else. Nothing when none will do; `why` then says why the last candidate failed.
std::optional<std::string> MakeRunDir(std::string* why = nullptr);

// A run directory a watcher looks in, or why it cannot.
struct RunDirCandidate {
  std::string path;
  std::string problem;  // empty: usable
  // The directory's owner when it is another user's, which is its problem (a watcher other
  // than root): the doors of that user listen there.
  std::optional<uid_t> other_owner;
};

// Where the watcher looks for doors: the same candidates as MakeRunDir (TAVRIN_RUN_DIR alone
// when set) that exist. Root also looks in every user's /tmp/tavrin-<uid> and
// /run/user/<uid>/tavrin. A directory owned by someone else (root excepted) or open to others
// comes with its problem and is not to be used.
std::vector<RunDirCandidate> RunDirsToSearch();

}  // namespace platform
