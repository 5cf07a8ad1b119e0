// tavrin exitinfo: the fields of an EXITINFO.BBS record as a sysop reads them.
#include <algorithm>
#include <string>

#include "platform/cp437.h"
#include "platform/file_io.h"
#include "runtime/records.h"
#include "tavrin/command.h"
#include "tavrin/json.h"

namespace tavrin {
namespace {

using door::ExitInfoRecord;
namespace user = door::UserRecord;

// The first record of `file`; false with `error` when it is missing, unreadable or short.
bool ReadRecord(const std::string& file, ExitInfoRecord& record, std::string& error) {
  std::string bytes;
  if (!platform::ReadFileUpTo(file, ExitInfoRecord::kSize, bytes, error)) return false;
  if (bytes.size() < ExitInfoRecord::kSize) {
    error = file + ": " + std::to_string(bytes.size()) + " bytes, an EXITINFO.BBS record has " +
            std::to_string(ExitInfoRecord::kSize);
    return false;
  }
  std::copy(bytes.begin(), bytes.end(), record.bytes.begin());
  return true;
}

std::string_view GraphicsName(const ExitInfoRecord& r) {
  if ((r.Get(user::Attribute2) & 0x02) != 0) return "avatar";
  if ((r.Get(user::Attribute) & 0x08) != 0) return "ansi";
  return "plain";
}

// Flags 1 to 8 of a set as the status line shows them: "X" set, "-" clear.
std::string FlagText(std::uint8_t set) {
  std::string text;
  for (int n = 0; n < 8; ++n) text += ((set >> n) & 1) != 0 ? 'X' : '-';
  return text;
}

// ExitInfoRecord.StatusLinePage: the status page + 1, shared with the BBS.
std::string StatusPageText(std::uint8_t value) {
  if (value == 10) return "10 (F10: no status line)";
  if (value >= 1 && value <= 9) return std::to_string(value) + " (F" + std::to_string(value) + ")";
  return std::to_string(value) + " (outside 1-10: F1)";
}

std::string Text(const ExitInfoRecord& r, door::StringField f) {
  return platform::Cp437ToUtf8Text(r.Get(f));
}

std::string Plain(const ExitInfoRecord& r) {
  const char* labels[] = {"A", "B", "C", "D"};
  const door::U8Field sets[] = {user::FlagsA, user::FlagsB, user::FlagsC, user::FlagsD};
  std::string flags;
  for (int i = 0; i < 4; ++i) {
    flags += std::string(i ? "  " : "") + "(" + labels[i] + "):" + FlagText(r.Get(sets[i]));
  }
  return "name:               " + Text(r, user::Name) + "\n" +
         "handle:             " + Text(r, user::Handle) + "\n" +
         "security:           " + std::to_string(r.Get(user::Security)) + "\n" +
         "minutes left:       " + std::to_string(r.Get(ExitInfoRecord::MinutesLeft)) + "\n" +
         "minutes used today: " + std::to_string(r.Get(user::MinutesUsedToday)) + "\n" +
         "flags:              " + flags + "\n" +
         "graphics:           " + std::string(GraphicsName(r)) + "\n" +
         "speed:              " + std::to_string(r.Get(ExitInfoRecord::BaudRate)) +
         (r.Get(ExitInfoRecord::BaudRate) == 0 ? " (a local call)" : " bps") + "\n" +
         "status page:        " + StatusPageText(r.Get(ExitInfoRecord::StatusLinePage)) + "\n";
}

std::string Json(const ExitInfoRecord& r) {
  JsonObject object;
  object.Add("name", Text(r, user::Name))
      .Add("handle", Text(r, user::Handle))
      .Add("security", std::int64_t{r.Get(user::Security)})
      .Add("minutes_left", std::int64_t{r.Get(ExitInfoRecord::MinutesLeft)})
      .Add("minutes_used_today", std::int64_t{r.Get(user::MinutesUsedToday)})
      .Add("flags_a", std::int64_t{r.Get(user::FlagsA)})
      .Add("flags_b", std::int64_t{r.Get(user::FlagsB)})
      .Add("flags_c", std::int64_t{r.Get(user::FlagsC)})
      .Add("flags_d", std::int64_t{r.Get(user::FlagsD)})
      .Add("baud", std::int64_t{r.Get(ExitInfoRecord::BaudRate)})
      .Add("graphics", GraphicsName(r))
      .Add("status_page", std::int64_t{r.Get(ExitInfoRecord::StatusLinePage)});
  return object.Text() + "\n";
}

int ExitInfo(const CommandArgs& args) {
  if (args.positional().size() != 1) return UsageError(kExitInfoCommand, "needs one FILE");
  ExitInfoRecord record;
  std::string error;
  if (!ReadRecord(std::string(args.positional()[0]), record, error)) return Fail(error);
  platform::WriteStandardOutput(args.Has("--json") ? Json(record) : Plain(record));
  return kExitOk;
}

constexpr CommandOption kOptions[] = {{"--json", "", "one JSON object"}};

}  // namespace

const CommandEntry kExitInfoCommand = {
    "exitinfo",
    "FILE [--json]",
    "Show the fields of the EXITINFO.BBS record in FILE as a sysop reads them.\n",
    kOptions,
    &ExitInfo,
};

}  // namespace tavrin
