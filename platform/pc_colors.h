// PC text colours as ANSI terminals number them: the one map behind the SGR sequences sent to
// the caller and the ones drawn on the sysop's terminal.
#pragma once

#include <cstdint>

namespace platform {

// ANSI colour digit for each PC colour number. The PC counts blue, green, red in bits 0-2
// (0 black, 1 blue, 2 green, 3 cyan, 4 red, 5 magenta, 6 brown, 7 light grey); ANSI counts
// red, green, blue (0 black, 1 red, 2 green, 3 yellow, 4 blue, 5 magenta, 6 cyan, 7 white).
inline constexpr std::uint8_t ColorMap[8] = {0, 4, 2, 6, 1, 5, 3, 7};

}  // namespace platform
