// Signals and the end of the process.
#pragma once

#include <string_view>

namespace platform {

// SIGTERM, SIGINT, SIGQUIT and every other signal whose default would end the process
// quietly (SIGALRM, SIGUSR1, SIGUSR2, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGPWR, SIGIO,
// the real-time signals, ...) end the program through the runtime's exit procedure; the
// handler set here is called on the main thread at the next wait or send, never inside the
// signal handler itself. SIGHUP marks the caller's line as gone. SIGPIPE is ignored. A fault
// (SIGABRT, SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGSYS, SIGTRAP) gives the sysop's terminal back
// from inside the handler and then ends the process as that signal would. After a stop,
// SIGCONT takes the terminal over again and redraws it; SIGWINCH has the console look at its
// terminal's size. Each of these signals is unblocked, whatever mask the door was started
// with. False when the door cannot make the
// descriptors it needs for this (the descriptor limit).
using TerminationHandler = void (*)(int signal_number);
bool InstallSignalHandling(TerminationHandler on_terminate);

// Descriptor that becomes readable when a signal arrives (for the idle wait's poll), or -1.
int SignalWakeFd();
// Run the termination handler when a termination signal is pending, and take the console
// back after a stop. Called at wait points.
void DispatchPendingSignals();
// The same at a wait for a file that may never end (a FIFO, a device): nothing else could
// end such a wait, so a hang-up ends the program too, with 128 + SIGHUP.
void DispatchSignalsInFileWait();
// A SIGHUP has been received: the caller's line is gone.
bool HangupSignalled();
// A SIGWINCH has come since the last call (the signal wakes the idle wait too): the console's
// terminal may have a new size.
bool TakeResizeSignal();

// Give the console back, show the lines kept for it (error_lines.h) and end the process with
// `code`. Does not return.
[[noreturn]] void ExitProcess(int code);

}  // namespace platform
