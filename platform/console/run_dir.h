// The run directory where a door without a console of its own listens for the sysop's watcher,
// and the rules that keep it private: the directory is the user's own with mode 0700, each
// door's socket in it is "<pid>.sock" with mode 0600, and a peer must be the same user or root.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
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
};

// Where the watcher looks for doors: the same candidates as MakeRunDir (TAVRIN_RUN_DIR alone
// when set) that exist. Root also looks in every user's /tmp/tavrin-<uid> and
// /run/user/<uid>/tavrin. A directory owned by someone else (root excepted) or open to others
// comes with its problem and is not to be used.
std::vector<RunDirCandidate> RunDirsToSearch();

// "<dir>/<pid>.sock".
std::string WatchSocketPath(std::string_view dir, pid_t pid);
// The process id in a socket name "<pid>.sock", or 0 for any other name.
pid_t WatchSocketPid(std::string_view name);

// The process at the other end of a connected UNIX socket, as the kernel reports it.
struct PeerCredentials {
  pid_t pid = 0;
  uid_t uid = 0;
};
std::optional<PeerCredentials> SocketPeer(int fd);
// May this peer watch and steer a door of this process's user: the same user, or root.
bool PeerMayWatch(const PeerCredentials& peer);

}  // namespace platform
