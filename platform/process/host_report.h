// The door's report to the program that hosts it: `tavrin run` hands the door the write end of
// a pipe and names it in TAVRIN_REPORT_FD, and the door writes short lines there for the host
// to read once the door has ended ("charset utf-8", what the caller's terminal was found to
// be). Without the variable nothing is written anywhere.
#pragma once

#include <string_view>

namespace platform {

inline constexpr const char* kHostReportVariable = "TAVRIN_REPORT_FD";

// Take the descriptor TAVRIN_REPORT_FD names, first thing at start-up: only an open pipe that
// is not a standard descriptor and not the caller's line (a DOOR_COM<P> descriptor), so that a
// report can never reach the caller or a terminal. It is made close-on-exec, so that nothing
// the door starts holds it, and non-blocking. Called again, it reads the variable again.
void TakeHostReportChannel();

// One line (the newline added) on the host's channel, written whole or not at all, never
// waiting: a host that does not read loses the line, not the door's time. Nothing without a
// channel.
void ReportToHost(std::string_view line);

}  // namespace platform
