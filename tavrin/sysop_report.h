// Lines for the sysop: "tavrin: ..." on standard error, or to syslog when standard error is the
// caller's line (told by identity: the same open file as the caller's link), so that nothing
// meant for the sysop ever reaches the caller.
#pragma once

#include <string_view>

namespace tavrin {

// The caller's link is on descriptor `fd` (-1: no caller line, a local call). Until this is
// called, a socket on standard input counts as the caller's line.
void SetCallerLine(int fd);

// One line, "tavrin: " + `line`, to the sysop.
void ReportToSysop(std::string_view line);

}  // namespace tavrin
