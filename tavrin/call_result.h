// What one call under `tavrin run` came to: who, on which node, in which door, what the door
// changed in the caller's record and how it ended. Made once, at the door's start and end, and
// read by the call log, the program run after the call and its environment.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "platform/link/link_address.h"
#include "runtime/records.h"
#include "tavrin/drop_file.h"
#include "tavrin/store.h"

namespace tavrin {

// The fields of the caller's record that a call can change.
struct CallerState {
  std::uint8_t flags_c = 0;
  std::uint8_t flags_d = 0;
  std::uint16_t security = 0;
  std::uint16_t minutes_left = 0;
};

struct CallResult {
  pid_t pid = 0;  // tavrin's process, the same in the call's start and end lines
  std::optional<std::uint16_t> node;
  std::string door;  // the door program's file name
  std::optional<std::int64_t> number;
  // UTF-8: the name as the doors see it (code page 437, cut to the record's 35 characters),
  // or the handle the same way when the drop file gives no name.
  std::string name;
  std::string drop_file;
  std::string link;  // the link form the door was given, "local" for a local call
  // The charset the door said its caller got ("cp437" or "utf-8"); none when it said nothing.
  std::optional<std::string> charset;
  CallerState before;
  // As the door wrote it back; the same as `before` when it wrote nothing.
  CallerState after;
  bool written_back = false;
  StoreOutcome stored = StoreOutcome::None;
  std::string time;   // the local time of the door's end (LocalTimeStamp)
  int exit_code = 0;  // the door's, 128 + N when it died of signal N
  std::optional<int> signal;
  int minutes_used = 0;   // by the door's clock, never below 0
  int sysop_minutes = 0;  // given (above 0) or taken (below 0) by the sysop's time keys
  bool locked_out = false;
};

// "yes" or "no", as the log, the JSON's answer and the environment write a truth value.
const char* YesNo(bool value);
// "yes" (stored), "no" (nothing to store), "kept" (kept for a later run) or "failed".
const char* StoredWord(StoreOutcome stored);

// The call as the door starts: `written` is the record tavrin wrote for it.
CallResult BeginCall(const DropCaller& caller, std::optional<std::uint16_t> node, std::string door,
                     std::string drop_file, const std::optional<platform::LinkAddress>& link,
                     const door::ExitInfoRecord& written);

// The door's end: its exit code and signal (0 for none), the record it wrote back if any, and
// how long it ran.
void EndCall(CallResult& result, int exit_code, int signal,
             const std::optional<door::ExitInfoRecord>& written_back,
             std::chrono::steady_clock::duration ran);

// The minutes of a call: those its clock took and those the sysop gave or took.
struct MinutesReading {
  int used = 0;
  int sysop = 0;
};

// The records tell only the sum: minutes left after = before - used + the sysop's. The door's
// clock takes a minute every 60 seconds it runs, so its running time tells the rest: `used` is
// the whole minutes it ran, and what the records say beyond them is the sysop's. Where a
// minute's end falls within a moment of the door's start and end (the door starts and stops its
// clock a little after and before tavrin sees it), either count is taken, whichever leaves the
// sysop less; and once the minutes left are 0 the clock has stopped, so a door that ran on
// counts no minutes the records do not show.
MinutesReading ReadMinutes(std::uint16_t left_before, std::uint16_t left_after,
                           std::chrono::steady_clock::duration ran);

// The sixteen options of flag sets C and D: the answer (C1), set up (D1) and the fourteen items.
struct OptionsOf {
  bool answer = false;
  bool setup_done = false;
  std::vector<bool> items;  // items 1-14
};
OptionsOf ReadOptions(std::uint8_t flags_c, std::uint8_t flags_d);

// "2024-05-01T12:34:56.123+02:00": the local time (TZ) to the millisecond, with its offset.
std::string LocalTimeStamp(std::chrono::system_clock::time_point when);

// The result as named values, in a fixed order: the JSON and the environment of the program run
// after the call are both made from this one list. A value is null (none), a number, text, a
// truth value or the fourteen items.
using ResultValue =
    std::variant<std::monostate, std::int64_t, std::string, bool, std::vector<bool>>;
std::vector<std::pair<std::string_view, ResultValue>> ResultFields(const CallResult& result);

}  // namespace tavrin
