// The door's process in its node directory: found by name, started with its environment, tied
// to tavrin's life, waited for, with every termination signal sent to tavrin passed on to it;
// and tavrin's own signals and hold on the caller's line around it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/link/link_address.h"

namespace tavrin {

struct DoorLaunch {
  std::string program;                   // path of the door's executable
  std::vector<std::string> argv;         // argv[0] first
  std::string directory;                 // its working directory
  std::vector<std::string> environment;  // "NAME=value", the whole environment
  // The caller's line the door takes over: once the door runs, tavrin lets go of its own
  // descriptors of it (LetGoOfCallersLine). None: a local call, or a link the door opens.
  std::optional<platform::LinkAddress> callers_line;
};

// At tavrin's start: SIGPIPE ignored (a write to a pipe or socket whose reader has gone fails
// with EPIPE, so that a line for the sysop that nobody reads can never end tavrin before the
// store), and the signals tavrin passes on to a door unblocked, whatever mask its starter gave
// it.
void TakeSignalsAtStart();

// Start the door and wait for it. Every signal that would end tavrin and can be caught
// (SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGALRM, SIGUSR1, SIGUSR2, SIGXCPU, SIGXFSZ, SIGVTALRM,
// SIGPROF, SIGPWR, SIGIO, SIGSTKFLT and the real-time signals) that reaches tavrin meanwhile is
// sent on to the door, whose end is then waited for as any other; those signals stay blocked
// afterwards, so that tavrin's own end (the store) comes before any of them. The door starts
// with those signals unblocked, SIGPIPE at its default, and a SIGHUP of its own when tavrin
// ends before it (killed: SIGKILL cannot be passed on), as when the caller's line goes. The
// result is the door's exit code, or 128 + N when it died of signal N (N also in
// `*signal_number` when given, 0 there for an exit); -1 with `error` when it could not be
// started.
int RunDoorProcess(const DoorLaunch& launch, std::string& error, int* signal_number = nullptr);

// Close every descriptor of this process that is on `line` (platform::IsOnLine): standard
// input, output and error are pointed at /dev/null instead, the others closed. The line itself
// is never shut down: the BBS keeps its own descriptors of it, and the door its own.
void LetGoOfCallersLine(const platform::LinkAddress& line);

// The environment of this process with `set` ("NAME=value") in place of any variables of the
// same names, and without those named in `unset`.
std::vector<std::string> EnvironmentWith(const std::vector<std::string>& set,
                                         const std::vector<std::string>& unset);

// DOOR_CONSOLE for a door tavrin starts, as a "DOOR_CONSOLE=..." entry, or none to leave the
// environment as it is. `asked` is --console (a terminal device, or none): it counts first. Else a
// DOOR_CONSOLE in tavrin's environment passes as it is; else a remote call gets "none" (the BBS's
// terminal is not the sysop's console of a network caller's door; the sysop watches it), and a
// local call keeps the terminal, which is the caller's.
std::optional<std::string> DoorConsoleSetting(bool remote_call,
                                              const std::optional<std::string>& asked);

// The door named `door`, as an absolute path (the door starts in another directory): a path as
// given, else a bare name beside tavrin's own executable, else on PATH (an empty or relative
// entry of PATH taken from tavrin's working directory). Empty with `error` when there is no
// such executable.
std::string FindDoorProgram(const std::string& door, std::string& error);

}  // namespace tavrin
