// The option editor both doors run.
#pragma once

#include "options/option_config.h"
#include "options/option_flags.h"

namespace door {

inline constexpr char kLineBreak[] = "\x0A\x0D";  // line feed, then carriage return

// Let the caller set the fourteen items; sets SetupDone and stores the flags into
// DoorState.ExitInfo.
void RunOptionEditor(const OptionConfig& config, OptionFlags& flags);

}  // namespace door
