// The sysop's program run after each call (`tavrin run --after PROGRAM`): how a BBS with its own
// user base (Synchronet, Mystic, ENiGMA½) takes in the caller's options, a lock-out or a time
// change. It runs once the door has ended and its result is stored, without a shell: PROGRAM is
// executed as it is named, with no arguments, in tavrin's working directory, with the call's
// result in its environment (TAVRIN_*) and as one JSON object on its standard input. Its
// standard output and error are read by tavrin and become log lines, so nothing it writes
// reaches the caller; it has no other descriptor (every one from 3 up is closed for it), its
// own process group, the default signal dispositions and no signal blocked. After its time it
// is sent SIGTERM, and SIGKILL kAfterGrace later, both to its whole process group. Whatever
// becomes of it, tavrin's exit code stays the door's.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tavrin/call_log.h"
#include "tavrin/call_result.h"

namespace tavrin {

// The time the program has by default: a caller waits at the BBS until it has ended, and a
// script that sets a user's flags takes well under a second.
inline constexpr int kDefaultAfterSeconds = 10;
inline constexpr int kMostAfterSeconds = 3600;
// Between SIGTERM and SIGKILL.
inline constexpr std::chrono::seconds kAfterGrace{3};
// What of its output becomes log lines: the first lines, each cut to what a log line quotes.
inline constexpr std::size_t kMostAfterOutputLines = 20;

struct AfterLaunch {
  std::string program;
  std::vector<std::string> environment;  // "NAME=value", the whole environment
  std::string input;                     // its standard input, whole (at most a pipe's 64 KiB)
  std::chrono::milliseconds timeout{kDefaultAfterSeconds * 1000};
  std::chrono::milliseconds grace{kAfterGrace};
};

struct AfterOutcome {
  std::string error;                // not empty: it could not be started (nothing else is set)
  std::optional<int> exit_code;     // when it exited
  std::optional<int> signal;        // when a signal ended it
  bool timed_out = false;           // ended by tavrin when its time was up
  std::vector<std::string> output;  // its first lines (no newline, each at most a log value)
  std::size_t dropped_bytes = 0;    // what of its output was not kept
  std::chrono::steady_clock::duration took{};

  // It could not start, did not exit with 0, or was ended.
  bool Failed() const { return !error.empty() || timed_out || signal || exit_code != 0; }
};

// Run the program to its end (or until it is ended) and tell how it went.
AfterOutcome RunAfterProgram(const AfterLaunch& launch);

// The program's JSON: one object of the result's fields (ResultFields), on one line.
std::string AfterJson(const CallResult& result);
// "TAVRIN_<KEY>=value" for each of the result's fields: numbers in decimal, truth values "yes"
// or "no", none as an empty value, the items as TAVRIN_ITEM1..TAVRIN_ITEM14.
std::vector<std::string> AfterVariables(const CallResult& result);

// Run `program` for the call, with `seconds` to run, and log how it went: its output as
// "output" lines, then one "after" line (without a log file only when it failed).
void RunAfterCall(const std::string& program, int seconds, const CallResult& result, CallLog& log);

}  // namespace tavrin
