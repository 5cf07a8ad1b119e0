// The subcommands, one file each.
#pragma once

#include "tavrin/command_line.h"

namespace tavrin {

int RunCommand(const Args& args);       // run_command.cpp
int OptionsCommand(const Args& args);   // options_command.cpp
int ExitInfoCommand(const Args& args);  // exitinfo_command.cpp
int WatchCommand(const Args& args);     // watch.cpp

}  // namespace tavrin
