// Door start-up, the timer tick, the exit procedure and fatal errors.
#pragma once

#include <cstdint>
#include <string_view>

namespace door {

// Everything before a door's main body: the platform services, FossilUnitInit, VideoInit,
// then DoorInit. Programs call this first; on failure it does not return.
void DoorStartup();

// The runtime's start-up: DoorState reset, exit procedure, RemoteAccess files, graphics mode,
// start totals, DoorStartComm, then the caller's charset (with DOOR_CHARSET=auto their terminal
// is asked), which goes to the host's report channel too. Does not return on failure
// (DoorFatal).
void DoorInit();
// Open the link, check the carrier, start the clock and the tick, draw the first status page.
void DoorStartComm();
// Remove the status line, unhook the tick, close the link, show the cursor.
void DoorStopComm();
// The exit procedure: wait for unsent output, DoorStopComm, charge time and downloads, write
// EXITINFO.BBS back, hand on to the saved exit procedure.
void DoorExitProc();
// The exit procedure's wait for unsent output is under way (from its start until the link is
// let go), and has come to its end (the output stopped moving, or the wait took its longest):
// a send waiting for room gives up.
bool ExitDrainGoingOn();
bool ExitDrainOver();
// The timer-tick handler, about 18.2065 calls a second.
void DoorTimerTick();
// Show `message` (cut to 80 characters) on the local console and end with `code`.
[[noreturn]] void DoorFatal(std::string_view message, std::uint8_t code);
// Wait `ms` milliseconds.
void DoorDelayMs(std::uint16_t ms);

}  // namespace door
