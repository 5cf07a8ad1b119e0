// The logon door's main body: the yes/no screen, the chooser and the first-time option editor.
#pragma once

#include <string_view>

#include "options/option_config.h"
#include "options/option_flags.h"

namespace door {

// The flow that runs between the runtime's start-up and exit. Returns when the flow is done;
// the program then ends with exit code 0. An empty `option_path` does nothing at all.
void LogonDoorMain(std::string_view option_path);

// The two answers of the yes/no screen, each drawn at its place from the option file.
inline constexpr std::string_view kYesAnswer = " Yes ";
inline constexpr std::string_view kNoAnswer = " No! ";

// The yes/no chooser: draws " Yes " and " No! " with the current answer highlighted, flips
// YesNoAnswer on every key but Enter, and returns on Enter.
void AskYesNo(const OptionConfig& config, OptionFlags& flags);

}  // namespace door
