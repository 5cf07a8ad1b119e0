// The driver for the link DOOR_COM<P> names (link_address.cpp reads the variable).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/link_address.h"
#include "platform/link_fd.h"

namespace platform {

std::unique_ptr<LinkDriver> MakeLink(const LinkAddress& address) {
  switch (address.form) {
    case LinkAddress::Form::Stdio:
      return MakeStdioLink(address.telnet);
    case LinkAddress::Form::Descriptor: {
      struct stat st;
      if (fstat(address.fd, &st) != 0) return nullptr;  // not open: no driver answers
      if (S_ISSOCK(st.st_mode)) return MakeSocketLink(address.fd, address.telnet);
      if (isatty(address.fd)) return MakeTerminalLink(address.fd, address.telnet);
      return MakeStreamLink(address.fd, address.telnet);
    }
    case LinkAddress::Form::Tcp:
      return MakeTcpLink(address.host, address.port, address.telnet);
    case LinkAddress::Form::Device:
      return MakeDeviceLink(address.path, address.telnet);
  }
  return nullptr;
}

std::unique_ptr<LinkDriver> OpenLinuxLink(int port) {
  std::optional<LinkAddress> address = LinkAddressOfPort(port + 1);
  if (!address) return nullptr;
  return MakeLink(*address);
}

}  // namespace platform
