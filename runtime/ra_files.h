// Reading CONFIG.RA, EXITINFO.BBS and MODEM.RA into DoorState.
#pragma once

namespace door {

// Fills DoorState.RaConfig, DoorState.ExitInfo and DoorState.Modem and leaves
// DoorState.ExitInfoFile naming EXITINFO.BBS. Any problem ends the program through DoorFatal.
void ReadRaFiles();

}  // namespace door
