#include "platform/console/watch_socket.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>

#include "platform/cp437.h"

namespace platform {
namespace {

constexpr std::string_view kSocketSuffix = ".sock";

}  // namespace

std::string WatchSocketPath(std::string_view dir, pid_t pid) {
  std::string path(dir);
  path += '/';
  path += std::to_string(pid);
  path += kSocketSuffix;
  return path;
}

pid_t WatchSocketPid(std::string_view name) {
  if (!name.ends_with(kSocketSuffix)) return 0;
  name.remove_suffix(kSocketSuffix.size());
  if (name.empty() || name.front() == '0') return 0;
  pid_t pid = 0;
  const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), pid);
  if (error != std::errc() || end != name.data() + name.size() || pid <= 0) return 0;
  return pid;
}

std::optional<sockaddr_un> WatchSocketAddress(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return std::nullopt;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return address;
}

Reach ConnectWatchSocket(const std::string& path, OwnedFd& fd) {
  const std::optional<sockaddr_un> address = WatchSocketAddress(path);
  if (!address) return Reach::Failed;
  OwnedFd socket_fd(socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!socket_fd) return Reach::Failed;
  if (connect(socket_fd.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) ==
      0) {
    fd = std::move(socket_fd);
    return Reach::Connected;
  }
  if (errno == ECONNREFUSED) return Reach::Refused;
  if (errno == EAGAIN) return Reach::Full;
  return Reach::Failed;
}

bool IsSocketOf(const std::string& path, uid_t owner) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_uid == owner;
}

bool DeadWatchSocket(const std::string& path, uid_t owner) {
  OwnedFd fd;
  return IsSocketOf(path, owner) && ConnectWatchSocket(path, fd) == Reach::Refused;
}

std::optional<PeerCredentials> SocketPeer(int fd) {
  ucred cred{};
  socklen_t length = sizeof cred;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0 || length != sizeof cred) {
    return std::nullopt;
  }
  return PeerCredentials{cred.pid, cred.uid};
}

bool PeerMayWatch(const PeerCredentials& peer) {
  return peer.uid == geteuid() || peer.uid == 0;
}

std::string PrintableText(std::string_view text) {
  std::string out;
  while (!text.empty()) {
    const Utf8Char decoded = DecodeUtf8(text);
    if (decoded.status != Utf8Char::Status::Complete) {
      out += '?';  // a byte that is no UTF-8
      text.remove_prefix(1);
      continue;
    }
    const char32_t c = decoded.code_point;
    const bool shown = c >= 0x20 && !(c >= 0x7F && c < 0xA0) && !(c >= 0xD800 && c <= 0xDFFF);
    out.append(shown ? text.substr(0, decoded.length) : "?");
    text.remove_prefix(decoded.length);
  }
  return out;
}

}  // namespace platform
