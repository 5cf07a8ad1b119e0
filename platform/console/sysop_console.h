// Opening the sysop's console for a door process.
#pragma once

#include <memory>

#include "platform/console/console.h"

namespace platform {

// DOOR_CONSOLE=none gives a headless console, DOOR_CONSOLE=<terminal device> that terminal,
// unset the controlling terminal when there is one; either only when it is not the caller's
// line (CallersLinkOn, link/link_address.h) and the door is not a background job of it. A
// door with no terminal to use listens for a watcher (watched_console.h). Never returns null.
std::unique_ptr<Console> OpenSysopConsole();

}  // namespace platform
