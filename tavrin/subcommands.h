// The table of subcommands and the one entry that dispatches to them. A new subcommand is one
// row here and one file with its function.
#pragma once

#include <span>
#include <string_view>

#include "tavrin/command_line.h"

namespace tavrin {

struct Subcommand {
  std::string_view name;
  std::string_view usage;  // what follows "tavrin NAME" on the usage line
  std::string_view help;   // the rest of its --help
  int (*run)(const Args& args);
};

std::span<const Subcommand> Subcommands();

// tavrin's entry: `tavrin SUBCOMMAND ARGS...`, `--help` and `--version` for the tool and for
// every subcommand.
int Main(int argc, char** argv);

}  // namespace tavrin
