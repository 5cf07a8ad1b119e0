// A generated ANSI screen file, for the display's throughput.
#pragma once

#include <cstddef>
#include <string>

namespace bench {

// About `size` bytes (whole rows, at least `size`) of the kind of screen BBS drawing programs
// write: rows of 79 columns ended by CR LF, in runs of 3 to 12 cells of letters and code page
// 437 block, shade and line glyphs, each run in its own colour (SGR with one to three
// parameters), now and then a cursor-forward skip. The same bytes on every call. It holds no
// Ctrl-Z and never the text " No! ", so a reader can tell where the logon door's answers
// begin after it.
std::string MakeAnsiArt(std::size_t size);

}  // namespace bench
