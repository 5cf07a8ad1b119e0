// The console of a door with none of its own.
//
// The file, in order:
//   - the listening socket: bound 0600 in the run directory, a dead door's socket of the same
//     name taken over (BindListener, Listen);
//   - what the door says of itself: user, program and node (UserName, ProgramName,
//     WorkingDirectory, Info);
//   - the Console operations: InputFd, Refresh, KeyPressed, ReadKey;
//   - the peers: Service, Accept (the peer check), ReadFrom and Answer (hello, attach, take,
//     info, busy), TakeKeys, Write, Drop, CloseFinished;
//   - Restore: the watcher's goodbye, every connection closed, the socket removed.
#include "platform/console/watched_console.h"

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/console/run_dir.h"
#include "platform/console/watch_socket.h"
#include "platform/process/linux_clock.h"
#include "platform/services.h"

namespace platform {
namespace {

constexpr int kBacklog = 4;
// Connections at once: the watcher and a few `tavrin watch` lists or attach attempts.
constexpr std::size_t kMaxPeers = 6;
// A peer's unread input beyond one whole frame means it is not speaking the protocol.
constexpr std::size_t kMaxInput = watch::kHeaderBytes + watch::kMaxPayload;
// Keys held for the door at most; more wait in the socket until these are read.
constexpr std::size_t kMaxKeys = 256;
// While nobody is connected, a refresh (the tick's, during output) looks for a new watcher at
// most this often; every key wait looks anyway, as the listening socket is in its poll set.
constexpr std::uint64_t kAcceptEveryMs = 100;
constexpr int kGoodbyeBudgetMs = 500;
// A watcher's terminal name is shown at most this long.
constexpr std::size_t kMostTerminalName = 64;

DoorDescriber g_describer = nullptr;

int BindListener(const std::string& path) {
  const std::optional<sockaddr_un> address = WatchSocketAddress(path);
  if (!address) return -1;
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  // bind never follows a symbolic link: a name that exists, of any kind, makes it fail.
  // The mask makes the socket 0600 from its first moment.
  const auto bind_private = [&] {
    const mode_t saved = umask(0177);
    const int result = bind(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof *address);
    umask(saved);
    return result == 0;
  };
  bool bound = bind_private();
  // A dead door's socket of this user, under the same process id as this one: its door was
  // killed before it could remove it.
  if (!bound && errno == EADDRINUSE && DeadWatchSocket(path, geteuid())) {
    unlink(path.c_str());
    bound = bind_private();
  }
  if (!bound || listen(fd, kBacklog) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

std::string UserName(uid_t uid) {
  passwd entry{};
  passwd* found = nullptr;
  char buffer[1024];
  if (getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) == 0 && found) return found->pw_name;
  return "uid " + std::to_string(uid);
}

std::string ProgramName() {
  char name[64] = {};
  const int fd = open("/proc/self/comm", O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    const ssize_t n = read(fd, name, sizeof name - 1);
    close(fd);
    if (n > 0) {
      std::string text(name, static_cast<std::size_t>(n));
      if (!text.empty() && text.back() == '\n') text.pop_back();
      return text;
    }
  }
  return "door";
}

std::string WorkingDirectory() {
  char buffer[4096];
  return getcwd(buffer, sizeof buffer) ? buffer : "";
}

}  // namespace

void SetDoorDescriber(DoorDescriber describer) {
  g_describer = describer;
}

std::unique_ptr<Console> OpenConsoleOfNoTerminal() {
  if (std::unique_ptr<WatchedConsole> watched = WatchedConsole::Listen()) return watched;
  return std::make_unique<HeadlessConsole>();
}

std::unique_ptr<WatchedConsole> WatchedConsole::Listen() {
  const std::optional<std::string> dir = MakeRunDir();
  if (!dir) return nullptr;
  std::string path = WatchSocketPath(*dir, getpid());
  const int fd = BindListener(path);
  if (fd < 0) return nullptr;
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) {
    close(fd);
    return nullptr;
  }
  return std::unique_ptr<WatchedConsole>(
      new WatchedConsole(fd, std::move(path), st.st_dev, st.st_ino));
}

WatchedConsole::WatchedConsole(int listen_fd, std::string path, dev_t device, ino_t inode)
    : listen_fd_(listen_fd),
      path_(std::move(path)),
      device_(device),
      inode_(inode),
      started_(std::time(nullptr)) {}

WatchedConsole::~WatchedConsole() {
  Restore();
}

int WatchedConsole::InputFd() const {
  if (restored_) return -1;
  if (watcher_) return watcher_->fd;
  // A connection that has not said what it wants yet; its answer wakes the wait.
  for (const auto& peer : peers_) {
    if (peer->fd >= 0 && !peer->closing) return peer->fd;
  }
  // A listening socket that cannot take its connection now would wake every wait at once.
  if (accept_failing_ || peers_.size() >= kMaxPeers) return -1;
  return listen_fd_;
}

void WatchedConsole::Refresh(const TextScreen& screen) {
  if (restored_) return;
  if (!peers_.empty() || MonotonicMs() - last_accept_ms_ >= kAcceptEveryMs) Service();
  if (!watcher_) return;
  Peer& peer = *watcher_;
  // Nothing new is drawn until the watcher has taken what it was sent.
  if (peer.out.empty() && sender_.AppendChanges(screen, peer.out)) Write(peer);
  CloseFinished();
}

bool WatchedConsole::KeyPressed() {
  if (restored_) return false;
  if (keys_.empty()) Service();
  return !keys_.empty();
}

std::uint8_t WatchedConsole::ReadKey() {
  if (keys_.empty()) KeyPressed();
  return keys_.Pop();
}

void WatchedConsole::Service() {
  Accept();
  for (std::size_t i = 0; i < peers_.size(); ++i) {
    Peer& peer = *peers_[i];
    if (peer.fd >= 0) ReadFrom(peer);
    if (peer.fd >= 0) Write(peer);
  }
  CloseFinished();
}

void WatchedConsole::Accept() {
  last_accept_ms_ = MonotonicMs();
  // A look first: an accept that finds nobody costs several times as much (the kernel makes
  // the new socket before it looks), and this runs on every pass of every idle door. A key
  // wait that has just polled the socket and found nobody has looked already.
  const Clock* clock = Current().clock;
  const bool looked = clock != nullptr && clock->WaitFoundQuiet(listen_fd_);
  pollfd listening{listen_fd_, POLLIN, 0};
  if (looked || poll(&listening, 1, 0) <= 0) {
    accept_failing_ = false;  // nothing waiting that could wake the wait at once
    return;
  }
  while (peers_.size() < kMaxPeers) {
    const int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      accept_failing_ =
          errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR && errno != ECONNABORTED;
      return;
    }
    accept_failing_ = false;
    const std::optional<PeerCredentials> credentials = SocketPeer(fd);
    if (!credentials || !PeerMayWatch(*credentials)) {
      close(fd);  // not the door's user nor root: not a word to them
      continue;
    }
    auto peer = std::make_unique<Peer>();
    peer->fd = fd;
    peer->credentials = *credentials;
    peers_.push_back(std::move(peer));
  }
}

void WatchedConsole::ReadFrom(Peer& peer) {
  char buffer[4096];
  while (peer.fd >= 0) {
    std::size_t want = sizeof buffer;
    if (&peer == watcher_) {
      // Only as many keys as there is room for: a long paste waits in the socket.
      if (keys_.size() >= kMaxKeys) return;
      want = std::min(want, watch::kHeaderBytes + watch::kKeyBytes * (kMaxKeys - keys_.size()));
    }
    const ssize_t n = read(peer.fd, buffer, want);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (n <= 0) {
      Drop(peer);  // the peer has gone (a watcher that detached, or a finished list)
      return;
    }
    peer.in.append(buffer, static_cast<std::size_t>(n));
    while (peer.fd >= 0) {
      std::optional<watch::Frame> frame = watch::TakeFrame(peer.in);
      if (!frame) break;
      Answer(peer, *frame);
    }
    if (peer.in.size() > kMaxInput) Drop(peer);
  }
}

void WatchedConsole::Answer(Peer& peer, const watch::Frame& frame) {
  if (frame.type == watch::Message::Keys) {
    if (&peer == watcher_) TakeKeys(frame.payload);
    return;
  }
  if (frame.type != watch::Message::Hello || !peer.who.empty()) return;
  const std::optional<watch::Hello> hello = watch::DecodeHello(frame.payload);
  if (!hello || hello->version != watch::kVersion) {
    Drop(peer);
    return;
  }
  peer.who = UserName(peer.credentials.uid) + " (pid " + std::to_string(peer.credentials.pid) + ")";
  if (const std::string terminal = PrintableText(hello->terminal.substr(0, kMostTerminalName));
      !terminal.empty()) {
    peer.who += " on " + terminal;
  }
  peer.since = std::time(nullptr);
  switch (hello->mode) {
    case watch::Mode::Info:
      watch::AppendFrame(peer.out, watch::Message::Info, watch::EncodeInfo(Info()));
      peer.closing = true;
      break;
    case watch::Mode::Attach:
      if (watcher_) {
        watch::AppendFrame(peer.out, watch::Message::Busy,
                           watch::EncodeBusy({watcher_->who, watcher_->since}));
        peer.closing = true;
        break;
      }
      Attach(peer);
      break;
    case watch::Mode::Take:
      if (watcher_) {
        watch::AppendFrame(watcher_->out, watch::Message::Taken, watch::EncodeTaken(peer.who));
        watcher_->closing = true;
        Write(*watcher_);
        watcher_ = nullptr;
      }
      Attach(peer);
      break;
  }
}

void WatchedConsole::Attach(Peer& peer) {
  watcher_ = &peer;
  sender_.Forget();
  keys_.clear();
}

void WatchedConsole::TakeKeys(std::string_view payload) {
  for (const PcKey key : watch::DecodeKeys(payload)) keys_.Push(key);
}

void WatchedConsole::Write(Peer& peer) {
  while (peer.fd >= 0 && !peer.out.empty()) {
    const ssize_t n = send(peer.fd, peer.out.data(), peer.out.size(), MSG_NOSIGNAL);
    if (n > 0) {
      peer.out.erase(0, static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      return;
    } else {
      Drop(peer);
    }
  }
}

void WatchedConsole::Drop(Peer& peer) {
  if (peer.fd >= 0) close(peer.fd);
  peer.fd = -1;
  peer.out.clear();
  if (watcher_ == &peer) {
    watcher_ = nullptr;
    keys_.clear();
  }
}

void WatchedConsole::CloseFinished() {
  for (auto& peer : peers_) {
    if (peer->closing && peer->out.empty()) Drop(*peer);
  }
  std::erase_if(peers_, [](const std::unique_ptr<Peer>& peer) { return peer->fd < 0; });
}

watch::DoorInfo WatchedConsole::Info() const {
  watch::DoorInfo info;
  info.program = ProgramName();
  info.node = WorkingDirectory();
  info.since = static_cast<long long>(started_);
  if (g_describer) {
    const DoorDescription description = g_describer();
    info.caller = description.caller;
    info.link = description.link;
    info.minutes_left = description.minutes_left;
  }
  if (watcher_) info.watched_by = watcher_->who;
  return info;
}

void WatchedConsole::Restore() {
  if (restored_) return;
  restored_ = true;
  if (watcher_) {
    watch::AppendFrame(watcher_->out, watch::Message::Ended, {});
    // The last screen and the goodbye, given a short while to leave.
    const std::uint64_t deadline = MonotonicMs() + kGoodbyeBudgetMs;
    Write(*watcher_);
    while (watcher_ && !watcher_->out.empty() && MonotonicMs() < deadline) {
      pollfd p{watcher_->fd, POLLOUT, 0};
      poll(&p, 1, static_cast<int>(deadline - MonotonicMs()));
      Write(*watcher_);
    }
  }
  for (auto& peer : peers_) Drop(*peer);
  peers_.clear();
  close(listen_fd_);
  listen_fd_ = -1;
  // Only the socket this door made: whatever else may have been put there stays.
  struct stat st {};
  if (lstat(path_.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_dev == device_ &&
      st.st_ino == inode_) {
    unlink(path_.c_str());
  }
}

}  // namespace platform
