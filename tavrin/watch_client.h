// The watcher's end of a door's watch socket (platform/console/watch_socket.h): finding the
// doors' sockets, telling which are live doors, connecting and saying hello, asking every door
// what it is at once, reading the door's frames, and the attached session that mirrors the
// door's screen on this terminal and sends the sysop's keys back.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/console/terminal_console.h"
#include "platform/console/watch_protocol.h"
#include "platform/file_io.h"

namespace tavrin {

// How long a door has to answer, for the whole list (every door asked at once) and for an
// attach: a door answers from its next wait, within a timer tick (55 ms) or a send's wait for
// room; this leaves room for a loaded machine and bounds `tavrin watch` however many sockets
// there are and whatever they do.
inline constexpr int kAnswerBoundMs = 3000;

// A door's socket in a run directory.
struct DoorSocket {
  pid_t pid = 0;
  std::string path;
};

// The doors' sockets in the run directories, by process id and path. A directory that cannot
// be used adds a line to `problems` ("PATH: why; not looked in").
std::vector<DoorSocket> FindDoorSockets(std::vector<std::string>* problems);

// One connection to a door; closed when the client goes.
class WatchClient {
 public:
  enum class Reach {
    Connected,
    Dead,    // nobody listens and the door's process is gone: its socket has been removed
    Full,    // the door takes no more connections now (its backlog is full): try again
    NoDoor,  // no live door's: a socket that is not its directory's owner's, of a process of
             // another user, or one that another process listens on
  };
  // One try at connecting to `door`, without waiting: only to a socket owned by the owner of
  // its directory whose process is that user's and holds the listening socket (as far as can
  // be told before connecting), and whose listener then is that process (SO_PEERCRED).
  Reach TryConnect(const DoorSocket& door);
  // The same, trying again while the door is Full, until `deadline_ms` (MonotonicMs).
  Reach Connect(const DoorSocket& door, std::uint64_t deadline_ms);
  // The door's user, from its listener's credentials (after Connected).
  uid_t door_user() const { return door_user_; }

  // Say hello: what this watcher wants, and the terminal it watches on.
  bool SendHello(platform::watch::Mode mode, std::string_view terminal);
  // The next frame from the door, waiting until `deadline_ms`; nothing at the end (Ended()) or
  // at the deadline.
  std::optional<platform::watch::Frame> AwaitFrame(std::uint64_t deadline_ms);
  // The door closed the connection.
  bool Ended() const { return ended_; }

  // For a poll over many doors: the connection, and what has come on it without waiting.
  int fd() const { return fd_.get(); }
  std::optional<platform::watch::Frame> TakeAvailableFrame();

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
  uid_t door_user_ = 0;
  bool ended_ = false;
  std::string in_;  // what the door sent that is not a whole frame yet
};

// What asking a door gave.
struct DoorAnswer {
  enum class State {
    Answered,      // `info` is what it said
    Busy,          // a live door that did not answer in time (all its connections taken)
    OtherVersion,  // a door of another release: `version` is the one it speaks
  };
  DoorSocket socket;
  State state = State::Answered;
  uid_t user = 0;  // the door's user
  platform::watch::DoorInfo info;
  int version = 0;
};

// Ask every live door of `sockets` what it is, all at once, within kAnswerBoundMs overall; in
// the order of `sockets`. A socket that is no live door's is left out (a dead door's removed),
// and so is a door that ends meanwhile.
std::vector<DoorAnswer> AskEveryDoor(const std::vector<DoorSocket>& sockets);

}  // namespace tavrin
