// The console of a door that has none of its own: headless, but listening on a UNIX socket in
// the run directory for the sysop's watcher (`tavrin watch`). While a watcher is attached it is
// the sysop's console, with the status line and the sysop's keys; when it detaches (or was never
// there) the door is headless again.
//
// Nobody watching costs nothing while the door waits: the listening socket is one more
// descriptor in the wait's poll set, and a look at it is one poll of it per pass.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "platform/console/console.h"
#include "platform/console/watch_protocol.h"
#include "platform/console/watch_socket.h"

namespace platform {

// What the door tells the watcher's list about itself beyond what the platform knows (the
// program, the node directory, the start time): filled in by the runtime.
struct DoorDescription {
  std::string caller;  // code page 437
  std::string link;
  int minutes_left = -1;
};
using DoorDescriber = DoorDescription (*)();
void SetDoorDescriber(DoorDescriber describer);

// The console of a door with no terminal to use: a WatchedConsole when the door can listen,
// else a HeadlessConsole.
std::unique_ptr<Console> OpenConsoleOfNoTerminal();

class WatchedConsole : public Console {
 public:
  // Listen in the run directory (MakeRunDir). Null when there is none, or when the socket's
  // path is taken by anything but a dead door's socket of this user: a path someone else put
  // there is neither followed nor removed, and the door then runs headless and unwatched.
  static std::unique_ptr<WatchedConsole> Listen();
  ~WatchedConsole() override;
  WatchedConsole(const WatchedConsole&) = delete;
  WatchedConsole& operator=(const WatchedConsole&) = delete;

  bool Present() const override { return watcher_ != nullptr; }
  void Refresh(const TextScreen& screen) override;
  bool KeyPressed() override;
  std::uint8_t ReadKey() override;
  int InputFd() const override;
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
    bool closing = false;  // close once `out` has gone
  };

  WatchedConsole(int listen_fd, std::string path, dev_t device, ino_t inode);

  void Service();  // accept, read, answer, write: never blocks
  void Accept();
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

  std::vector<std::unique_ptr<Peer>> peers_;  // connected, the watcher among them
  Peer* watcher_ = nullptr;
  watch::ScreenSender sender_;
  KeyBytes keys_;
};

}  // namespace platform
