// The watcher's end of a door's watch socket (platform/console/watch_socket.h): finding the
// doors' sockets, connecting and saying hello, reading the door's frames, and the attached
// session that mirrors the door's screen on this terminal and sends the sysop's keys back.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/console/terminal_console.h"
#include "platform/console/watch_protocol.h"
#include "platform/file_io.h"

namespace tavrin {

// A door's socket in a run directory.
struct DoorSocket {
  pid_t pid = 0;
  std::string path;
};

// The doors' sockets in the run directories, by process id. A directory that cannot be used
// adds a line to `problems` ("PATH: why; not looked in").
std::vector<DoorSocket> FindDoorSockets(std::vector<std::string>* problems);

// One connection to a door; closed when the client goes.
class WatchClient {
 public:
  enum class Reach {
    Connected,
    Dead,      // nobody listens and the door's process is gone: its socket has been removed
    NoAnswer,  // anything else: a socket that is not its directory's owner's, or one that
               // another process listens on, included
  };
  // Connect to `door`: only to a socket owned by the owner of its directory, whose listener is
  // that door's process of that user (SO_PEERCRED), trying again for a while when the door has
  // more connections waiting than it takes.
  Reach Connect(const DoorSocket& door);

  // Say hello: what this watcher wants, and the terminal it watches on.
  bool SendHello(platform::watch::Mode mode, std::string_view terminal);
  // The next frame from the door, waiting up to `timeout_ms`; nothing at the end or time-out.
  std::optional<platform::watch::Frame> AwaitFrame(int timeout_ms);

  // How an attached session ended.
  enum class Ending { Detached, DoorEnded, Taken, TerminalGone };
  // The attached session: the door's screen (already drawn into platform::Screen() from its
  // first frame) mirrored on `console`, the keys typed there sent to the door, until Ctrl-]
  // detaches, the door ends or someone takes it over (`taken_by` says who).
  Ending Mirror(platform::TerminalConsole& console, std::string& taken_by);

  // Close the connection now (the door sees its watcher go).
  void Close() { fd_.Reset(); }

 private:
  bool ReadAvailable();
  std::optional<Ending> TakeFrames(std::string& taken_by);

  platform::OwnedFd fd_;
  std::string in_;  // what the door sent that is not a whole frame yet
};

}  // namespace tavrin
