// The Linux link drivers on real lines: a socketpair handed over as fd:N, a TCP connection on
// loopback, a pseudo-terminal opened by its path, and a pair of pipes as standard input and
// output would be. The test holds the caller's end of each.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/link/descriptor_link.h"
#include "platform/link/link_factory.h"
#include "platform/link/telnet.h"
#include "platform/process/linux_clock.h"
#include "platform/services.h"
#include "tests/support/scripted_platform.h"
#include "tests/support/test_lines.h"

namespace {

using platform::DescriptorLink;
using namespace std::chrono_literals;

// Safety net against a hang only; nothing here measures time.
constexpr auto kSafety = 10s;

enum class Kind { SocketPair, Tcp, Pty, PtyFd, Pipes };

const char* Name(Kind kind) {
  switch (kind) {
    case Kind::SocketPair:
      return "SocketPair";
    case Kind::Tcp:
      return "Tcp";
    case Kind::Pty:
      return "Pty";
    case Kind::PtyFd:
      return "PtyFd";
    case Kind::Pipes:
      return "Pipes";
  }
  return "?";
}

std::string KindName(const ::testing::TestParamInfo<Kind>& info) {
  return Name(info.param);
}

void PrintTo(Kind kind, std::ostream* os) {
  *os << Name(kind);
}

std::unique_ptr<DescriptorLink> AsDescriptorLink(std::unique_ptr<platform::LinkDriver> link) {
  auto* raw = dynamic_cast<DescriptorLink*>(link.get());
  if (raw == nullptr) return nullptr;
  link.release();
  return std::unique_ptr<DescriptorLink>(raw);
}

std::unique_ptr<DescriptorLink> LinkFor(const std::string& value) {
  std::optional<platform::LinkAddress> address = platform::ParseLinkAddress(value);
  if (!address) return nullptr;
  return AsDescriptorLink(platform::MakeLink(*address));
}

std::span<const std::uint8_t> Span(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

std::string Pattern(std::size_t n, int step) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * step + i / 256) & 0xFF);
  return s;
}

// Read into `out` until it holds `n` bytes, the line ends, or the safety net.
void ReadFd(int fd, std::size_t n, std::string& out) {
  auto deadline = std::chrono::steady_clock::now() + kSafety;
  char buf[65536];
  while (out.size() < n && std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    ssize_t got = read(fd, buf, std::min(sizeof buf, n - out.size()));
    if (got <= 0) return;
    out.append(buf, static_cast<std::size_t>(got));
  }
}

// Counts the clock's wait points that a waiting send serves.
class CountingClock : public scripted::Clock {
 public:
  std::atomic<int> served{0};
  void ServeTicks() override { ++served; }
};

// A driver and the caller's end of its line.
class Line {
 public:
  explicit Line(Kind kind) : kind_(kind) {
    switch (kind) {
      case Kind::SocketPair: {
        int sv[2];
        socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv);
        Own(sv[0]);
        peer_read_ = peer_write_ = Own(sv[1]);
        link_ = LinkFor("fd:" + std::to_string(sv[0]));
        break;
      }
      case Kind::Tcp: {
        int port = 0;
        listener_ = Own(testlines::ListenOnLoopback(port, /*backlog=*/4));
        link_ = LinkFor("tcp:127.0.0.1:" + std::to_string(port));
        break;
      }
      case Kind::Pty: {
        int master = Own(testlines::OpenPtyMaster());
        peer_read_ = peer_write_ = master;
        link_ = LinkFor(ptsname(master));
        break;
      }
      case Kind::PtyFd: {
        // A terminal handed over as a descriptor, which the driver does not own.
        int master = Own(testlines::OpenPtyMaster());
        peer_read_ = peer_write_ = master;
        int slave = Own(open(ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC));
        link_ = LinkFor("fd:" + std::to_string(slave));
        break;
      }
      case Kind::Pipes: {
        int to_door[2];
        int from_door[2];
        pipe2(to_door, O_CLOEXEC);
        pipe2(from_door, O_CLOEXEC);
        Own(to_door[0]);
        Own(from_door[1]);
        peer_write_ = Own(to_door[1]);
        peer_read_ = Own(from_door[0]);
        link_ = platform::MakeInheritedLink(to_door[0], from_door[1], false);
        break;
      }
    }
    EXPECT_TRUE(link_ != nullptr);
    EXPECT_TRUE(link_ && link_->Init());
    if (kind == Kind::Tcp)
      peer_read_ = peer_write_ = Own(accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC));
  }

  ~Line() {
    link_.reset();
    for (int fd : fds_) close(fd);
  }

  DescriptorLink& link() { return *link_; }
  Kind kind() const { return kind_; }
  int peer_read() const { return peer_read_; }

  // The caller hangs up: every descriptor of the caller's end is closed.
  void PeerCloses(bool reset = false) {
    if (reset) {
      linger hard{1, 0};  // close with a reset instead of an orderly end
      setsockopt(peer_read_, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    }
    Disown(peer_read_);
    Disown(peer_write_);
    peer_read_ = peer_write_ = -1;
  }

  void PeerWrite(std::string_view bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
      ssize_t w = write(peer_write_, bytes.data() + done, bytes.size() - done);
      if (w <= 0) return;
      done += static_cast<std::size_t>(w);
    }
  }

  std::string PeerRead(std::size_t n) {
    std::string out;
    ReadFd(peer_read_, n, out);
    return out;
  }

  // Read until the line ends (end of file, or EIO from a pty master whose slave closed).
  bool PeerSeesEnd() {
    auto deadline = std::chrono::steady_clock::now() + kSafety;
    char buf[4096];
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd p{peer_read_, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      ssize_t got = read(peer_read_, buf, sizeof buf);
      if (got == 0 || (got < 0 && (errno == EIO || errno == ECONNRESET))) return true;
    }
    return false;
  }

  // What the door receives, `n` bytes, waiting on its input descriptor between polls.
  std::string DoorRead(std::size_t n) {
    std::string out;
    auto deadline = std::chrono::steady_clock::now() + kSafety;
    while (out.size() < n && std::chrono::steady_clock::now() < deadline) {
      if (link_->InputReady()) {
        out.push_back(static_cast<char>(link_->Receive()));
        continue;
      }
      if (link_->InputFd() < 0) break;
      pollfd p{link_->InputFd(), POLLIN, 0};
      poll(&p, 1, 100);
    }
    return out;
  }

  // Ask for the carrier until it goes (or the safety net).
  bool CarrierGoes() {
    auto deadline = std::chrono::steady_clock::now() + kSafety;
    while (link_->Carrier()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(5ms);
    }
    return true;
  }

 private:
  int Own(int fd) {
    fds_.push_back(fd);
    return fd;
  }
  void Disown(int fd) {
    for (int& own : fds_) {
      if (own == fd) {
        close(fd);
        own = -1;
      }
    }
    std::erase(fds_, -1);
  }

  Kind kind_;
  std::unique_ptr<DescriptorLink> link_;
  std::vector<int> fds_;
  int listener_ = -1;
  int peer_read_ = -1;
  int peer_write_ = -1;
};

class LinkDriverTest : public ::testing::TestWithParam<Kind> {};

TEST_P(LinkDriverTest, BytesBothWaysInOrder) {
  Line line(GetParam());
  // More than any kernel buffer holds, so the send has to wait for room.
  const std::string out = Pattern(1 << 20, 7);
  std::string received;
  std::thread caller([&] { ReadFd(line.peer_read(), out.size(), received); });
  line.link().Send(Span(out));
  line.link().Flush();
  caller.join();
  EXPECT_TRUE(received == out) << "received " << received.size() << " of " << out.size();

  const std::string in = Pattern(20000, 13);
  std::thread typist([&] { line.PeerWrite(in); });
  std::string got = line.DoorRead(in.size());
  typist.join();
  EXPECT_TRUE(got == in) << "received " << got.size() << " of " << in.size();
  EXPECT_TRUE(line.link().Carrier());
}

TEST_P(LinkDriverTest, InputReadyNeverBlocksOnAnIdleLine) {
  Line line(GetParam());
  EXPECT_FALSE(line.link().InputReady());
  EXPECT_FALSE(line.link().InputReady());
  EXPECT_TRUE(line.link().Carrier());
  line.PeerWrite("k");
  EXPECT_EQ(line.DoorRead(1), "k");
  EXPECT_FALSE(line.link().InputReady());
}

TEST_P(LinkDriverTest, CarrierUntilThePeerCloses) {
  Line line(GetParam());
  EXPECT_TRUE(line.link().Carrier());
  EXPECT_GE(line.link().InputFd(), 0);
  line.PeerCloses();
  EXPECT_TRUE(line.CarrierGoes());
  EXPECT_FALSE(line.link().Carrier());
  EXPECT_EQ(line.link().InputFd(), -1);  // the idle wait no longer wakes on a dead line
  line.link().Send(Span("after the end"));
  EXPECT_FALSE(line.link().OutputPending());
}

TEST_P(LinkDriverTest, HangupMakesThePeerSeeTheEndAndTheLinkStaysUnused) {
  Line line(GetParam());
  line.PeerWrite("typed ahead");
  EXPECT_TRUE(line.link().Carrier());  // reads the typed bytes ahead
  line.link().SetDtr(false);
  EXPECT_TRUE(line.PeerSeesEnd());
  line.link().SetDtr(true);
  EXPECT_FALSE(line.link().Carrier());
  EXPECT_FALSE(line.link().InputReady());
  EXPECT_EQ(line.link().InputFd(), -1);
  EXPECT_FALSE(line.link().OutputPending());
  line.link().Send(Span("never sent"));
  line.link().SetDtr(false);  // a second hang-up does nothing
}

TEST_P(LinkDriverTest, WriteToAVanishedPeerDropsTheBytesAndTheCarrier) {
  Line line(GetParam());
  line.PeerCloses();
  // Only sends here, no carrier check: it is the write error that marks the line gone. A TCP
  // peer answers the first bytes with a reset, so the error comes on a later send. SIGPIPE
  // keeps its default action in this process: a raised one would end the test.
  const std::string bytes = Pattern(4096, 3);
  for (int i = 0; i < 200 && line.link().InputFd() >= 0; ++i) {
    line.link().Send(Span(bytes));
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_EQ(line.link().InputFd(), -1);
  EXPECT_FALSE(line.link().Carrier());
  EXPECT_EQ(line.link().OutputQueued(), 0u);
}

TEST_P(LinkDriverTest, OutputPendingUntilThePeerHasTheBytes) {
  Line line(GetParam());
  // A local socket or a pipe keeps unread bytes on the sender's side; TCP keeps them until
  // they are acknowledged, which on loopback is at once; a pty hands them over at once.
  const bool counts_unread = line.kind() == Kind::SocketPair || line.kind() == Kind::Pipes;
  const std::string bytes = Pattern(1000, 5);
  line.link().Send(Span(bytes));
  EXPECT_TRUE(line.link().OutputPending());  // gathered, not yet written
  line.link().Flush();
  if (counts_unread) {
    EXPECT_TRUE(line.link().OutputPending());
    EXPECT_GE(line.link().OutputQueued(), 1u);
  }
  EXPECT_EQ(line.PeerRead(bytes.size()), bytes);
  auto deadline = std::chrono::steady_clock::now() + kSafety;
  while (line.link().OutputPending() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_FALSE(line.link().OutputPending());
  EXPECT_EQ(line.link().OutputQueued(), 0u);
}

TEST_P(LinkDriverTest, ASendThatCannotMoveGivesTheLineUp) {
  Line line(GetParam());
  CountingClock clock;
  platform::Clock* saved = platform::Current().clock;
  platform::Current().clock = &clock;
  line.link().SetSendStallLimit(200ms);
  // The caller keeps the line open but never reads.
  line.link().Send(Span(Pattern(std::size_t{64} << 20, 1)));
  platform::Current().clock = saved;
  EXPECT_GT(clock.served.load(), 0);  // the tick was served while the send waited
  EXPECT_FALSE(line.link().Carrier());
  EXPECT_EQ(line.link().InputFd(), -1);
  EXPECT_EQ(line.link().OutputQueued(), 0u);
}

TEST_P(LinkDriverTest, DeinitClosesOnlyWhatTheDriverOpened) {
  Line line(GetParam());
  // A socket, terminal or pipes handed over stay open for the BBS; a connection or device the
  // driver opened itself is closed, which the peer sees.
  const bool inherited =
      line.kind() == Kind::SocketPair || line.kind() == Kind::PtyFd || line.kind() == Kind::Pipes;
  line.link().Deinit();
  EXPECT_FALSE(line.link().Carrier());
  if (inherited) {
    pollfd p{line.peer_read(), POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, 50), 0);  // nothing to read: not even an end of file
  } else {
    EXPECT_TRUE(line.PeerSeesEnd());
  }
}

INSTANTIATE_TEST_SUITE_P(Lines, LinkDriverTest,
                         ::testing::Values(Kind::SocketPair, Kind::Tcp, Kind::Pty, Kind::PtyFd,
                                           Kind::Pipes),
                         KindName);

TEST(TcpLink, AResetDropsTheCarrier) {
  Line line(Kind::Tcp);
  line.PeerCloses(/*reset=*/true);
  EXPECT_TRUE(line.CarrierGoes());
  EXPECT_EQ(line.link().InputFd(), -1);
}

// A BBS's socket usually has Nagle on; the door's screens must not wait for the caller's
// acknowledgement, and the BBS must get its socket back as it was.
TEST(TcpNoDelay, WhileTheDoorHoldsAnInheritedSocketThenItsOwnSettingBack) {
  struct Row {
    const char* name;
    bool stdio_form;  // handed over as standard input and output instead of fd:N
    int before;
  } rows[] = {{"fd:N, Nagle on", false, 0},
              {"fd:N, Nagle off already", false, 1},
              {"standard input and output, Nagle on", true, 0}};
  auto no_delay = [](int fd) {
    int value = -1;
    socklen_t len = sizeof value;
    getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &value, &len);
    return value != 0;
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    int port = 0;
    const int listener = testlines::ListenOnLoopback(port, /*backlog=*/4);
    auto tcp = LinkFor("tcp:127.0.0.1:" + std::to_string(port));
    ASSERT_TRUE(tcp && tcp->Init());
    const int bbs_socket = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    setsockopt(bbs_socket, IPPROTO_TCP, TCP_NODELAY, &row.before, sizeof row.before);
    std::unique_ptr<DescriptorLink> link =
        row.stdio_form ? platform::MakeInheritedLink(bbs_socket, bbs_socket, false)
                       : LinkFor("fd:" + std::to_string(bbs_socket));
    ASSERT_TRUE(link && link->Init());
    EXPECT_TRUE(no_delay(bbs_socket));
    link->Deinit();
    EXPECT_EQ(no_delay(bbs_socket), row.before != 0);
    EXPECT_TRUE(no_delay(tcp->InputFd())) << "the door's own connection";
    close(bbs_socket);
    close(listener);
  }
}

TEST(InheritedLink, DescriptorsGoBackAsTheyCame) {
  int to_door[2];
  int from_door[2];
  ASSERT_EQ(pipe(to_door), 0);
  ASSERT_EQ(pipe(from_door), 0);
  {
    auto link = platform::MakeInheritedLink(to_door[0], from_door[1], false);
    ASSERT_TRUE(link->Init());
    EXPECT_TRUE(fcntl(to_door[0], F_GETFL) & O_NONBLOCK);
    link->Deinit();
  }
  EXPECT_FALSE(fcntl(to_door[0], F_GETFL) & O_NONBLOCK);
  EXPECT_FALSE(fcntl(from_door[1], F_GETFL) & O_NONBLOCK);
  for (int fd : {to_door[0], to_door[1], from_door[0], from_door[1]}) close(fd);
}

TEST(TelnetLink, NegotiatesFiltersAndEscapesOnARealSocket) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
  auto link = LinkFor("telnet:fd:" + std::to_string(sv[0]));
  ASSERT_TRUE(link && link->Init());
  link->Flush();
  std::string offer;
  ReadFd(sv[1], 12, offer);
  // WILL ECHO, WILL SUPPRESS-GO-AHEAD, WILL BINARY, DO BINARY
  EXPECT_EQ(offer, std::string("\xFF\xFB\x01\xFF\xFB\x03\xFF\xFB\x00\xFF\xFD\x00", 12));

  const std::string typed =
      "a\xFF\xFF\r\n\xFF\xFD\x18"
      "b";  // ..., DO TERMINAL-TYPE, b
  ASSERT_EQ(write(sv[1], typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
  std::string got;
  auto deadline = std::chrono::steady_clock::now() + kSafety;
  while (got.size() < 4 && std::chrono::steady_clock::now() < deadline) {
    if (link->InputReady()) {
      got.push_back(static_cast<char>(link->Receive()));
    } else {
      pollfd p{link->InputFd(), POLLIN, 0};
      poll(&p, 1, 100);
    }
  }
  EXPECT_EQ(got, "a\xFF\rb");
  link->Flush();
  std::string answer;
  ReadFd(sv[1], 3, answer);
  EXPECT_EQ(answer, "\xFF\xFC\x18");  // WONT TERMINAL-TYPE

  link->Send(Span("\xFFz"));
  link->Flush();
  std::string sent;
  ReadFd(sv[1], 3, sent);
  EXPECT_EQ(sent, "\xFF\xFFz");
  link.reset();
  close(sv[0]);
  close(sv[1]);
}

// The telnet link on one end of a socketpair, started, and the caller's end; the offer read.
struct TelnetLine {
  TelnetLine() {
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    link = LinkFor("telnet:fd:" + std::to_string(sv[0]));
    EXPECT_TRUE(link && link->Init());
    link->Flush();
    std::string offer;
    ReadFd(sv[1], 12, offer);
  }
  ~TelnetLine() {
    link.reset();
    close(sv[0]);
    close(sv[1]);
  }
  void Type(const std::string& bytes) const {
    EXPECT_EQ(write(sv[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  // `n` data bytes from the link, within the safety net.
  std::string Receive(std::size_t n) const {
    std::string got;
    const auto deadline = std::chrono::steady_clock::now() + kSafety;
    while (got.size() < n && std::chrono::steady_clock::now() < deadline) {
      if (link->InputReady()) {
        got.push_back(static_cast<char>(link->Receive()));
      } else {
        pollfd p{link->InputFd(), POLLIN, 0};
        poll(&p, 1, 100);
      }
    }
    return got;
  }

  int sv[2] = {-1, -1};
  std::unique_ptr<DescriptorLink> link;
};

// Outside binary mode CR NUL is Enter, but a NUL that comes a pause after a lone CR is a key of
// its own (NUL 48h is the Up key of a DOS terminal), on a real line.
TEST(TelnetLink, ANulLongAfterALoneCrIsAKeyNotDropped) {
  TelnetLine line;
  line.Type(std::string("\r\0", 2));  // Enter, in one piece
  EXPECT_EQ(line.Receive(1), "\r");
  line.Type("\r");
  EXPECT_EQ(line.Receive(1), "\r");
  std::this_thread::sleep_for(platform::kCrPartnerGap + std::chrono::milliseconds(20));
  line.Type(std::string("\0H", 2));
  EXPECT_EQ(line.Receive(2), std::string("\0H", 2));
}

// A door that switched the caller's binary mode on switches it off again when it lets the line
// go back to the BBS, so that the BBS's own line input gets what it had; a mode that was on
// before the door (the client never answered the offer) stays on.
TEST(TelnetLink, TheBinaryModeTheDoorSwitchedOnIsSwitchedOffWhenTheLineGoesBack) {
  const struct {
    const char* name;
    std::string answer;  // the client's answer to the offer, then a key
    std::string at_the_end;
  } cases[] = {
      {"agreed both ways", std::string("\xFF\xFD\x00\xFF\xFB\x00\xFF\xFD\x01x", 10),
       std::string("\xFF\xFC\x00\xFF\xFE\x00", 6)},
      {"on before the door", "\xFF\xFD\x01x", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TelnetLine line;
    line.Type(c.answer);
    EXPECT_EQ(line.Receive(1), "x");
    line.link->Deinit();
    EXPECT_GE(fcntl(line.sv[0], F_GETFD), 0) << "the BBS's descriptor was closed";
    shutdown(line.sv[0], SHUT_WR);  // the BBS's end: what the door sent is all there is
    std::string wire;
    ReadFd(line.sv[1], 64, wire);
    EXPECT_EQ(wire, c.at_the_end);
  }
}

// --- gathered output -----------------------------------------------------------------------

// A socketpair line whose writes are counted, for the flush rule of link.h.
class CountedLine : public DescriptorLink {
 public:
  explicit CountedLine(int fd) : DescriptorLink(false), fd_(fd) {}
  ~CountedLine() override { Deinit(); }
  int writes = 0;

 protected:
  bool Attach() override {
    in_fd_ = out_fd_ = fd_;
    MakeNonBlocking(fd_);
    return true;
  }
  void Release() override { RestoreFlags(); }
  void LowerLine() override { shutdown(fd_, SHUT_RDWR); }
  long WriteSome(const std::uint8_t* bytes, std::size_t n) override {
    ++writes;
    return DescriptorLink::WriteSome(bytes, n);
  }

 private:
  int fd_;
};

class GatheredOutput : public ::testing::Test {
 protected:
  GatheredOutput() {
    socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv_);
    link_ = std::make_unique<CountedLine>(sv_[0]);
    EXPECT_TRUE(link_->Init());
  }
  ~GatheredOutput() override {
    link_.reset();
    close(sv_[0]);
    close(sv_[1]);
  }

  // A screen as the door writes one: many small sends.
  std::string SendScreen(int pieces = 100) {
    std::string screen;
    for (int i = 0; i < pieces; ++i) {
      const std::string piece = "\x1B[" + std::to_string(i % 24 + 1) + ";1Hrow";
      link_->Send(Span(piece));
      screen += piece;
    }
    return screen;
  }
  bool PeerHasNothing() {
    pollfd p{sv_[1], POLLIN, 0};
    return poll(&p, 1, 0) == 0;
  }
  std::string PeerRead(std::size_t n) {
    std::string out;
    ReadFd(sv_[1], n, out);
    return out;
  }

  int sv_[2] = {-1, -1};
  std::unique_ptr<CountedLine> link_;
};

void NoTick() {}

TEST_F(GatheredOutput, EachFlushPointSendsWhatWasGatheredInOneWrite) {
  platform::LinuxClock clock;
  clock.SetTickVector(&NoTick);  // hooked, so that a key wait ends at the next tick
  platform::Clock* saved = platform::Current().clock;
  platform::Current().clock = &clock;
  struct Row {
    const char* name;
    std::function<void(DescriptorLink&)> flush_point;
  } rows[] = {
      {"Flush", [](DescriptorLink& link) { link.Flush(); }},
      {"the key wait", [&](DescriptorLink&) { clock.Wait({}); }},
      {"a delay", [&](DescriptorLink&) { clock.SleepMs(1); }},
      {"a delay of 0 ms", [&](DescriptorLink&) { clock.SleepMs(0); }},
      {"Deinit", [](DescriptorLink& link) { link.Deinit(); }},
      {"the hang-up (last: it shuts the line down)",
       [](DescriptorLink& link) { link.SetDtr(false); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    link_ = std::make_unique<CountedLine>(sv_[0]);
    ASSERT_TRUE(link_->Init());
    const std::string screen = SendScreen();
    EXPECT_TRUE(PeerHasNothing());
    EXPECT_EQ(link_->OutputQueued(), screen.size());
    EXPECT_EQ(link_->writes, 0);
    row.flush_point(*link_);
    EXPECT_EQ(link_->writes, 1);
    EXPECT_EQ(PeerRead(screen.size()), screen);
  }
  platform::Current().clock = saved;
}

// The runtime's limits on the call as a test scripts them: the mark a send takes when it
// starts to wait, and from the third wake on `answer`.
struct ScriptedLimits {
  static constexpr std::uint32_t kMark = 0x5A;
  static inline int marks = 0;
  static inline int asked = 0;
  static inline std::vector<std::uint32_t> marks_seen;
  static inline platform::SendWaitAnswer answer = platform::SendWaitAnswer::Wait;

  static std::uint32_t Mark() {
    ++marks;
    return kMark;
  }
  static platform::SendWaitAnswer Ask(std::uint32_t mark) {
    marks_seen.push_back(mark);
    return ++asked >= 3 ? answer : platform::SendWaitAnswer::Wait;
  }

  explicit ScriptedLimits(platform::SendWaitAnswer third) : saved_(platform::Current()) {
    marks = asked = 0;
    marks_seen.clear();
    answer = third;
    platform::Current().send_wait_mark = &Mark;
    platform::Current().send_wait = &Ask;
  }
  ~ScriptedLimits() {
    platform::Current().send_wait_mark = saved_.send_wait_mark;
    platform::Current().send_wait = saved_.send_wait;
  }

 private:
  platform::Services saved_;
};

// A caller who reads nothing: the send takes the mark once as it starts to wait, asks the
// runtime's limits at each wake, and once told to give up the caller's stream stops whole:
// what is not written yet and every later byte are dropped, and the line is left to the
// runtime (carrier, hang-up).
TEST_F(GatheredOutput, ASendToldToGiveUpStopsTheCallersStreamWhole) {
  const ScriptedLimits limits(platform::SendWaitAnswer::GiveUp);
  const std::string screen = Pattern(4 << 20, 7);  // far more than the socket's buffers hold
  link_->Send(Span(screen));
  link_->Flush();
  EXPECT_EQ(ScriptedLimits::marks, 1);
  EXPECT_EQ(ScriptedLimits::asked, 3);
  EXPECT_EQ(ScriptedLimits::marks_seen, std::vector<std::uint32_t>(3, ScriptedLimits::kMark));
  EXPECT_TRUE(link_->Carrier()) << "ending the call is the runtime's";
  EXPECT_EQ(link_->OutputQueued(), 0u) << "nothing more is owed to the caller";
  link_->Send(Span("next"));
  link_->Flush();
  std::string got;  // what the kernel had taken before the send gave up
  char buffer[65536];
  for (ssize_t n; (n = recv(sv_[1], buffer, sizeof buffer, MSG_DONTWAIT)) > 0;) {
    got.append(buffer, static_cast<std::size_t>(n));
  }
  EXPECT_GT(got.size(), 0u);
  EXPECT_LT(got.size(), screen.size()) << "the rest was dropped";
  EXPECT_TRUE(screen.starts_with(got)) << "a later send went out after a piece was dropped";
  link_->SetDtr(false);
  EXPECT_EQ(recv(sv_[1], buffer, sizeof buffer, 0), 0) << "the hang-up still drops the line";
}

// A line the runtime no longer uses: the send stops waiting but keeps its bytes, and they go
// in order, later ones behind them, at the next flush points.
TEST_F(GatheredOutput, ASendToldToWaitLaterKeepsItsBytesForTheNextFlushPoints) {
  const ScriptedLimits limits(platform::SendWaitAnswer::Later);
  const std::string screen = Pattern(1 << 20, 7);
  link_->Send(Span(screen));
  link_->Flush();
  EXPECT_GE(ScriptedLimits::asked, 3);
  EXPECT_GT(link_->OutputQueued(), 0u);
  link_->Send(Span("next"));
  std::string got;
  char buffer[65536];
  for (int flushes = 0; got.size() < screen.size() + 4 && flushes < 10000; ++flushes) {
    for (ssize_t n; (n = recv(sv_[1], buffer, sizeof buffer, MSG_DONTWAIT)) > 0;) {
      got.append(buffer, static_cast<std::size_t>(n));
    }
    link_->Flush();
  }
  EXPECT_TRUE(got == screen + "next") << got.size() << " bytes";
}

// Regression: the hang-up wrote what was gathered before it waiting for room, so a lock-out
// (whose popup comes just before it) or a time-out waited on a caller who read nothing until
// the stall limit. What the line takes goes before the hang-up; the rest goes with the line.
TEST_F(GatheredOutput, AHangUpDoesNotWaitForACallerWhoReadsNothing) {
  const ScriptedLimits limits(platform::SendWaitAnswer::Later);
  link_->SetSendStallLimit(200ms);
  const std::string screen = Pattern(1 << 20, 7);
  link_->Send(Span(screen));
  link_->Flush();  // the line is full, the rest still gathered
  ASSERT_GT(link_->OutputQueued(), 0u);
  ScriptedLimits::answer = platform::SendWaitAnswer::Wait;
  const int asked = ScriptedLimits::asked;
  link_->SetDtr(false);
  EXPECT_EQ(ScriptedLimits::asked, asked) << "the hang-up waited for room";
  std::string got;
  char buffer[65536];
  for (ssize_t n; (n = recv(sv_[1], buffer, sizeof buffer, 0)) > 0;) {
    got.append(buffer, static_cast<std::size_t>(n));
  }
  EXPECT_LT(got.size(), screen.size());
  EXPECT_TRUE(screen.starts_with(got));
}

TEST_F(GatheredOutput, GoesOutWhenItReachesTheLimit) {
  const std::string piece(1000, 'x');
  std::size_t sent = 0;
  while (sent < platform::kOutputGatherLimit) {
    EXPECT_EQ(link_->writes, 0);
    link_->Send(Span(piece));
    sent += piece.size();
  }
  EXPECT_EQ(link_->writes, 1);
  EXPECT_EQ(PeerRead(sent).size(), sent);
  link_->Send(Span(piece));
  EXPECT_TRUE(PeerHasNothing());  // a new gathering begins
}

TEST_F(GatheredOutput, NoByteWaitsPastTheNextTickWhileTheDoorComputes) {
  link_->Send(Span("a"));
  EXPECT_TRUE(PeerHasNothing());
  // The door computes for longer than a tick, calling no wait point, then writes again.
  std::this_thread::sleep_for(std::chrono::nanoseconds(platform::TickDeadlineNs(1)) + 5ms);
  link_->Send(Span("b"));
  EXPECT_EQ(link_->writes, 1);
  EXPECT_EQ(PeerRead(2), "ab");
}

// The idle wait's quiet answer (no input, no hang-up) stands in for asking the line again, but
// only until the next wait or delay: nothing that comes after it is ever missed.
using IdleWait = GatheredOutput;

TEST_F(IdleWait, AQuietWaitNeverHidesWhatComesAfterIt) {
  platform::LinuxClock clock;
  clock.SetTickVector(&NoTick);
  platform::Clock* saved = platform::Current().clock;
  platform::Current().clock = &clock;
  const int fd = link_->InputFd();
  auto quiet_wait = [&] {
    clock.Wait(std::span(&fd, 1));
    ASSERT_TRUE(clock.WaitFoundQuiet(fd));
    ASSERT_FALSE(link_->InputReady());
    ASSERT_TRUE(link_->Carrier());
  };

  quiet_wait();
  ASSERT_EQ(write(sv_[1], "k", 1), 1);
  clock.Wait(std::span(&fd, 1));  // returns at once: the byte is there
  EXPECT_TRUE(link_->InputReady());
  EXPECT_EQ(link_->Receive(), 'k');

  // The rest of an escape sequence, waited for with delays rather than key waits.
  quiet_wait();
  ASSERT_EQ(write(sv_[1], "[A", 2), 2);
  clock.SleepMs(0);
  EXPECT_TRUE(link_->InputReady());
  EXPECT_EQ(link_->Receive(), '[');
  EXPECT_EQ(link_->Receive(), 'A');

  quiet_wait();
  shutdown(sv_[1], SHUT_WR);  // the caller hangs up
  clock.Wait(std::span(&fd, 1));
  EXPECT_FALSE(link_->Carrier());
  platform::Current().clock = saved;
}

// Input and output on two descriptors (`stdio`): after a wait that found the input quiet, the
// output side is asked only when it is another line, yet a caller gone from either side is
// seen whatever the two are.
TEST(IdleWaitTwoDescriptors, TheCallerGoingIsSeenOnEitherSide) {
  struct Line {
    int in = -1;
    int out = -1;
    std::vector<int> held;  // the door's descriptors and the far ends, closed after the case
    int far_out = -1;       // closed to make the caller go
  };
  const struct {
    const char* name;
    std::function<Line()> make;
  } cases[] = {
      {"one socket on both",
       [] {
         int sv[2];
         socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv);
         const int out = dup(sv[0]);
         return Line{sv[0], out, {sv[0], out}, sv[1]};
       }},
      {"one pseudo-terminal on both",
       [] {
         const int master = testlines::OpenPtyMaster();
         const int in = open(ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
         const int out = dup(in);
         return Line{in, out, {in, out}, master};
       }},
      {"two sockets, the output's caller goes",
       [] {
         int a[2];
         int b[2];
         socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, a);
         socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, b);
         return Line{a[0], b[0], {a[0], a[1], b[0]}, b[1]};
       }},
      {"two pipes, the output's reader goes",
       [] {
         int a[2];
         int b[2];
         pipe2(a, O_CLOEXEC);
         pipe2(b, O_CLOEXEC);
         return Line{a[0], b[1], {a[0], a[1], b[1]}, b[0]};
       }},
  };
  platform::LinuxClock clock;
  clock.SetTickVector(&NoTick);
  platform::Clock* saved = platform::Current().clock;
  platform::Current().clock = &clock;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Line line = c.make();
    {
      std::unique_ptr<DescriptorLink> link = platform::MakeInheritedLink(line.in, line.out, false);
      ASSERT_TRUE(link->Init());
      const int fd = link->InputFd();
      clock.Wait(std::span(&fd, 1));
      ASSERT_TRUE(clock.WaitFoundQuiet(fd));
      EXPECT_TRUE(link->Carrier());
      close(line.far_out);
      clock.Wait(std::span(&fd, 1));
      EXPECT_FALSE(link->Carrier());
    }
    for (int fd : line.held) close(fd);
  }
  platform::Current().clock = saved;
}

// The modem-line logic of a serial port, on a pseudo-terminal with scripted modem lines (no
// real serial port on the test machine).
struct ScriptedModem : platform::ModemControl {
  std::optional<int> bits;  // nothing: no modem lines
  std::vector<bool>* dtr;
  std::optional<int> Get(int) override { return bits; }
  void SetDtr(int, bool high) override { dtr->push_back(high); }
};

class SerialOnPty : public ::testing::Test {
 protected:
  SerialOnPty() {
    master_ = testlines::OpenPtyMaster();
    path_ = ptsname(master_);
    // The BBS's own settings on the line: 2400 bps, cooked, hang up on close.
    watch_ = open(path_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios t;
    tcgetattr(watch_, &t);
    cfsetispeed(&t, B2400);
    cfsetospeed(&t, B2400);
    t.c_lflag |= ICANON | ECHO;
    t.c_cflag |= HUPCL;
    tcsetattr(watch_, TCSANOW, &t);
  }
  ~SerialOnPty() override {
    close(watch_);
    close(master_);
  }

  std::unique_ptr<DescriptorLink> Open(std::optional<int> modem_bits) {
    auto modem = std::make_unique<ScriptedModem>();
    modem->bits = modem_bits;
    modem->dtr = &dtr_;
    modem_ = modem.get();
    auto link = platform::MakeDeviceLink(path_, false, std::move(modem));
    EXPECT_TRUE(link->Init());
    return link;
  }

  termios Settings() {
    termios t;
    tcgetattr(watch_, &t);
    return t;
  }

  int master_ = -1;
  int watch_ = -1;  // a second descriptor on the line, to look at its settings
  std::string path_;
  std::vector<bool> dtr_;
  ScriptedModem* modem_ = nullptr;
};

TEST_F(SerialOnPty, RawEightBitAtTheSpeedTheBbsSet) {
  for (std::optional<int> modem :
       {std::optional<int>(TIOCM_CAR | TIOCM_DTR), std::optional<int>()}) {
    SCOPED_TRACE(modem ? "with modem lines" : "without modem lines");
    auto link = Open(modem);
    termios t = Settings();
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
    EXPECT_EQ(t.c_iflag & (ICRNL | IXON | IXOFF | ISTRIP), 0u);
    EXPECT_EQ(t.c_oflag & OPOST, 0u);
    EXPECT_EQ(t.c_cflag & (CSIZE | PARENB | CSTOPB), static_cast<tcflag_t>(CS8));
    EXPECT_EQ(t.c_cflag & HUPCL, 0u);  // closing the line at the end must not hang up
    EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B2400));
    EXPECT_EQ((t.c_cflag & CLOCAL) != 0, !modem) << "the carrier counts only with modem lines";
    link->Deinit();
    t = Settings();
    EXPECT_NE(t.c_lflag & ICANON, 0u) << "the BBS's settings come back";
    EXPECT_NE(t.c_cflag & HUPCL, 0u);
  }
}

TEST_F(SerialOnPty, CarrierIsDcdWhenThereAreModemLines) {
  auto link = Open(TIOCM_CAR | TIOCM_DTR | TIOCM_RTS);
  EXPECT_TRUE(link->Carrier());
  modem_->bits = TIOCM_DTR | TIOCM_RTS;  // DCD drops
  EXPECT_FALSE(link->Carrier());
  modem_->bits = TIOCM_CAR | TIOCM_DTR;  // and the line stays gone for this run
  EXPECT_FALSE(link->Carrier());
}

TEST_F(SerialOnPty, HangupDropsDtrAndRaisesItAgain) {
  auto link = Open(TIOCM_CAR | TIOCM_DTR);
  link->SetDtr(false);
  EXPECT_EQ(dtr_, (std::vector<bool>{false}));
  link->SetDtr(true);
  EXPECT_EQ(dtr_, (std::vector<bool>{false, true}));
  EXPECT_FALSE(link->Carrier());
  EXPECT_EQ(link->InputFd(), -1);
  // The modem hangs up on DTR; the port itself stays open (no end of file on the line).
  pollfd p{master_, POLLIN, 0};
  EXPECT_EQ(poll(&p, 1, 50), 0);
}

TEST_F(SerialOnPty, WithoutModemLinesTheCarrierLastsUntilHangup) {
  auto link = Open(std::nullopt);
  EXPECT_TRUE(link->Carrier());
  link->SetDtr(false);
  link->SetDtr(true);
  EXPECT_TRUE(dtr_.empty());  // nothing to drop: the line is closed instead
  EXPECT_FALSE(link->Carrier());
}

TEST(LinkAddress, Forms) {
  using Form = platform::LinkAddress::Form;
  struct Row {
    const char* value;
    bool valid;
    Form form;
    bool telnet;
    std::string detail;  // fd, host:port or path
  } rows[] = {
      {"stdio", true, Form::Stdio, false, ""},
      {"telnet:stdio", true, Form::Stdio, true, ""},
      {"fd:0", true, Form::Descriptor, false, "0"},
      {"fd:17", true, Form::Descriptor, false, "17"},
      {"telnet:fd:5", true, Form::Descriptor, true, "5"},
      {"tcp:bbs.example:2323", true, Form::Tcp, false, "bbs.example:2323"},
      {"tcp:127.0.0.1:23", true, Form::Tcp, false, "127.0.0.1:23"},
      {"tcp:[::1]:6023", true, Form::Tcp, false, "::1:6023"},
      {"telnet:tcp:localhost:23", true, Form::Tcp, true, "localhost:23"},
      {"/dev/ttyS0", true, Form::Device, false, "/dev/ttyS0"},
      {"telnet:/dev/pts/3", true, Form::Device, true, "/dev/pts/3"},
      {"", false, Form::Stdio, false, ""},
      {"STDIO", false, Form::Stdio, false, ""},
      {"stdio ", false, Form::Stdio, false, ""},
      {"telnet:", false, Form::Stdio, false, ""},
      {"telnet:telnet:stdio", false, Form::Stdio, false, ""},
      {"fd:", false, Form::Stdio, false, ""},
      {"fd:-1", false, Form::Stdio, false, ""},
      {"fd:3x", false, Form::Stdio, false, ""},
      {"fd:99999999999", false, Form::Stdio, false, ""},
      {"tcp:host", false, Form::Stdio, false, ""},
      {"tcp::23", false, Form::Stdio, false, ""},
      {"tcp:host:", false, Form::Stdio, false, ""},
      {"tcp:host:0", false, Form::Stdio, false, ""},
      {"tcp:host:65536", false, Form::Stdio, false, ""},
      {"tcp:::1:23", false, Form::Stdio, false, ""},
      {"dev/ttyS0", false, Form::Stdio, false, ""},
      {"/", false, Form::Stdio, false, ""},
      {"COM1", false, Form::Stdio, false, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.value);
    std::optional<platform::LinkAddress> a = platform::ParseLinkAddress(row.value);
    ASSERT_EQ(a.has_value(), row.valid);
    if (!a) continue;
    EXPECT_EQ(a->form, row.form);
    EXPECT_EQ(a->telnet, row.telnet);
    std::string detail;
    if (a->form == Form::Descriptor) detail = std::to_string(a->fd);
    if (a->form == Form::Tcp) detail = a->host + ":" + a->port;
    if (a->form == Form::Device) detail = a->path;
    EXPECT_EQ(detail, row.detail);
    EXPECT_EQ(platform::LinkAddressText(*a), row.value) << "written back as it was read";
  }
}

// DOOR_COM<P> picks the driver of port P - 1; nothing usable there means no driver answers.
TEST(OpenLinuxLink, ReadsDoorComOfThePort) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
  int closed_fd = dup(sv[0]);
  close(closed_fd);
  int port = 0;
  int listener = testlines::ListenOnLoopback(port, /*backlog=*/4);
  close(listener);  // nobody listens there any more: connection refused

  struct Row {
    const char* name;
    std::string com1;  // nullptr-like: "<unset>"
    std::string com2;
    int port;
    bool driver;   // a driver comes back
    bool answers;  // and its Init() succeeds
  } rows[] = {
      {"port 1 is DOOR_COM2", "<unset>", "fd:" + std::to_string(sv[0]), 1, true, true},
      {"DOOR_COM2 unset for port 1", "fd:" + std::to_string(sv[0]), "<unset>", 1, false, false},
      {"empty", "", "<unset>", 0, false, false},
      {"malformed", "serial", "<unset>", 0, false, false},
      {"descriptor not open", "fd:" + std::to_string(closed_fd), "<unset>", 0, false, false},
      {"no such port", "stdio", "<unset>", -1, false, false},
      {"connection refused", "tcp:127.0.0.1:" + std::to_string(port), "<unset>", 0, true, false},
      {"no such device", "/nonexistent/ttyS9", "<unset>", 0, true, false},
      {"not a terminal", "/dev/null", "<unset>", 0, true, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    for (auto [name, value] : {std::pair{"DOOR_COM1", row.com1}, {"DOOR_COM2", row.com2}}) {
      if (value == "<unset>") {
        unsetenv(name);
      } else {
        setenv(name, value.c_str(), 1);
      }
    }
    std::unique_ptr<platform::LinkDriver> link = platform::OpenLinuxLink(row.port);
    ASSERT_EQ(link != nullptr, row.driver);
    if (link) {
      EXPECT_EQ(link->Init(), row.answers);
      link->Deinit();
    }
  }
  unsetenv("DOOR_COM1");
  unsetenv("DOOR_COM2");
  close(sv[0]);
  close(sv[1]);
}

}  // namespace
