#include "platform/link/file_identity.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace platform {
namespace {

// /dev/tty: the process's controlling terminal, whichever that is.
const dev_t kControllingTerminal = makedev(5, 0);

FileIdentity IdentityOfStat(const struct stat& st) {
  FileIdentity identity;
  if (!S_ISCHR(st.st_mode)) {
    identity.kind = FileIdentity::Kind::File;
    identity.device = st.st_dev;
    identity.inode = st.st_ino;
    return identity;
  }
  identity.kind = FileIdentity::Kind::Terminal;
  identity.device = st.st_rdev;
  if (st.st_rdev == kControllingTerminal) {
    if (std::optional<dev_t> device = ControllingTerminalDevice()) {
      identity.device = *device;
    } else {
      identity.kind = FileIdentity::Kind::UnknownTerminal;
    }
  }
  return identity;
}

}  // namespace

std::optional<FileIdentity> IdentityOf(int fd) {
  struct stat st {};
  if (fd < 0 || fstat(fd, &st) != 0) return std::nullopt;
  return IdentityOfStat(st);
}

std::optional<FileIdentity> IdentityOfPath(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return std::nullopt;
  return IdentityOfStat(st);
}

bool MaybeSameLine(const FileIdentity& a, const FileIdentity& b) {
  using Kind = FileIdentity::Kind;
  if (a.kind == Kind::File || b.kind == Kind::File) {
    return a.kind == b.kind && a.device == b.device && a.inode == b.inode;
  }
  if (a.kind == Kind::UnknownTerminal || b.kind == Kind::UnknownTerminal) return true;
  return a.device == b.device;
}

std::optional<dev_t> ControllingTerminalDevice() {
  std::FILE* f = std::fopen("/proc/self/stat", "re");
  if (!f) return std::nullopt;
  char line[1024];
  const bool read = std::fgets(line, sizeof line, f) != nullptr;
  std::fclose(f);
  if (!read) return std::nullopt;
  // The command name in parentheses may hold anything; the fields follow the last ')'.
  const char* after = std::strrchr(line, ')');
  int tty_nr = 0;
  if (!after || std::sscanf(after + 1, " %*c %*d %*d %*d %d", &tty_nr) != 1) return std::nullopt;
  if (tty_nr == 0) return std::nullopt;
  const unsigned major_number = (static_cast<unsigned>(tty_nr) >> 8) & 0xFFF;
  const unsigned minor_number =
      (static_cast<unsigned>(tty_nr) & 0xFF) | ((static_cast<unsigned>(tty_nr) >> 12) & 0xFFF00);
  return makedev(major_number, minor_number);
}

}  // namespace platform
