#include "tavrin/call_result.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "options/option_flags.h"
#include "platform/cp437.h"

namespace tavrin {
namespace {

using door::ExitInfoRecord;
namespace user = door::UserRecord;

// How far the door's clock may run behind tavrin's view of the door: it starts a little after
// the door's process and stops a little before its end. A sysop's Ctrl-PgDn in the last second
// of a minute also puts the clock's next minute one second later.
constexpr std::chrono::seconds kClockSlack{2};

CallerState StateOf(const ExitInfoRecord& record) {
  return {record.Get(user::FlagsC), record.Get(user::FlagsD), record.Get(user::Security),
          record.Get(ExitInfoRecord::MinutesLeft)};
}

long WholeMinutes(std::chrono::steady_clock::duration ran) {
  return ran.count() < 0 ? 0 : std::chrono::duration_cast<std::chrono::minutes>(ran).count();
}

ResultValue Optional(const std::optional<std::int64_t>& value) {
  if (!value) return std::monostate{};
  return *value;
}

}  // namespace

const char* YesNo(bool value) {
  return value ? "yes" : "no";
}

const char* StoredWord(StoreOutcome stored) {
  switch (stored) {
    case StoreOutcome::Stored:
      return "yes";
    case StoreOutcome::Kept:
      return "kept";
    case StoreOutcome::Failed:
      return "failed";
    case StoreOutcome::None:
      break;
  }
  return "no";
}

CallResult BeginCall(const DropCaller& caller, std::optional<std::uint16_t> node, std::string door,
                     std::string drop_file, const std::optional<platform::LinkAddress>& link,
                     const ExitInfoRecord& written) {
  CallResult result;
  result.pid = getpid();
  result.node = node;
  result.door = std::move(door);
  result.number = caller.record_number;
  std::string name = written.Get(user::Name);
  if (name.empty()) name = written.Get(user::Handle);
  result.name = platform::Cp437ToUtf8Text(name);
  result.drop_file = std::move(drop_file);
  result.link = link ? platform::LinkAddressText(*link) : "local";
  result.before = StateOf(written);
  result.after = result.before;
  return result;
}

void EndCall(CallResult& result, int exit_code, int signal,
             const std::optional<ExitInfoRecord>& written_back,
             std::chrono::steady_clock::duration ran) {
  result.time = LocalTimeStamp(std::chrono::system_clock::now());
  result.exit_code = exit_code;
  result.signal = signal != 0 ? std::optional<int>(signal) : std::nullopt;
  result.written_back = written_back.has_value();
  if (!written_back) {
    // Nothing came back: the caller's record is as it was, and the door's clock is not known
    // to have taken more than the minutes it ran.
    result.minutes_used = static_cast<int>(WholeMinutes(ran));
    return;
  }
  result.after = StateOf(*written_back);
  const MinutesReading minutes =
      ReadMinutes(result.before.minutes_left, result.after.minutes_left, ran);
  result.minutes_used = minutes.used;
  result.sysop_minutes = minutes.sysop;
  result.locked_out = result.after.security == 0 && result.before.security != 0;
}

MinutesReading ReadMinutes(std::uint16_t left_before, std::uint16_t left_after,
                           std::chrono::steady_clock::duration ran) {
  const long taken = static_cast<long>(left_before) - static_cast<long>(left_after);
  const long most = WholeMinutes(ran);
  const long least = left_after == 0 ? 0 : WholeMinutes(ran - kClockSlack);
  const long used = std::clamp(taken, least, most);
  return {static_cast<int>(used), static_cast<int>(used - taken)};
}

OptionsOf ReadOptions(std::uint8_t flags_c, std::uint8_t flags_d) {
  ExitInfoRecord record;
  record.Set(user::FlagsC, flags_c);
  record.Set(user::FlagsD, flags_d);
  door::OptionFlags flags = door::LoadOptionFlags(record);
  OptionsOf options;
  options.answer = flags.YesNoAnswer() != 0;
  options.setup_done = flags.SetupDone() != 0;
  for (int k = 1; k <= 14; ++k) options.items.push_back(flags.OptionItem(k) != 0);
  return options;
}

std::string LocalTimeStamp(std::chrono::system_clock::time_point when) {
  tzset();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  std::tm local{};
  localtime_r(&seconds, &local);
  const auto millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count() % 1000;
  char stamp[40];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &local);
  const long offset = local.tm_gmtoff / 60;
  const long size =
      std::snprintf(stamp + 19, sizeof stamp - 19, ".%03d%c%02ld:%02ld",
                    static_cast<int>(millis < 0 ? millis + 1000 : millis), offset < 0 ? '-' : '+',
                    std::labs(offset) / 60, std::labs(offset) % 60);
  return std::string(stamp, 19 + static_cast<std::size_t>(size));
}

std::vector<std::pair<std::string_view, ResultValue>> ResultFields(const CallResult& r) {
  const OptionsOf options = ReadOptions(r.after.flags_c, r.after.flags_d);
  const auto n = [](auto value) { return ResultValue(static_cast<std::int64_t>(value)); };
  return {
      {"pid", n(r.pid)},
      {"time", r.time},
      {"node", Optional(r.node)},
      {"number", Optional(r.number)},
      {"name", r.name},
      {"door", r.door},
      {"drop_file", r.drop_file},
      {"link", r.link},
      {"charset", r.charset ? ResultValue(*r.charset) : ResultValue()},
      {"exit_code", n(r.exit_code)},
      {"signal", Optional(r.signal)},
      {"written_back", r.written_back},
      {"stored", std::string(StoredWord(r.stored))},
      {"flags_c_before", n(r.before.flags_c)},
      {"flags_c_after", n(r.after.flags_c)},
      {"flags_d_before", n(r.before.flags_d)},
      {"flags_d_after", n(r.after.flags_d)},
      {"answer", std::string(YesNo(options.answer))},
      {"setup_done", options.setup_done},
      {"items", options.items},
      {"security_before", n(r.before.security)},
      {"security_after", n(r.after.security)},
      {"locked_out", r.locked_out},
      {"minutes_left_before", n(r.before.minutes_left)},
      {"minutes_left_after", n(r.after.minutes_left)},
      {"minutes_used", n(r.minutes_used)},
      {"sysop_minutes", n(r.sysop_minutes)},
  };
}

}  // namespace tavrin
