#include "platform/console/watch_socket.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <linux/unix_diag.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <vector>

#include "platform/cp437.h"

namespace platform {
namespace {

constexpr std::string_view kSocketSuffix = ".sock";

// The inodes of the listening UNIX sockets bound to the file with inode `ino` on device `dev`
// (stat's numbers), from the kernel's socket diagnostics; nothing when it does not answer.
// The kernel's NLMSG_OK and RTA_OK compare an int length with unsigned sizes.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wsign-compare"
std::optional<std::vector<ino_t>> ListenersBoundTo(dev_t dev, ino_t ino) {
  OwnedFd fd(socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
  if (!fd) return std::nullopt;
  struct {
    nlmsghdr header;
    unix_diag_req request;
  } ask{};
  ask.header.nlmsg_len = sizeof ask;
  ask.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  ask.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  ask.request.sdiag_family = AF_UNIX;
  ask.request.udiag_states = 1U << TCP_LISTEN;
  ask.request.udiag_show = UDIAG_SHOW_VFS;
  if (send(fd.get(), &ask, sizeof ask, 0) != static_cast<ssize_t>(sizeof ask)) {
    return std::nullopt;
  }
  // The kernel's own numbering of the device, not stat's.
  const std::uint32_t kernel_dev = (major(dev) << 20) | minor(dev);
  std::vector<ino_t> found;
  alignas(nlmsghdr) char buffer[16384];
  while (true) {
    const ssize_t n = recv(fd.get(), buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    int left = static_cast<int>(n);
    for (auto* message = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(message, left);
         message = NLMSG_NEXT(message, left)) {
      if (message->nlmsg_type == NLMSG_DONE) return found;
      if (message->nlmsg_type == NLMSG_ERROR) return std::nullopt;
      const auto* diag = static_cast<const unix_diag_msg*>(NLMSG_DATA(message));
      int attributes = static_cast<int>(message->nlmsg_len - NLMSG_LENGTH(sizeof *diag));
      for (auto* attribute = reinterpret_cast<const rtattr*>(diag + 1);
           RTA_OK(attribute, attributes); attribute = RTA_NEXT(attribute, attributes)) {
        if (attribute->rta_type != UNIX_DIAG_VFS ||
            RTA_PAYLOAD(attribute) < sizeof(unix_diag_vfs)) {
          continue;
        }
        unix_diag_vfs vfs{};
        std::memcpy(&vfs, RTA_DATA(attribute), sizeof vfs);
        if (vfs.udiag_vfs_ino == ino && vfs.udiag_vfs_dev == kernel_dev) {
          found.push_back(diag->udiag_ino);
        }
      }
    }
  }
}
#pragma GCC diagnostic pop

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

Holder ListenerHolder(const std::string& path, pid_t pid) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) return Holder::No;
  const std::optional<std::vector<ino_t>> listeners = ListenersBoundTo(st.st_dev, st.st_ino);
  if (!listeners || listeners->empty()) return Holder::Unknown;
  const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
  DIR* dir = opendir(fds.c_str());
  if (!dir) return Holder::Unknown;
  Holder holder = Holder::No;
  while (const dirent* entry = readdir(dir)) {
    char target[64];
    const ssize_t n = readlinkat(dirfd(dir), entry->d_name, target, sizeof target - 1);
    if (n <= 0) continue;
    const std::string_view link(target, static_cast<std::size_t>(n));
    for (const ino_t inode : *listeners) {
      if (link == "socket:[" + std::to_string(inode) + "]") holder = Holder::Yes;
    }
  }
  closedir(dir);
  return holder;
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
