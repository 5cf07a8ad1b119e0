// Which file an open descriptor or a path is, so that two of them can be told to be the same
// line however each was opened: a terminal by its device number (/dev/tty as the controlling
// terminal it stands for), anything else (a socket, a pipe, a file) by device and inode.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

namespace platform {

struct FileIdentity {
  enum class Kind {
    Terminal,         // a character device: `device` is its device number
    UnknownTerminal,  // /dev/tty, whose real terminal could not be told
    File,             // a socket, pipe or file: `device` and `inode` of the inode
  };
  Kind kind = Kind::File;
  dev_t device = 0;
  ino_t inode = 0;
};

// Nothing when `fd` is not open.
std::optional<FileIdentity> IdentityOf(int fd);
// Nothing when `path` does not exist (a symbolic link is followed).
std::optional<FileIdentity> IdentityOfPath(const std::string& path);

// Whether `a` and `b` may be the same line. A terminal that cannot be told counts as every
// terminal, so that a doubt never puts the caller's line where only the sysop's may be.
bool MaybeSameLine(const FileIdentity& a, const FileIdentity& b);

// The device number of the process's controlling terminal; nothing when there is none or it
// cannot be told (a descriptor of /dev/tty only shows /dev/tty's own).
std::optional<dev_t> ControllingTerminalDevice();

}  // namespace platform
