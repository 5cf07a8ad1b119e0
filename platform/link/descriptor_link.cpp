// What every descriptor link does the same way, whatever line it is on.
//
// The file, in order:
//   - wait points inside a send and the runtime's answer there (SendWaitMark, ServeWaitPoint),
//     the one-line test of two descriptors, the open links for the clock's flush (OneLine,
//     OpenLinks, FlushLinkOutput);
//   - opening and letting go: Init, Deinit, SetDtr (the hang-up), Lose;
//   - output: Send gathers, Gather and GatherReplies decide when it goes, WriteGathered writes
//     and waits for room;
//   - input and the line's state: ReadAhead (telnet taken out), InputReady, Receive, Carrier,
//     OutputPending and OutputQueued;
//   - the system calls each kind may override (KernelQueued, WriteSome, ReadSome);
//   - what is put back for an inherited descriptor: its flags, TCP_NODELAY, /dev/null at
//     hang-up for the descriptor and its standard copies.
#include "platform/link/descriptor_link.h"

#include <fcntl.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/link/file_identity.h"
#include "platform/process/linux_clock.h"
#include "platform/process/signals.h"
#include "platform/services.h"

namespace platform {
namespace {

// Read ahead at most this much; the door reads one byte at a time and is never far behind.
constexpr std::size_t kReceiveBuffer = 512;
// While a send waits for room it wakes this often to serve the timer tick and signals.
constexpr int kSendWaitSliceMs = 10;

// Negotiation answers the line could not take at once wait among the gathered output, in order
// with the rest. Once a full gathering and this much more is waiting, a peer that asks more
// without reading gets no more answers (the answers of one read are kept or dropped whole, so
// the stream stays whole).
constexpr std::size_t kReplyBacklog = 4096;

// The runtime's limits on the call as a send finds them when it starts to wait for room.
std::uint32_t SendWaitMark() {
  const auto mark = Current().send_wait_mark;
  return mark != nullptr ? mark() : 0;
}

// Wait points inside a send still run the door's clock and see SIGTERM; then the runtime's
// limits on the call, against what they were at `mark`, say what the send is to do.
SendWaitAnswer ServeWaitPoint(std::uint32_t mark) {
  if (Clock* clock = Current().clock) clock->ServeTicks();
  DispatchPendingSignals();
  const auto answer = Current().send_wait;
  return answer != nullptr ? answer(mark) : SendWaitAnswer::Wait;
}

// Whether `a` and `b` are certainly one line: the same socket, or the same terminal device.
// (The two ends of a pipe share an inode but not their hang-ups, so only these two count.)
bool OneLine(int a, int b) {
  if (a == b) return true;
  struct stat x {};
  struct stat y {};
  if (fstat(a, &x) != 0 || fstat(b, &y) != 0) return false;
  if (S_ISSOCK(x.st_mode) && S_ISSOCK(y.st_mode)) {
    return x.st_dev == y.st_dev && x.st_ino == y.st_ino;
  }
  return S_ISCHR(x.st_mode) && S_ISCHR(y.st_mode) && x.st_rdev == y.st_rdev && isatty(a) == 1;
}

// One timer tick: gathered output waits no longer than this while the door computes.
std::chrono::nanoseconds TickPeriod() {
  static const std::chrono::nanoseconds period(TickDeadlineNs(1));
  return period;
}

// The links that are open, for the clock's flush before it sleeps. Never destroyed, so that a
// link still open at the end of the process can take itself out.
std::vector<DescriptorLink*>& OpenLinks() {
  static auto* links = new std::vector<DescriptorLink*>;
  return *links;
}

}  // namespace

void FlushLinkOutput() {
  for (DescriptorLink* link : OpenLinks()) link->Flush();
}

DescriptorLink::DescriptorLink(bool telnet) : telnet_(telnet) {}

DescriptorLink::~DescriptorLink() {
  std::erase(OpenLinks(), this);
}

bool DescriptorLink::Init() {
  if (state_ != State::Closed) return state_ == State::Open;
  if (!Attach()) return false;
  state_ = State::Open;
  out_is_in_line_ = OneLine(in_fd_, out_fd_);
  OpenLinks().push_back(this);
  // Room for a full gathering and the send that fills it, so the buffer is not grown piece by
  // piece (a send longer than that still fits: the vector grows).
  tx_.reserve(2 * kOutputGatherLimit);
  if (telnet_) Gather(filter_.Start(), /*escape=*/false);
  return true;
}

void DescriptorLink::Deinit() {
  if (state_ == State::Closed) return;
  // The line goes on to whoever had it before (an inherited descriptor goes back to the BBS):
  // the telnet modes this session switched on are switched off again, after the output.
  if (telnet_ && state_ == State::Open && !output_stopped_) Gather(filter_.Stop(), false);
  WriteGathered();
  std::erase(OpenLinks(), this);
  Release();
  state_ = State::Closed;
  in_fd_ = out_fd_ = -1;
  rx_.clear();
}

void DescriptorLink::SetDtr(bool high) {
  if (!high) {
    // Once only: the line is never used again after a hang-up.
    if (state_ == State::Closed || hung_up_) return;
    // What was sent before the hang-up goes before the line does, as far as the line takes it
    // now: the rest is dropped with the line, as a modem's buffer is when DTR drops, so that a
    // caller who does not read cannot hold up a hang-up.
    WriteGathered(Wait::NoWait);
    LowerLine();
    hung_up_ = true;
    dtr_low_ = true;
    rx_.clear();
    Lose();
  } else if (dtr_low_) {
    dtr_low_ = false;
    RaiseLine();
  }
}

void DescriptorLink::Lose() {
  if (state_ == State::Open) state_ = State::Gone;
  tx_.clear();  // the bytes are dropped with the line
  tx_written_ = 0;
}

void DescriptorLink::StopOutput() {
  output_stopped_ = true;
  tx_.clear();
  tx_written_ = 0;
}

void DescriptorLink::Send(std::span<const std::uint8_t> bytes) {
  if (state_ != State::Open || output_stopped_ || bytes.empty()) return;
  Gather(bytes, telnet_);
}

void DescriptorLink::Flush() {
  WriteGathered();
}

void DescriptorLink::Gather(std::span<const std::uint8_t> bytes, bool escape) {
  // The clock is read when a gathering begins, and after that once per flush decision: at
  // every piece, or while the runtime streams once per kOutputStreamLook bytes.
  const bool begins = tx_written_ == tx_.size();
  if (begins) {
    tx_.clear();
    tx_written_ = 0;
  }
  const std::size_t before = tx_.size();
  if (escape) {
    TelnetFilter::Escape(bytes, tx_);
  } else {
    tx_.insert(tx_.end(), bytes.begin(), bytes.end());
  }
  if (tx_.size() - tx_written_ >= kOutputGatherLimit) {
    WriteGathered();
    return;
  }
  if (begins) {
    tx_since_ = std::chrono::steady_clock::now();
    unlooked_ = 0;
    return;
  }
  unlooked_ += tx_.size() - before;
  if (streaming_ && unlooked_ < kOutputStreamLook) return;
  unlooked_ = 0;
  if (std::chrono::steady_clock::now() - tx_since_ >= TickPeriod()) WriteGathered();
}

void DescriptorLink::GatherReplies(std::span<const std::uint8_t> replies) {
  if (output_stopped_) return;
  const std::size_t unsent = tx_.size() - tx_written_;
  if (unsent + replies.size() > kOutputGatherLimit + kReplyBacklog) return;  // all of them
  if (unsent == 0) {
    tx_.clear();
    tx_written_ = 0;
    tx_since_ = std::chrono::steady_clock::now();
    unlooked_ = 0;
  }
  tx_.insert(tx_.end(), replies.begin(), replies.end());
  WriteGathered(Wait::NoWait);
}

void DescriptorLink::WriteGathered(Wait wait) {
  using std::chrono::steady_clock;
  auto last_progress = steady_clock::now();
  std::optional<std::uint32_t> mark;  // taken when the first wait for room begins
  // The position is the member, not a local: a wait point inside may end the door through
  // its exit procedure, whose own flush then goes on where this one stands.
  while (state_ == State::Open && tx_written_ < tx_.size()) {
    long written = WriteSome(tx_.data() + tx_written_, tx_.size() - tx_written_);
    if (written > 0) {
      tx_written_ += static_cast<std::size_t>(written);
      last_progress = steady_clock::now();
      continue;
    }
    if (written < 0 && errno == EINTR) continue;
    if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (wait == Wait::NoWait) return;  // the rest goes at the next flush point
      if (steady_clock::now() - last_progress >= stall_limit_) {
        Lose();  // the caller stopped reading: the bytes are dropped with the line
        return;
      }
      if (!mark) mark = SendWaitMark();
      pollfd p{out_fd_, POLLOUT, 0};
      poll(&p, 1, kSendWaitSliceMs);
      switch (ServeWaitPoint(*mark)) {
        case SendWaitAnswer::Wait:
          continue;
        case SendWaitAnswer::Later:
          return;
        case SendWaitAnswer::GiveUp:
          // A limit on the call came due, the sysop is hanging up, or the program is at an
          // end: the caller's stream stops here, and ending the line is the runtime's.
          StopOutput();
          return;
      }
      continue;
    }
    Lose();  // EPIPE, ECONNRESET, EIO, ...: the bytes are dropped, the carrier is gone
  }
  if (tx_written_ == tx_.size()) {
    tx_.clear();
    tx_written_ = 0;
  }
}

void DescriptorLink::ReadAhead() {
  std::uint8_t raw[kReceiveBuffer];
  while (state_ == State::Open && rx_.size() < kReceiveBuffer) {
    long got = ReadSome(raw, kReceiveBuffer - rx_.size());
    if (got > 0) {
      auto chunk = std::span<const std::uint8_t>(raw, static_cast<std::size_t>(got));
      if (!telnet_) {
        rx_.insert(rx_.end(), chunk.begin(), chunk.end());
        continue;
      }
      // A CR's partner (LF or NUL) comes with it; a byte that comes a pause later is a key.
      const auto now = std::chrono::steady_clock::now();
      if (now - last_input_ >= kCrPartnerGap) filter_.Pause();
      last_input_ = now;
      rx_data_.clear();
      rx_replies_.clear();
      filter_.Receive(chunk, rx_data_, rx_replies_);
      rx_.insert(rx_.end(), rx_data_.begin(), rx_data_.end());
      if (!rx_replies_.empty()) GatherReplies(rx_replies_);
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    Lose();  // end of file, EIO (a hung-up terminal), ECONNRESET
  }
}

bool DescriptorLink::InputReady() {
  if (state_ == State::Open && rx_.empty() && !InputQuiet()) ReadAhead();
  return !rx_.empty();
}

bool DescriptorLink::InputQuiet() const {
  const Clock* clock = Current().clock;
  return clock != nullptr && clock->WaitFoundQuiet(in_fd_);
}

std::uint8_t DescriptorLink::Receive() {
  if (!InputReady()) return 0;
  std::uint8_t b = rx_.front();
  rx_.pop_front();
  return b;
}

bool DescriptorLink::Carrier() {
  if (state_ != State::Open) return false;
  if (HangupSignalled()) {
    Lose();
    return false;
  }
  // After a wait that found the input side quiet, it has no end of file, reset or hang-up to
  // report; otherwise reading ahead sees them (end of file, EIO, a reset).
  const bool quiet = InputQuiet();
  if (!quiet) ReadAhead();
  if (state_ != State::Open) return false;
  pollfd p[2];
  nfds_t n = 0;
  if (!quiet) p[n++] = {in_fd_, 0, 0};
  if (!out_is_in_line_) p[n++] = {out_fd_, 0, 0};
  if (n > 0 && poll(p, n, 0) > 0) {
    for (nfds_t i = 0; i < n; ++i) {
      if (p[i].revents & (POLLHUP | POLLERR | POLLNVAL)) {
        Lose();
        return false;
      }
    }
  }
  if (!LineCarrier()) {
    Lose();
    return false;
  }
  return true;
}

bool DescriptorLink::OutputPending() {
  return OutputQueued() > 0;
}

std::size_t DescriptorLink::OutputQueued() {
  if (state_ != State::Open || output_stopped_) return 0;
  return (tx_.size() - tx_written_) + KernelQueued();
}

int DescriptorLink::InputFd() const {
  return state_ == State::Open ? in_fd_ : -1;
}

std::size_t DescriptorLink::KernelQueued() {
  struct stat st;
  if (fstat(out_fd_, &st) != 0) return 0;
  int queued = 0;
  int request;
  if (S_ISSOCK(st.st_mode)) {
    request = SIOCOUTQ;  // not yet sent (TCP: not yet acknowledged; local: not yet read)
  } else if (S_ISFIFO(st.st_mode)) {
    request = FIONREAD;  // a pipe: what the reader has not taken yet
  } else if (S_ISCHR(st.st_mode) && isatty(out_fd_)) {
    request = TIOCOUTQ;  // the terminal's output queue
  } else {
    return 0;
  }
  if (ioctl(out_fd_, request, &queued) != 0 || queued < 0) return 0;
  return static_cast<std::size_t>(queued);
}

long DescriptorLink::WriteSome(const std::uint8_t* bytes, std::size_t n) {
  // SIGPIPE is held back for this one write, so a vanished reader gives EPIPE and never
  // ends the process, whatever the signal's disposition is.
  sigset_t pipe_only;
  sigset_t old_mask;
  sigset_t pending;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  sigpending(&pending);
  bool already_pending = sigismember(&pending, SIGPIPE) == 1;
  pthread_sigmask(SIG_BLOCK, &pipe_only, &old_mask);
  long written = write(out_fd_, bytes, n);
  int saved_errno = errno;
  if (written < 0 && saved_errno == EPIPE && !already_pending) {
    timespec no_wait{0, 0};
    sigtimedwait(&pipe_only, nullptr, &no_wait);
  }
  pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  errno = saved_errno;
  return written;
}

long DescriptorLink::ReadSome(std::uint8_t* bytes, std::size_t n) {
  return read(in_fd_, bytes, n);
}

void DescriptorLink::MakeNonBlocking(int fd) {
  int flags = fcntl(fd, F_GETFL);
  if (flags < 0) return;
  for (SavedFlags& saved : saved_) {
    if (saved.fd == fd) break;
    if (saved.fd == -1) {
      saved = {fd, flags};
      break;
    }
  }
  if (!(flags & O_NONBLOCK)) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

void DescriptorLink::MakeNoDelay(int fd) {
  int old = 0;
  socklen_t len = sizeof old;
  // Only a TCP socket answers for this option (a local socket, a pipe or a terminal does not).
  if (getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &old, &len) != 0) return;
  if (saved_no_delay_.fd == -1) saved_no_delay_ = {fd, old};
  const int on = 1;
  if (!old) setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

void DescriptorLink::RestoreFlags() {
  for (SavedFlags& saved : saved_) {
    if (saved.fd != -1) fcntl(saved.fd, F_SETFL, saved.flags);
    saved = {-1, 0};
  }
  if (saved_no_delay_.fd != -1 && !saved_no_delay_.flags) {
    const int off = 0;
    setsockopt(saved_no_delay_.fd, IPPROTO_TCP, TCP_NODELAY, &off, sizeof off);
  }
  saved_no_delay_ = {-1, 0};
}

void DescriptorLink::PointAtNull(int fd) {
  int null_fd = open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null_fd < 0) {
    close(fd);
    return;
  }
  if (null_fd != fd) {
    dup2(null_fd, fd);
    close(null_fd);
  }
}

void DescriptorLink::LetGoOfStandardCopies(int fd) {
  const std::optional<FileIdentity> line = IdentityOf(fd);
  if (!line) return;
  for (int standard : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    const std::optional<FileIdentity> other = IdentityOf(standard);
    if (standard != fd && other && MaybeSameLine(*line, *other)) PointAtNull(standard);
  }
}

}  // namespace platform
