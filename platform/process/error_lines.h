// Lines for the sysop that no console shows: on standard error after the program's name, or to
// syslog when standard error is the caller's line (the doors' start-up failures and run-time
// errors, tavrin's reports), so that none of them ever reaches the caller.
#pragma once

#include <span>
#include <string_view>

#include "platform/link/link_address.h"

namespace platform {

class Console;

// How syslog marks the lines: a door's are errors, a tool's reports notices.
enum class LineLevel { Error, Notice };

// Decide where the lines go, before the caller's line can be hung up: to syslog when standard
// error is on the line of one of `callers` (IsOnLine), else to standard error. Until this is
// called they go to standard error.
void RouteErrorLines(std::span<const LinkAddress> callers, LineLevel level = LineLevel::Error);
// The same for a door: its callers are every link DOOR_COM<P> names.
void RouteDoorErrorLines();

// One UTF-8 line for the sysop: "PROGRAM: LINE" on standard error, or LINE to syslog under the
// program's name.
void WriteErrorLine(std::string_view line);

// `code`, or 1 when a write to standard output failed (file_io.h, StandardOutputError): then
// one line "write error: REASON" ("write error: No space left on device"), as the GNU tools
// end, but none for a reader that has gone (a closed pipe), which chose to read no more.
int ExitCodeAfterOutput(int code);

// A line that the runtime writes on the local console for a start-up failure or a run-time
// error, in code page 437. With no console that a sysop sees it goes out through
// WriteErrorLine at once; with one, it is kept and written again on the sysop's terminal once
// the door has given the terminal back (PrintKeptLines), so that it outlives the door's screen.
void ReportLine(std::string_view line);
// The last few lines ReportLine kept, on `console` after its Restore().
void PrintKeptLines(Console& console);

}  // namespace platform
