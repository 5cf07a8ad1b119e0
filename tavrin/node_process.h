// The door's process in its node directory: found by name, started with its environment, waited
// for, with the termination signals sent to tavrin passed on to it.
#pragma once

#include <string>
#include <vector>

namespace tavrin {

struct DoorLaunch {
  std::string program;                   // path of the door's executable
  std::vector<std::string> argv;         // argv[0] first
  std::string directory;                 // its working directory
  std::vector<std::string> environment;  // "NAME=value", the whole environment
};

// Start the door and wait for it. SIGTERM, SIGINT and SIGHUP that reach tavrin meanwhile are
// sent on to the door, whose end is then waited for as any other. The result is the door's exit
// code, or 128 + N when it died of signal N (N also in `*signal_number` when given, 0 there for
// an exit); -1 with `error` when it could not be started.
int RunDoorProcess(const DoorLaunch& launch, std::string& error, int* signal_number = nullptr);

// The environment of this process with `set` ("NAME=value") in place of any variables of the
// same names, and without those named in `unset`.
std::vector<std::string> EnvironmentWith(const std::vector<std::string>& set,
                                         const std::vector<std::string>& unset);

// The door named `door`: a path as given, else a bare name beside tavrin's own executable,
// else on PATH. Empty with `error` when there is no such executable.
std::string FindDoorProgram(const std::string& door, std::string& error);

}  // namespace tavrin
