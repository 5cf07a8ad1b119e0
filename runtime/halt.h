// The end of the program: the exit procedure chain, normal ends and run-time I/O errors.
#pragma once

#include <string_view>

#include "runtime/door_state.h"

namespace door {

// The exit procedure in force (nullptr: none). DoorInit puts DoorExitProc here.
ExitProcedure& CurrentExitProc();

// End the program with `code`: runs the exit procedure chain (each procedure is taken off
// before it runs, so one that ends the program again goes on with the rest of the chain), then
// ends the process with the last code set. Does not return.
[[noreturn]] void Halt(int code);

// The runtime's handler for SIGTERM, SIGINT, SIGQUIT and the other termination signals:
// Halt(128 + signal). A signal that comes while the program is already ending does not change
// the exit code; it only cuts the exit short (EndingBySignal).
void HaltBySignal(int signal_number);

// The program is ending because of a termination signal, or one came during the exit: the
// exit procedure no longer waits for the caller (the record is still written).
bool EndingBySignal();

// A run-time I/O error: one line on the local console naming the error and the file, then
// Halt(dos_error).
[[noreturn]] void RunTimeIoError(int dos_error, std::string_view file);

// One line on the local console at its cursor, in its current colour, ended by CR LF; also
// on standard error when no sysop sees the console. Never sent to the caller.
void ShowConsoleLine(std::string_view line);

}  // namespace door
