// The console of a door that has none of its own: headless, but listening on a UNIX socket in
// the run directory for the sysop's watcher (`tavrin watch`). While a watcher is attached it is
// the sysop's console, with the status line and the sysop's keys; when it detaches (or was never
// there) the door is headless again.
//
// Watching costs nothing while the door waits: the listening socket and the connections are
// more descriptors in the wait's poll set, and none of them is looked at again after a wait
// that found it quiet.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/console/console.h"
#include "platform/console/watch_protocol.h"
#include "platform/console/watch_socket.h"

namespace platform {

// What the door tells the watcher's list about itself beyond what the platform knows (the
// program, the BBS's node number from TAVRIN_NODE, the start time): filled in by the runtime
// each time a watcher asks, so it is always the runtime's current state.
struct DoorDescription {
  std::string caller;      // code page 437
  int port = 0;            // the caller's port (1 = COM1, DOOR_COM1); 0: a local call
  bool line_gone = false;  // the caller's line is no longer in use
  int minutes_left = -1;
  std::string charset;  // the caller's charset, as DOOR_CHARSET names it
};
using DoorDescriber = DoorDescription (*)();
void SetDoorDescriber(DoorDescriber describer);

// The console of a door with no terminal to use: a WatchedConsole when the door can listen,
// else a HeadlessConsole, and then one line on the error-line route says why it is unwatched.
std::unique_ptr<Console> OpenConsoleOfNoTerminal();

// The node number a door is told in TAVRIN_NODE (0-65535); none when unset or not a number.
std::optional<std::uint16_t> NodeFromEnvironment();

class WatchedConsole : public Console {
 public:
  // Listen in the run directory (MakeRunDir). Null when there is none, or when the socket's
  // path is taken by anything but a dead door's socket of this user: a path someone else put
  // there is neither followed nor removed, and the door then runs headless and unwatched.
  // `why` then says why.
  static std::unique_ptr<WatchedConsole> Listen(std::string* why = nullptr);
  ~WatchedConsole() override;
  WatchedConsole(const WatchedConsole&) = delete;
  WatchedConsole& operator=(const WatchedConsole&) = delete;

  bool Present() const override { return watcher_ != nullptr; }
  void Refresh(const TextScreen& screen) override;
  bool KeyPressed() override;
  std::uint8_t ReadKey() override;
  int InputFd() const override;
  // The listening socket and every connection: a wait that finds them all quiet needs no
  // second look at any of them (Clock::WaitFoundQuiet).
  std::size_t PollFds(std::span<int> fds) const override;
  // At once while a connection holds output its peer has not taken yet; else by the time the
  // first silent connection is to have said hello.
  std::optional<std::uint64_t> LookAgainWithinMs() const override;
  // Tell the watcher the door has ended, close every connection, remove the socket.
  void Restore() override;

  const std::string& SocketPath() const { return path_; }

 private:
  struct Peer {
    int fd = -1;
    PeerCredentials credentials;
    std::string in;
    std::string out;
    std::string who;  // "user (pid N) on /dev/pts/M"
    std::time_t since = 0;
    std::uint64_t accepted_ms = 0;  // MonotonicMs
    bool closing = false;           // close once `out` has gone
  };

  WatchedConsole(int listen_fd, std::string path, dev_t device, ino_t inode);

  void Service();  // accept, read, answer, write: never blocks
  void Accept();
  bool MakeRoom();         // for a new connection, when every slot is taken
  void DropSilentPeers();  // connections that have not said hello in time
  void ReadFrom(Peer& peer);
  void Answer(Peer& peer, const watch::Frame& frame);
  void Attach(Peer& peer);
  void TakeKeys(std::string_view payload);
  void Write(Peer& peer);
  void Drop(Peer& peer);
  void CloseFinished();
  watch::DoorInfo Info() const;

  int listen_fd_;
  const std::string path_;
  const dev_t device_;  // of the socket bound at path_, so only that one is ever removed
  const ino_t inode_;
  bool accept_failing_ = false;
  std::uint64_t last_accept_ms_ = 0;
  bool restored_ = false;
  const std::time_t started_;
  const std::optional<std::uint16_t> node_;

  std::vector<std::unique_ptr<Peer>> peers_;  // connected, the watcher among them
  Peer* watcher_ = nullptr;
  watch::ScreenSender sender_;
  KeyBytes keys_;
};

}  // namespace platform
