// The caller's line as key input reads it: the bytes the link brings, with every cursor
// position report of the caller's terminal taken out, and the short waits for the rest of a
// key's escape sequence.
//
// What a report is: the terminal's answer to ESC [ 6 n, ESC [ row ; column R, with a row of 2
// or more. Each number is one to four decimal digits. No key has that form: the one key that
// ends in R after two numbers is F3 with modifiers, ESC [ 1 ; m R (Shift-F3 is ESC [ 1 ; 2 R),
// whose first number is always 1. So the door asks only with the cursor on row 2 or below
// (runtime/charset_probe.h), and every such answer, awaited, late or never asked for, is an
// answer and never keys; ESC [ 1 ; m R and every other sequence reach key input as they
// always have. A report's bytes are waited for as the rest of a key's sequence is (the
// terminal writes its answer in one piece), except during the start-up question's own wait,
// where a report begun waits for its rest however slowly it comes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "runtime/door_state.h"

namespace door {

// The longest number of a report, in digits.
inline constexpr std::size_t kReportDigits = 4;
// The first row a report can name: row 1 would be F3 with modifiers.
inline constexpr int kFirstReportRow = 2;

// Whether `bytes` begin with a position report: Complete, with its length and what it says;
// NeedMore when all of `bytes` is the beginning of one; NoMatch when they cannot begin one.
enum class ReportMatch { NoMatch, NeedMore, Complete };
ReportMatch MatchPositionReport(std::span<const std::uint8_t> bytes, std::size_t& length,
                                PositionReport& report);

// A byte from the caller is there for key input. A report that begins here is waited for as
// the rest of a key's sequence is and taken out. False while the link is not in use.
bool CallerByteReady();
// The next byte for key input; only after CallerByteReady() said true.
std::uint8_t ReadCallerByte();
// The next byte of a key's sequence into `out`: up to five waits of one character time at the
// caller's speed for FurtherByte (after NUL), and on until the waits add up to a network gap
// for SequenceByte (after ESC, and in a UTF-8 character). False when none came in time.
bool ReadCallerFurtherByte(std::uint8_t& out);
bool ReadCallerSequenceByte(std::uint8_t& out);
// A byte key input read and gives back: the next one read.
void UnreadCallerByte(std::uint8_t byte);

// Everything the line has now, without waiting: reports taken out (the last in
// DoorState.PositionReportTaken), the rest kept in order for key input, a report not yet whole
// kept for its rest. For a wait that is not key input's (the start-up question's).
void TakeCallerBytesNow();
// Bytes kept for key input so far.
std::size_t CallerBytesKept();
// The bytes still unsure are a report begun: ESC [ and a digit at least, what no one types.
bool CallerReportBegun();

}  // namespace door
