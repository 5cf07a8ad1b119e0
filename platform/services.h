// The platform services the runtime reaches the outside world through. Programs install the
// Linux ones; tests install scripted ones behind the same seams.
#pragma once

#include "platform/console/console.h"
#include "platform/link/link.h"
#include "platform/process/clock.h"

namespace platform {

struct Services {
  Console* console = nullptr;       // never null once installed (HeadlessConsole at least)
  Clock* clock = nullptr;           // never null once installed
  LinkFactory open_link = nullptr;  // null: no driver answers on any port
  // Asked while a send waits for room on the link: true gives up the bytes of that send, so
  // that the runtime's limits on the call (time, inactivity, the end of the program) act
  // there too. Null: a send waits as long as the link allows.
  bool (*send_must_give_up)() = nullptr;
};

// The services in force. Starts out headless, with a real clock and no link driver.
Services& Current();

// Install the Linux services for a door process: the sysop's console chosen by DOOR_CONSOLE
// (or the controlling terminal), the monotonic timer, the DOOR_COM<P> link drivers, and the
// signal handling of process.h. Called once, first thing in main(). False when the door
// could not make the descriptors of its own that it needs (the descriptor limit).
bool InstallLinuxServices();

}  // namespace platform
