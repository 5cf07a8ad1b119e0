#include "platform/link/link_factory.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "platform/link/descriptor_link.h"

namespace platform {
namespace {

// The descriptors named by DOOR_COM<P> that were open at start; all taken as open until
// NoteInheritedDescriptors has looked (tests make links of their own descriptors).
bool g_inherited_noted = false;
std::vector<int> g_inherited;

bool OpenNow(int fd) {
  struct stat st;
  return fstat(fd, &st) == 0;
}

bool Inherited(int fd) {
  if (!g_inherited_noted) return OpenNow(fd);
  return std::find(g_inherited.begin(), g_inherited.end(), fd) != g_inherited.end();
}

}  // namespace

void NoteInheritedDescriptors() {
  g_inherited.clear();
  for (const PortLink& link : PortLinks()) {
    for (int fd : LineDescriptors(link.address)) {
      if (OpenNow(fd)) g_inherited.push_back(fd);
    }
  }
  g_inherited_noted = true;
}

std::unique_ptr<LinkDriver> MakeLink(const LinkAddress& address) {
  switch (address.form) {
    case LinkAddress::Form::Stdio:
      if (!Inherited(STDIN_FILENO) || !Inherited(STDOUT_FILENO)) return nullptr;
      return MakeStdioLink(address.telnet);
    case LinkAddress::Form::Descriptor: {
      struct stat st;
      // Not passed by the BBS: no driver answers.
      if (!Inherited(address.fd) || fstat(address.fd, &st) != 0) return nullptr;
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
