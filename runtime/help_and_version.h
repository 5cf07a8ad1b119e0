// `--help` and `--version` of the door programs, answered before start-up.
#pragma once

#include <string_view>

namespace door {

// `--help` or `--version` as the only argument: print the usage (`usage`, then the environment
// variables the door reads and where the manual is) or "<program> <version>" on standard output
// and return true; the program then ends with exit code 0 without reading or writing any
// RemoteAccess file. Anything else is left to the door's main body, so a file of that name is
// still reachable as `./--help`.
bool AnswerInfoOption(int argc, const char* const* argv, std::string_view program,
                      std::string_view usage);

}  // namespace door
