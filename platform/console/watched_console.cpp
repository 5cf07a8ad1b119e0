// The console of a door with none of its own.
//
// The file, in order:
//   - the listening socket: bound 0600 in the run directory, a dead door's socket of the same
//     name taken over (BindListener, Listen), or one line saying why the door is unwatched
//     (OpenConsoleOfNoTerminal);
//   - what the door says of itself: program, node and the runtime's description (ProgramName,
//     NodeFromEnvironment, Info);
//   - the Console operations: InputFd, Refresh, KeyPressed, ReadKey;
//   - the peers: Service, Accept (the peer check, the slots), MakeRoom and DropSilentPeers
//     (connections that say no hello), ReadFrom and Answer (hello, attach, take, info, busy,
//     another version), TakeKeys, Write, Drop, CloseFinished;
//   - Restore: the watcher's goodbye, every connection closed, the socket removed.
#include "platform/console/watched_console.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>

#include "platform/console/run_dir.h"
#include "platform/console/watch_socket.h"
#include "platform/link/link_address.h"
#include "platform/process/error_lines.h"
#include "platform/process/linux_clock.h"
#include "platform/services.h"

namespace platform {
namespace {

constexpr int kBacklog = 4;
// Connections at once: the watcher and a few `tavrin watch` lists or attach attempts. When all
// are taken and another comes, the one that has waited longest without a hello makes room.
constexpr std::size_t kMaxPeers = 6;
// A watcher says hello as soon as it has connected (tavrin writes it in the same moment); a
// connection still silent after this long is closed, so that silent ones never hold a slot
// for long, even where nobody else comes to take it.
constexpr std::uint64_t kHelloTimeoutMs = 2000;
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

// The listening socket at `path`, or -1 and `why`.
int BindListener(const std::string& path, std::string& why) {
  const std::optional<sockaddr_un> address = WatchSocketAddress(path);
  if (!address) {
    why = path + ": too long for a socket's address";
    return -1;
  }
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    why = std::strerror(errno);
    return -1;
  }
  // bind never follows a symbolic link: a name that exists, of any kind, makes it fail.
  // The mask makes the socket 0600 from its first moment.
  const auto bind_private = [&] {
    const mode_t saved = umask(0177);
    const int result = bind(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof *address);
    umask(saved);
    return result == 0;
  };
  bool bound = bind_private();
  int error = errno;
  // A dead door's socket of this user, under the same process id as this one: its door was
  // killed before it could remove it.
  if (!bound && error == EADDRINUSE && DeadWatchSocket(path, geteuid())) {
    unlink(path.c_str());
    bound = bind_private();
    error = errno;
  }
  if (!bound) {
    why = error == EADDRINUSE ? path + ": something else is there, left as it is"
                              : path + ": " + std::strerror(error);
  } else if (listen(fd, kBacklog) != 0) {
    why = path + ": " + std::strerror(errno);
    bound = false;
  }
  if (!bound) {
    close(fd);
    return -1;
  }
  return fd;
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

// The caller's link as the door was given it: the DOOR_COM<P> form of its port, "local" for a
// local call.
std::string LinkText(int port, bool gone) {
  if (port == 0) return "local";
  const std::optional<LinkAddress> address = LinkAddressOfPort(port);
  return (address ? LinkAddressText(*address) : "COM" + std::to_string(port)) +
         (gone ? " (gone)" : "");
}

}  // namespace

void SetDoorDescriber(DoorDescriber describer) {
  g_describer = describer;
}

std::optional<std::uint16_t> NodeFromEnvironment() {
  const char* value = std::getenv("TAVRIN_NODE");
  if (value == nullptr) return std::nullopt;
  const std::string_view text = value;
  std::uint16_t node = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), node);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return node;
}

std::unique_ptr<Console> OpenConsoleOfNoTerminal() {
  std::string why;
  if (std::unique_ptr<WatchedConsole> watched = WatchedConsole::Listen(&why)) return watched;
  WriteErrorLine("cannot listen for a watcher: " + why + "; running unwatched");
  return std::make_unique<HeadlessConsole>();
}

std::unique_ptr<WatchedConsole> WatchedConsole::Listen(std::string* why) {
  std::string problem;
  const auto fail = [&] {
    if (why) *why = problem;
    return nullptr;
  };
  const std::optional<std::string> dir = MakeRunDir(&problem);
  if (!dir) return fail();
  std::string path = WatchSocketPath(*dir, getpid());
  const int fd = BindListener(path, problem);
  if (fd < 0) return fail();
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) {
    close(fd);
    problem = path + ": gone as soon as it was made";
    return fail();
  }
  return std::unique_ptr<WatchedConsole>(
      new WatchedConsole(fd, std::move(path), st.st_dev, st.st_ino));
}

WatchedConsole::WatchedConsole(int listen_fd, std::string path, dev_t device, ino_t inode)
    : listen_fd_(listen_fd),
      path_(std::move(path)),
      device_(device),
      inode_(inode),
      started_(std::time(nullptr)),
      node_(NodeFromEnvironment()) {}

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

std::size_t WatchedConsole::PollFds(std::span<int> fds) const {
  std::size_t n = 0;
  if (restored_) return 0;
  const auto silent = [](const std::unique_ptr<Peer>& peer) {
    return peer->fd >= 0 && peer->who.empty() && !peer->closing;
  };
  // A listening socket that cannot take its connection now would wake every wait at once:
  // with every slot taken, only one whose connection is silent can be made room in.
  const bool can_take =
      peers_.size() < kMaxPeers || std::any_of(peers_.begin(), peers_.end(), silent);
  if (n < fds.size() && !accept_failing_ && can_take) fds[n++] = listen_fd_;
  // The watcher's keys, and the answer of a connection that has not said what it wants yet.
  for (const auto& peer : peers_) {
    if (n < fds.size() && peer->fd >= 0 && !peer->closing) fds[n++] = peer->fd;
  }
  return n;
}

std::optional<std::uint64_t> WatchedConsole::LookAgainWithinMs() const {
  if (restored_) return std::nullopt;
  std::optional<std::uint64_t> within;
  const std::uint64_t now = MonotonicMs();
  for (const auto& peer : peers_) {
    if (!peer->out.empty()) return 0;
    if (peer->fd < 0 || !peer->who.empty() || peer->closing) continue;
    const std::uint64_t due = peer->accepted_ms + kHelloTimeoutMs;
    const std::uint64_t left = due > now ? due - now : 0;
    if (!within || left < *within) within = left;
  }
  return within;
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
  DropSilentPeers();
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
  while (true) {
    if (peers_.size() >= kMaxPeers) {
      pollfd again{listen_fd_, POLLIN, 0};
      if (poll(&again, 1, 0) <= 0 || !MakeRoom()) return;
    }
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
    peer->accepted_ms = MonotonicMs();
    peers_.push_back(std::move(peer));
    // Its hello, which a watcher sends as it connects, is taken at once: a connection that has
    // spoken is never the one to make room.
    ReadFrom(*peers_.back());
  }
}

bool WatchedConsole::MakeRoom() {
  Peer* longest = nullptr;
  for (const auto& peer : peers_) {
    if (peer->fd >= 0 && peer->who.empty() && !peer->closing &&
        (longest == nullptr || peer->accepted_ms < longest->accepted_ms)) {
      longest = peer.get();
    }
  }
  if (longest == nullptr) return false;  // every slot is someone's who said who they are
  Drop(*longest);
  CloseFinished();
  return true;
}

void WatchedConsole::DropSilentPeers() {
  const std::uint64_t now = MonotonicMs();
  for (auto& peer : peers_) {
    if (peer->fd >= 0 && peer->who.empty() && !peer->closing &&
        now - peer->accepted_ms >= kHelloTimeoutMs) {
      Drop(*peer);
    }
  }
}

void WatchedConsole::ReadFrom(Peer& peer) {
  // A wait that has just polled the connection and found nothing on it has looked already.
  const Clock* clock = Current().clock;
  if (clock != nullptr && clock->WaitFoundQuiet(peer.fd)) return;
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
  // A watcher of another release (the version is a hello's first byte in every version): it
  // is told which version this door speaks.
  if (!frame.payload.empty() && static_cast<std::uint8_t>(frame.payload[0]) != watch::kVersion) {
    watch::AppendFrame(peer.out, watch::Message::Version, watch::EncodeVersion(watch::kVersion));
    peer.closing = true;
    return;
  }
  const std::optional<watch::Hello> hello = watch::DecodeHello(frame.payload);
  if (!hello) {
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
  info.node = node_;
  info.since = static_cast<long long>(started_);
  if (g_describer) {
    const DoorDescription description = g_describer();
    info.caller = description.caller;
    info.link = LinkText(description.port, description.line_gone);
    info.minutes_left = description.minutes_left;
    info.charset = description.charset;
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
