// The option editor both doors run.
#pragma once

#include <cstddef>
#include <string_view>

#include "options/option_config.h"
#include "options/option_flags.h"

namespace door {

inline constexpr char kLineBreak[] = "\x0A\x0D";  // line feed, then carriage return

// Where the editor shows an item's texts: the label from column 11 to the end of its row, the
// help lines from column 1 of rows 20 and 21 up to column 79 (the editor blanks the help rows
// with 79 spaces, and a help line of 80 would take the cursor onto the row below).
inline constexpr int kLabelColumn = 11;
inline constexpr int kHelpRow = 20;
inline constexpr std::size_t kLongestLabel = 80 - kLabelColumn + 1;
inline constexpr std::size_t kLongestHelpLine = 79;

// The red header a door draws above the editor: the screen cleared, a bar of `bar_writes`
// writes of 79 spaces in 4Fh (a line break after the first), `title` on row 1. Leaves the
// cursor at (1, 2) in 4Fh, where the editor writes its prompt.
void DrawEditorHeader(int bar_writes, std::string_view title);

// Let the caller set the fourteen items; sets SetupDone and stores the flags into
// DoorState.ExitInfo.
void RunOptionEditor(const OptionConfig& config, OptionFlags& flags);

}  // namespace door
