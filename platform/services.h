// The platform services the runtime reaches the outside world through. Programs install the
// Linux ones; tests install scripted ones behind the same seams.
#pragma once

#include <cstdint>

#include "platform/console/console.h"
#include "platform/link/link.h"
#include "platform/process/clock.h"

namespace platform {

// What a send that waits for room on the link is to do next.
enum class SendWaitAnswer {
  // Wait on for room.
  Wait,
  // Stop waiting and keep the bytes: they go as the line takes them at the next flush points.
  // For a line the runtime no longer uses (time up), which must not hold up the door.
  Later,
  // Stop the caller's stream here: the bytes not yet written and every later one are dropped,
  // so that what the caller gets is a prefix of what the door wrote, never a stream with a
  // piece missing. The line itself stays (ending it is the runtime's).
  GiveUp,
};

struct Services {
  Console* console = nullptr;       // never null once installed (HeadlessConsole at least)
  Clock* clock = nullptr;           // never null once installed
  LinkFactory open_link = nullptr;  // null: no driver answers on any port
  // The runtime's limits on the call, for a send that waits for room on the link: the send
  // takes send_wait_mark() when it starts to wait and asks send_wait(mark) each time it
  // wakes, so that the limits (time, inactivity, the sysop's hang-up, the end of the program)
  // act there too. Null: a send waits as long as the link allows.
  std::uint32_t (*send_wait_mark)() = nullptr;
  SendWaitAnswer (*send_wait)(std::uint32_t mark) = nullptr;
};

// The services in force. Starts out headless, with a real clock and no link driver.
Services& Current();

// Install the Linux services for a door process: the sysop's console chosen by DOOR_CONSOLE
// (or the controlling terminal), the monotonic timer, the DOOR_COM<P> link drivers, and the
// signal handling of signals.h. Called once, first thing in main(). False when the door
// could not make the descriptors of its own that it needs (the descriptor limit).
bool InstallLinuxServices();

}  // namespace platform
