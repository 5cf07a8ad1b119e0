#include "platform/console_guard.h"

#include <optional>

#include "platform/file_identity.h"
#include "platform/link_address.h"

namespace platform {

int CallersLinkOn(int fd) {
  const std::optional<FileIdentity> line = IdentityOf(fd);
  if (!line) return 0;
  for (int port = kFirstPort; port <= kLastPort; ++port) {
    const std::optional<LinkAddress> address = LinkAddressOfPort(port);
    if (!address) continue;
    for (const FileIdentity& caller : LineIdentities(*address)) {
      if (MaybeSameLine(*line, caller)) return port;
    }
  }
  return 0;
}

}  // namespace platform
