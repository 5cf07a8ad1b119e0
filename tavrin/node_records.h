// The RemoteAccess records a door reads, made from a drop file's caller through the runtime's
// record codec (runtime/records.h).
#pragma once

#include <cstdint>

#include "runtime/records.h"
#include "tavrin/drop_file.h"

namespace tavrin {

// The speed written for a remote caller whose drop file says 0: a speed of 0 is a local call
// to the doors. Speeds beyond what the record's 16-bit field holds are written as its largest.
inline constexpr std::uint32_t kRemoteSpeedWhenUnknown = 115200;

// CONFIG.RA: version 2.00, the inactivity time-out, the status line bright white on blue
// (StatusFore 15, StatusBack 0), no system path (MODEM.RA is in the node directory).
door::RaConfigRecord MakeConfigRa(std::int16_t inactivity_seconds);

// EXITINFO.BBS for `caller`: what the drop file gives and the speed (0 for a local call),
// everything else 0, flag sets C and D too (the store's flags go there). Text is cut to the
// record's field lengths.
door::ExitInfoRecord MakeExitInfo(const DropCaller& caller, bool remote);

// The speed field for a call: 0 when local, else the drop file's speed (kRemoteSpeedWhenUnknown
// for 0), at most 65535.
std::uint16_t RecordSpeed(std::uint32_t speed, bool remote);

}  // namespace tavrin
