// Socket links: an inherited socket (`fd:N`, the way Linux BBSes hand a caller to a door) and
// a connection of our own (`tcp:HOST:PORT`). Hang-up shuts the socket down both ways, which
// the peer sees whoever else holds the socket. The descriptor's flags are never changed:
// every call asks for non-blocking I/O itself, and no send can raise SIGPIPE. A TCP socket has
// TCP_NODELAY while the door holds it; an inherited one gets its own setting back.
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "platform/link/descriptor_link.h"

namespace platform {
namespace {

class SocketLink : public DescriptorLink {
 public:
  SocketLink(int fd, bool telnet) : DescriptorLink(telnet), inherited_fd_(fd) {}
  ~SocketLink() override { Deinit(); }

 protected:
  bool Attach() override {
    int type = 0;
    socklen_t len = sizeof type;
    if (getsockopt(inherited_fd_, SOL_SOCKET, SO_TYPE, &type, &len) != 0) return false;
    in_fd_ = out_fd_ = inherited_fd_;
    MakeNoDelay(inherited_fd_);
    return true;
  }

  void Release() override { RestoreFlags(); }  // inherited: stays open for the BBS

  void LowerLine() override { shutdown(in_fd_, SHUT_RDWR); }

  long WriteSome(const std::uint8_t* bytes, std::size_t n) override {
    return send(out_fd_, bytes, n, MSG_NOSIGNAL | MSG_DONTWAIT);
  }

  long ReadSome(std::uint8_t* bytes, std::size_t n) override {
    return recv(in_fd_, bytes, n, MSG_DONTWAIT);
  }

 private:
  int inherited_fd_;
};

// Connect `fd` (non-blocking) to `address`, waiting at most kConnectTimeout.
bool ConnectWithTimeout(int fd, const addrinfo& address) {
  if (connect(fd, address.ai_addr, address.ai_addrlen) == 0) return true;
  if (errno != EINPROGRESS && errno != EINTR) return false;
  auto deadline = std::chrono::steady_clock::now() + kConnectTimeout;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, POLLOUT, 0};
    int ready = poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    int error = 0;
    socklen_t len = sizeof error;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0) return false;
    return error == 0;
  }
}

class TcpLink : public SocketLink {
 public:
  TcpLink(std::string host, std::string port, bool telnet)
      : SocketLink(-1, telnet), host_(std::move(host)), port_(std::move(port)) {}
  ~TcpLink() override { Deinit(); }

 protected:
  bool Attach() override {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host_.c_str(), port_.c_str(), &hints, &found) != 0) return false;
    int fd = -1;
    for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
      fd = socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
      if (fd < 0) continue;
      if (ConnectWithTimeout(fd, *a)) break;
      close(fd);
      fd = -1;
    }
    freeaddrinfo(found);
    if (fd < 0) return false;
    in_fd_ = out_fd_ = fd;
    MakeNoDelay(fd);
    return true;
  }

  void Release() override {
    RestoreFlags();
    if (in_fd_ >= 0) close(in_fd_);
  }

 private:
  std::string host_;
  std::string port_;
};

}  // namespace

std::unique_ptr<DescriptorLink> MakeSocketLink(int fd, bool telnet) {
  return std::make_unique<SocketLink>(fd, telnet);
}

std::unique_ptr<DescriptorLink> MakeTcpLink(std::string host, std::string port, bool telnet) {
  return std::make_unique<TcpLink>(std::move(host), std::move(port), telnet);
}

}  // namespace platform
