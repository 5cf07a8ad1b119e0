// The option editor both doors run.
#pragma once

#include <string_view>

#include "options/option_config.h"
#include "options/option_flags.h"

namespace door {

inline constexpr char kLineBreak[] = "\x0A\x0D";  // line feed, then carriage return

// The red header a door draws above the editor: the screen cleared, a bar of `bar_writes`
// writes of 79 spaces in 4Fh (a line break after the first), `title` on row 1. Leaves the
// cursor at (1, 2) in 4Fh, where the editor writes its prompt.
void DrawEditorHeader(int bar_writes, std::string_view title);

// Let the caller set the fourteen items; sets SetupDone and stores the flags into
// DoorState.ExitInfo.
void RunOptionEditor(const OptionConfig& config, OptionFlags& flags);

}  // namespace door
