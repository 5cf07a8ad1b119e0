// `--help` and `--version` of the door programs, answered before start-up.
#pragma once

#include <optional>
#include <string_view>

namespace door {

// `--help` or `--version` as the only argument: print the usage (`usage`, then the environment
// variables the door reads and where the manual is) or "<program> <version>" on standard output
// and return the exit code the program then ends with, without reading or writing any
// RemoteAccess file: 0, or 1 when standard output could not be written (told in one line on
// standard error). Nothing for anything else, which is left to the door's main body, so a file
// of that name is still reachable as `./--help`.
std::optional<int> AnswerInfoOption(int argc, const char* const* argv, std::string_view program,
                                    std::string_view usage);

}  // namespace door
