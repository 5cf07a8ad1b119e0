// The Linux drivers for the links DOOR_COM<P> names (link_address.h reads the variable).
#pragma once

#include <memory>

#include "platform/link/link.h"
#include "platform/link/link_address.h"

namespace platform {

// The driver for a parsed address. Opens nothing; an inherited descriptor that is not open
// gives nullptr.
std::unique_ptr<LinkDriver> MakeLink(const LinkAddress& address);

// The LinkFactory of a door process: the driver of DOOR_COM<port + 1>, or nullptr.
std::unique_ptr<LinkDriver> OpenLinuxLink(int port);

// Note which descriptors that DOOR_COM<P> values name (fd:N, and 0 and 1 for stdio) are open
// now, before the door opens any of its own: from then on MakeLink takes only those, so one
// the BBS did not pass is "not open" even when the door's own has that number since.
void NoteInheritedDescriptors();

}  // namespace platform
