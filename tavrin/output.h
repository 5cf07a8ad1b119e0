// Standard output of the subcommands (what they are asked for; errors go to the sysop).
#pragma once

#include <string_view>

namespace tavrin {

// All of `text` to standard output; false when it could not be written.
bool PrintOut(std::string_view text);

}  // namespace tavrin
