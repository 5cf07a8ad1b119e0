// The caller's charset found by asking the caller's terminal (DOOR_CHARSET=auto), at start-up
// before the door's first screen: one character whose UTF-8 form is two bytes is written, then
// ESC [ 6 n asks where the cursor is. A UTF-8 terminal has moved one column, an 8-bit one two
// (each byte a character); a terminal that does not answer within the wait is taken as code
// page 437, the charset of the BBS terminals.
//
// Nothing of it stays: it goes to the caller's link alone (never to the local screen, so never
// to the console or a watcher), and the cells are blanked and the cursor put back where the
// local screen has it once the answer is in. Keys typed meanwhile are kept in order for key
// input, and the answer never reaches it as keys (runtime/caller_line.h).
#pragma once

#include <cstdint>

#include "runtime/door_state.h"

namespace door {

// How long an answer is waited for, at the least. A terminal that answers does so as soon as
// the question reaches it: one round trip of the caller's line. Across the world that is under
// 300 ms, over a satellite hop or a slow SSH relay 600-700 ms; one second leaves room for
// those and a busy machine, and it is what a terminal that never answers costs, once a call.
inline constexpr std::uint32_t kCharsetAnswerWaitMs = 1000;

// This call's wait for the answer: kCharsetAnswerWaitMs, and the time the question and the
// answer take to cross a serial line at the caller's speed (670 ms more at 300 bit/s).
std::uint32_t CharsetAnswerWaitMs();

// The charset of this call's caller, asked of their terminal when they are an ANSI caller on a
// link in use; code page 437 without asking for a plain or AVATAR caller or a local call. The
// wait serves the timer tick and the sysop's console as a key wait does (the sysop's keys are
// kept for the first key wait), and ends early when the carrier goes or the sysop hangs up.
CallerCharset AskCallerCharset();

}  // namespace door
