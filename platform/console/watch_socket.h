// The socket a door without a console of its own listens on for the sysop's watcher, as both
// ends use it: its name in the run directory ("<pid>.sock", mode 0600), its address, reaching
// it, telling a dead door's socket, whether a process holds the socket that listens there, who
// is at the other end and whether they may watch, and the text a peer sends made safe for a
// terminal.
#pragma once

#include <sys/types.h>
#include <sys/un.h>

#include <optional>
#include <string>
#include <string_view>

#include "platform/file_io.h"
#include "platform/user_name.h"  // UserName, for the peers and doors it names

namespace platform {

// "<dir>/<pid>.sock".
std::string WatchSocketPath(std::string_view dir, pid_t pid);
// The process id in a socket name "<pid>.sock", or 0 for any other name.
pid_t WatchSocketPid(std::string_view name);

// The address of the socket at `path`; nothing when the path is too long for one.
std::optional<sockaddr_un> WatchSocketAddress(const std::string& path);

// One try at connecting to the socket at `path`, non-blocking.
enum class Reach {
  Connected,  // `fd` holds the connection
  Refused,    // nobody listens there: its door has gone
  Full,       // its door has more connections waiting than it takes: try again
  Failed,     // no socket there, or another error
};
Reach ConnectWatchSocket(const std::string& path, OwnedFd& fd);

// Whether `path` is a socket (itself, not through a link) that user `owner` owns.
bool IsSocketOf(const std::string& path, uid_t owner);

// A socket of user `owner` at `path` that nobody listens on any more: a door that died without
// cleaning up (killed). Only such a socket is ever removed; anything else someone put in its
// place is left alone.
bool DeadWatchSocket(const std::string& path, uid_t owner);

// Whether process `pid` holds the socket that listens at `path`, told without connecting to it
// (the kernel's socket diagnostics and the process's descriptors). Unknown when it cannot be
// told: nobody listens there, the listener is in another network namespace, or the process's
// descriptors cannot be read (another user's, for anyone but root).
enum class Holder { Yes, No, Unknown };
Holder ListenerHolder(const std::string& path, pid_t pid);

// The process at the other end of a connected UNIX socket, as the kernel reports it.
struct PeerCredentials {
  pid_t pid = 0;
  uid_t uid = 0;
};
std::optional<PeerCredentials> SocketPeer(int fd);
// May this peer watch and steer a door of this process's user: the same user, or root.
bool PeerMayWatch(const PeerCredentials& peer);

// What a peer says (its terminal's name, a door's program, node, link or watcher) as it may be
// shown on a sysop's terminal: printable ASCII and UTF-8 characters as they are, every control
// (C0, DEL, C1) and every byte that is no UTF-8 as "?", so that no peer can put a control
// sequence on another's terminal.
std::string PrintableText(std::string_view text);

}  // namespace platform
