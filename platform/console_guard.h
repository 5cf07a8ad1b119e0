// Whether a descriptor is on the caller's line, told by identity: the same terminal device, or
// the same socket, pipe or file, as a link that DOOR_COM<P> names. The sysop's console is
// never the caller's terminal, and no error line goes onto the caller's line.
#pragma once

namespace platform {

// P of the first DOOR_COM<P> whose link is on the same line as `fd`, or 0 when none is. Every
// port 1-255 counts: the console is chosen before MODEM.RA says which port the call is on.
int CallersLinkOn(int fd);

}  // namespace platform
