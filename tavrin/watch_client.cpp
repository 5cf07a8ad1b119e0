// tavrin watch's end of the watch socket (tavrin/watch_client.h).
//
// The file, in order:
//   - who a socket's door is: the run directory's owner, the process's owner, the peer check
//     (DirectoryOwner, ProcessOwner, PeerIsTheDoor);
//   - the doors' sockets in the run directory (FindDoorSockets);
//   - one door: connecting with the checks before and after, hello, reading and taking its
//     frames (TryConnect, Connect, SendHello, ReadAvailable, TakeAvailableFrame, AwaitFrame);
//   - every door asked at once within one bound (AskEveryDoor);
//   - the attached session: the door's frames while attached, and the mirror on this terminal
//     with the sysop's keys sent back (TakeFrames, Mirror).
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
#include "platform/process/linux_clock.h"
#include "platform/process/signals.h"
#include "platform/text_screen.h"

namespace tavrin {
namespace {

namespace watch = platform::watch;

constexpr std::uint8_t kDetachKey = 0x1D;  // Ctrl-]
constexpr int kConnectAgainMs = 50;        // while a door's backlog is full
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

// The line for a run directory not looked in: why, and, for a directory of another user (as a
// door of root's leaves /run/tavrin), what the sysop can do.
std::string NotLookedIn(const platform::RunDirCandidate& dir) {
  std::string line = dir.path + ": " + dir.problem + "; not looked in";
  if (dir.other_owner) {
    line += ": to list the doors of " + platform::UserCalled(*dir.other_owner) +
            " there, run tavrin watch as " + platform::UserName(*dir.other_owner) +
            "; to find every door in one place, give the doors and tavrin watch the same "
            "TAVRIN_RUN_DIR";
  }
  return line;
}

}  // namespace

std::vector<DoorSocket> FindDoorSockets(std::vector<std::string>* problems) {
  std::vector<DoorSocket> found;
  for (const platform::RunDirCandidate& dir : platform::RunDirsToSearch()) {
    if (!dir.problem.empty()) {
      if (problems) problems->push_back(NotLookedIn(dir));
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
  std::sort(found.begin(), found.end(), [](const DoorSocket& a, const DoorSocket& b) {
    return a.pid != b.pid ? a.pid < b.pid : a.path < b.path;
  });
  return found;
}

WatchClient::Reach WatchClient::TryConnect(const DoorSocket& door) {
  // Only a socket of its directory's owner is ever used or removed: anything else someone put
  // there is left alone.
  const std::optional<uid_t> owner = DirectoryOwner(door.path);
  if (!owner || !platform::IsSocketOf(door.path, *owner)) return Reach::NoDoor;
  door_user_ = *owner;
  // Before connecting, where it can be told: a live process of the socket's owner that holds
  // the listening socket. A process that is gone may have left a dead door's socket.
  const std::optional<uid_t> process_owner = ProcessOwner(door.pid);
  if (process_owner && (*process_owner != *owner ||
                        platform::ListenerHolder(door.path, door.pid) == platform::Holder::No)) {
    return Reach::NoDoor;
  }
  switch (platform::ConnectWatchSocket(door.path, fd_)) {
    case platform::Reach::Connected:
      if (!PeerIsTheDoor(fd_.get(), door, *owner)) {
        fd_.Reset();
        return Reach::NoDoor;
      }
      fcntl(fd_.get(), F_SETFL, fcntl(fd_.get(), F_GETFL) & ~O_NONBLOCK);
      return Reach::Connected;
    case platform::Reach::Refused:
      // A door that died without cleaning up (killed).
      if (!ProcessGone(door.pid)) return Reach::NoDoor;
      if (platform::DeadWatchSocket(door.path, *owner)) unlink(door.path.c_str());
      return Reach::Dead;
    case platform::Reach::Full:
      return process_owner ? Reach::Full : Reach::NoDoor;
    case platform::Reach::Failed:
      break;
  }
  return Reach::NoDoor;
}

WatchClient::Reach WatchClient::Connect(const DoorSocket& door, std::uint64_t deadline_ms) {
  while (true) {
    const Reach reach = TryConnect(door);
    if (reach != Reach::Full || platform::MonotonicMs() + kConnectAgainMs > deadline_ms) {
      return reach;
    }
    usleep(kConnectAgainMs * 1000);
  }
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
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    ended_ = true;
    return false;
  }
}

std::optional<watch::Frame> WatchClient::TakeAvailableFrame() {
  if (std::optional<watch::Frame> frame = watch::TakeFrame(in_)) return frame;
  // At the end, whatever whole frame came before it still counts.
  ReadAvailable();
  return watch::TakeFrame(in_);
}

std::optional<watch::Frame> WatchClient::AwaitFrame(std::uint64_t deadline_ms) {
  while (true) {
    if (std::optional<watch::Frame> frame = watch::TakeFrame(in_)) return frame;
    if (ended_) return std::nullopt;
    const std::uint64_t now = platform::MonotonicMs();
    if (now >= deadline_ms) return std::nullopt;
    pollfd p{fd_.get(), POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(deadline_ms - now)) < 0 && errno != EINTR) {
      return std::nullopt;
    }
    ReadAvailable();
  }
}

std::vector<DoorAnswer> AskEveryDoor(const std::vector<DoorSocket>& sockets) {
  enum class Step { Connecting, Waiting, Done, Left };
  struct Asking {
    WatchClient client;
    Step step = Step::Connecting;
    DoorAnswer answer;
  };
  std::vector<Asking> asking(sockets.size());
  for (std::size_t i = 0; i < sockets.size(); ++i) asking[i].answer.socket = sockets[i];

  const std::uint64_t deadline = platform::MonotonicMs() + kAnswerBoundMs;
  while (true) {
    bool connecting = false;
    std::vector<pollfd> polled;
    std::vector<Asking*> waiting;
    for (Asking& a : asking) {
      if (a.step == Step::Connecting) {
        switch (a.client.TryConnect(a.answer.socket)) {
          case WatchClient::Reach::Connected:
            a.step = a.client.SendHello(watch::Mode::Info, "") ? Step::Waiting : Step::Left;
            break;
          case WatchClient::Reach::Full:
            connecting = true;
            break;
          case WatchClient::Reach::Dead:
          case WatchClient::Reach::NoDoor:
            a.step = Step::Left;
            break;
        }
        a.answer.user = a.client.door_user();
      }
      if (a.step == Step::Waiting) {
        polled.push_back({a.client.fd(), POLLIN, 0});
        waiting.push_back(&a);
      }
    }
    const std::uint64_t now = platform::MonotonicMs();
    if ((!connecting && waiting.empty()) || now >= deadline) break;
    const int left = static_cast<int>(deadline - now);
    if (poll(polled.data(), polled.size(), connecting ? std::min(left, kConnectAgainMs) : left) <
            0 &&
        errno != EINTR) {
      break;
    }
    for (std::size_t i = 0; i < waiting.size(); ++i) {
      Asking& a = *waiting[i];
      if (polled[i].revents == 0) continue;
      const std::optional<watch::Frame> frame = a.client.TakeAvailableFrame();
      if (!frame) {
        if (a.client.Ended()) a.step = Step::Left;  // the door ended meanwhile
        continue;
      }
      a.step = Step::Left;
      if (frame->type == watch::Message::Info) {
        if (std::optional<watch::DoorInfo> info = watch::DecodeInfo(frame->payload)) {
          a.answer.info = std::move(*info);
          a.step = Step::Done;
        }
      } else if (frame->type == watch::Message::Version) {
        if (const std::optional<std::uint8_t> version = watch::DecodeVersion(frame->payload)) {
          a.answer.state = DoorAnswer::State::OtherVersion;
          a.answer.version = *version;
          a.step = Step::Done;
        }
      }
      a.client.Close();
    }
  }

  std::vector<DoorAnswer> answers;
  for (Asking& a : asking) {
    if (a.step == Step::Connecting || a.step == Step::Waiting) {
      a.answer.state = DoorAnswer::State::Busy;
    } else if (a.step != Step::Done) {
      continue;
    }
    answers.push_back(std::move(a.answer));
  }
  return answers;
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
