#include "tavrin/watch_client.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "platform/console/run_dir.h"
#include "platform/console/watch_socket.h"
#include "platform/process/signals.h"
#include "platform/text_screen.h"

namespace tavrin {
namespace {

namespace watch = platform::watch;

constexpr std::uint8_t kDetachKey = 0x1D;  // Ctrl-]
constexpr int kConnectTries = 40;          // 50 ms apart, while the door's backlog is full
constexpr int kIdlePollMs = 250;           // the terminal's size is looked at this often
constexpr int kHeldPollMs = 60;            // a lone ESC is settled after 50 ms

// The owner of the directory `path` is in.
std::optional<uid_t> DirectoryOwner(const std::string& path) {
  struct stat dir {};
  if (lstat(path.substr(0, path.rfind('/')).c_str(), &dir) != 0) return std::nullopt;
  return dir.st_uid;
}

bool ProcessGone(pid_t pid) {
  return kill(pid, 0) != 0 && errno == ESRCH;
}

// The user a running process belongs to.
std::optional<uid_t> ProcessOwner(pid_t pid) {
  struct stat st {};
  if (stat(("/proc/" + std::to_string(pid)).c_str(), &st) != 0) return std::nullopt;
  return st.st_uid;
}

// The connection is to `door` itself: the process that listens is the one the socket is named
// after, of that process's user, who owns the socket. A socket someone else listens on under a
// door's name never hears a word of the sysop's.
bool PeerIsTheDoor(int fd, const DoorSocket& door, uid_t owner) {
  const std::optional<platform::PeerCredentials> peer = platform::SocketPeer(fd);
  return peer && peer->pid == door.pid && peer->uid == owner && ProcessOwner(door.pid) == owner;
}

}  // namespace

std::vector<DoorSocket> FindDoorSockets(std::vector<std::string>* problems) {
  std::vector<DoorSocket> found;
  for (const platform::RunDirCandidate& dir : platform::RunDirsToSearch()) {
    if (!dir.problem.empty()) {
      if (problems) problems->push_back(dir.path + ": " + dir.problem + "; not looked in");
      continue;
    }
    DIR* listing = opendir(dir.path.c_str());
    if (!listing) continue;
    while (dirent* entry = readdir(listing)) {
      const pid_t pid = platform::WatchSocketPid(entry->d_name);
      if (pid > 0) found.push_back({pid, dir.path + "/" + entry->d_name});
    }
    closedir(listing);
  }
  std::sort(found.begin(), found.end(),
            [](const DoorSocket& a, const DoorSocket& b) { return a.pid < b.pid; });
  return found;
}

WatchClient::Reach WatchClient::Connect(const DoorSocket& door) {
  // Only a socket of its directory's owner is ever used or removed: anything else someone put
  // there is left alone.
  const std::optional<uid_t> owner = DirectoryOwner(door.path);
  if (!owner || !platform::IsSocketOf(door.path, *owner)) return Reach::NoAnswer;
  for (int attempt = 0; attempt < kConnectTries; ++attempt) {
    switch (platform::ConnectWatchSocket(door.path, fd_)) {
      case platform::Reach::Connected:
        if (!PeerIsTheDoor(fd_.get(), door, *owner)) {
          fd_.Reset();
          return Reach::NoAnswer;
        }
        fcntl(fd_.get(), F_SETFL, fcntl(fd_.get(), F_GETFL) & ~O_NONBLOCK);
        return Reach::Connected;
      case platform::Reach::Refused:
        // A door that died without cleaning up (killed).
        if (!ProcessGone(door.pid)) return Reach::NoAnswer;
        if (platform::DeadWatchSocket(door.path, *owner)) unlink(door.path.c_str());
        return Reach::Dead;
      case platform::Reach::Full:
        usleep(50'000);
        break;
      case platform::Reach::Failed:
        return Reach::NoAnswer;
    }
  }
  return Reach::NoAnswer;
}

bool WatchClient::SendHello(watch::Mode mode, std::string_view terminal) {
  std::string frame;
  watch::AppendFrame(frame, watch::Message::Hello,
                     watch::EncodeHello({watch::kVersion, mode, std::string(terminal)}));
  return platform::WriteAll(fd_.get(), frame);
}

// What the door has sent, into in_ without waiting. False at the end of the connection.
bool WatchClient::ReadAvailable() {
  char buffer[16384];
  while (true) {
    const ssize_t n = recv(fd_.get(), buffer, sizeof buffer, MSG_DONTWAIT);
    if (n > 0) {
      in_.append(buffer, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
  }
}

std::optional<watch::Frame> WatchClient::AwaitFrame(int timeout_ms) {
  while (true) {
    if (std::optional<watch::Frame> frame = watch::TakeFrame(in_)) return frame;
    pollfd p{fd_.get(), POLLIN, 0};
    if (poll(&p, 1, timeout_ms) <= 0) return std::nullopt;
    // At the end, whatever whole frame came before it still counts.
    if (!ReadAvailable()) return watch::TakeFrame(in_);
  }
}

// The door's frames that have come, each screen drawn into the text screen; the ending when
// one of them ends the session (the door's goodbye, or someone else taking the door over).
std::optional<WatchClient::Ending> WatchClient::TakeFrames(std::string& taken_by) {
  while (std::optional<watch::Frame> frame = watch::TakeFrame(in_)) {
    switch (frame->type) {
      case watch::Message::Screen:
        watch::ApplyScreen(frame->payload, platform::Screen());
        break;
      case watch::Message::Taken:
        taken_by = watch::DecodeTaken(frame->payload);
        return Ending::Taken;
      case watch::Message::Ended:
        return Ending::DoorEnded;
      default:
        break;
    }
  }
  return std::nullopt;
}

WatchClient::Ending WatchClient::Mirror(platform::TerminalConsole& console, std::string& taken_by) {
  platform::TextScreen& screen = platform::Screen();
  bool held = false;
  while (true) {
    // The door's frames first, so what is drawn is the newest.
    if (const std::optional<Ending> ending = TakeFrames(taken_by)) {
      if (*ending == Ending::DoorEnded) console.Refresh(screen);
      return *ending;
    }
    console.Refresh(screen);

    platform::DispatchPendingSignals();
    if (platform::HangupSignalled() || !console.Present()) return Ending::TerminalGone;
    pollfd polled[3] = {{console.InputFd(), POLLIN, 0},
                        {fd_.get(), POLLIN, 0},
                        {platform::SignalWakeFd(), POLLIN, 0}};
    poll(polled, 3, held ? kHeldPollMs : kIdlePollMs);
    held = (polled[0].revents & POLLIN) != 0;

    std::vector<platform::PcKey> keys;
    while (console.KeyPressed()) {
      const std::uint8_t ch = console.ReadKey();
      if (ch == kDetachKey) return Ending::Detached;
      keys.push_back(ch == 0 ? platform::PcKey::Extended(console.ReadKey())
                             : platform::PcKey::Char(ch));
    }
    if (!keys.empty()) {
      std::string frame;
      watch::AppendFrame(frame, watch::Message::Keys, watch::EncodeKeys(keys));
      if (!platform::WriteAll(fd_.get(), frame)) return Ending::DoorEnded;
    }
    if ((polled[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0 && !ReadAvailable()) {
      // Gone, with or without a goodbye: still show what came before the end.
      if (TakeFrames(taken_by) == Ending::Taken) return Ending::Taken;
      console.Refresh(screen);
      return Ending::DoorEnded;
    }
  }
}

}  // namespace tavrin
