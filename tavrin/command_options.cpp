// tavrin options: the callers in the option store, listed or forgotten one at a time, or all
// copied into another store.
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "options/option_flags.h"
#include "platform/file_io.h"
#include "tavrin/command.h"
#include "tavrin/json.h"
#include "tavrin/store.h"

namespace tavrin {
namespace {

// The options as the doors read them from flag sets C and D.
struct CallerOptions {
  bool answer = false;
  bool set_up = false;
  std::vector<bool> items;  // items 1 to 14
};

CallerOptions OptionsOf(const StoredFlags& f) {
  door::ExitInfoRecord record;
  record.Set(door::UserRecord::FlagsC, f.flags_c);
  record.Set(door::UserRecord::FlagsD, f.flags_d);
  door::OptionFlags flags = door::LoadOptionFlags(record);
  CallerOptions options{flags.YesNoAnswer() != 0, flags.SetupDone() != 0, {}};
  for (int k = 1; k <= 14; ++k) options.items.push_back(flags.OptionItem(k) != 0);
  return options;
}

std::string Hex(std::uint8_t byte) {
  static const char kHex[] = "0123456789ABCDEF";
  return {kHex[byte >> 4], kHex[byte & 0x0F]};
}

// A stored time in UTC, as ISO 8601 shows it: to the second, or to the microsecond.
std::string UtcText(StoreTime time, bool microseconds) {
  constexpr StoreTime kPerSecond = 1000000;
  const StoreTime fraction = (time % kPerSecond + kPerSecond) % kPerSecond;
  const std::time_t seconds = static_cast<std::time_t>((time - fraction) / kPerSecond);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[40];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
  std::string shown = text;
  if (microseconds) {
    std::snprintf(text, sizeof text, ".%06lld", static_cast<long long>(fraction));
    shown += text;
  }
  return shown + "Z";
}

std::string ListLine(const StoredCaller& c) {
  const CallerOptions options = OptionsOf(c.flags);
  std::string line = (c.key.number ? std::to_string(*c.key.number) : "-") + "\t" + c.key.name +
                     "\tC=" + Hex(c.flags.flags_c) + "\tD=" + Hex(c.flags.flags_d) + "\tanswer " +
                     (options.answer ? "Yes" : "No!") + "\t" +
                     (options.set_up ? "set up" : "not set up") + "\titems";
  for (const bool on : options.items) line += on ? " on" : " off";
  return line + "\tstored " + UtcText(c.stored_at, false) + "\n";
}

JsonObject ListObject(const StoredCaller& c) {
  const CallerOptions options = OptionsOf(c.flags);
  JsonObject object;
  object.Add("number", c.key.number)
      .Add("name", c.key.name)
      .Add("flags_c", std::int64_t{c.flags.flags_c})
      .Add("flags_d", std::int64_t{c.flags.flags_d})
      .Add("answer", options.answer ? "Yes" : "No!")
      .Add("set_up", options.set_up)
      .Add("items", options.items)
      .Add("stored_at", UtcText(c.stored_at, true));
  return object;
}

int List(OptionStore& store, bool json) {
  std::vector<StoredCaller> callers;
  std::string error;
  if (!store.List(callers, error)) return Fail(error);
  if (json) {
    std::vector<JsonObject> objects;
    for (const StoredCaller& c : callers) objects.push_back(ListObject(c));
    platform::WriteStandardOutput(JsonArray(objects) + "\n");
    return kExitOk;
  }
  std::string text;
  for (const StoredCaller& c : callers) text += ListLine(c);
  platform::WriteStandardOutput(text);
  return kExitOk;
}

int Forget(OptionStore& store, std::string_view number, std::string_view name,
           const std::string& store_path) {
  CallerKey key;
  key.name = name;
  if (number != "-") {
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
    if (ec != std::errc() || end != number.data() + number.size()) {
      return UsageError(kOptionsCommand,
                        "NUMBER \"" + std::string(number) + "\" is not a number or -");
    }
    key.number = value;
  }
  bool removed = false;
  std::string error;
  if (!store.Forget(key, removed, error)) return Fail(error);
  if (!removed) {
    return Fail(StoreName(store_path) + ": no caller " + std::string(number) + " \"" +
                std::string(name) + "\"");
  }
  return kExitOk;
}

std::string Callers(int n) {
  return std::to_string(n) + (n == 1 ? " caller" : " callers");
}

// Every caller of `from` into `to` (made when new), in one transaction on `to`; a caller that
// is in both keeps the newer record, by the time each was stored.
int Copy(const std::string& from, const std::string& to) {
  std::string error;
  std::vector<StoredCaller> callers;
  {
    std::unique_ptr<OptionStore> source = OpenOptionStore(from, StoreOpening::Existing, error);
    if (source == nullptr || !source->List(callers, error)) return Fail(error);
  }
  std::unique_ptr<OptionStore> target = OpenOptionStore(to, StoreOpening::Create, error);
  MergeCount count;
  if (target == nullptr || !target->Merge(callers, count, error)) return Fail(error);
  platform::WriteStandardOutput(StoreName(from) + " to " + StoreName(to) + ": " +
                                Callers(count.copied) + " copied, " + Callers(count.kept) +
                                " left as they were (stored there at the same time or later)\n");
  return kExitOk;
}

int Options(const CommandArgs& args) {
  const std::vector<std::string_view>& positional = args.positional();
  const bool list = positional.size() == 1 && positional[0] == "list";
  const bool forget = positional.size() == 3 && positional[0] == "forget";
  const bool copy = positional.size() == 3 && positional[0] == "copy";
  if (!list && !forget && !copy) {
    return UsageError(kOptionsCommand, "needs list, forget NUMBER NAME, or copy FROM TO");
  }
  const bool json = args.Has("--json");
  if (!list && json) return UsageError(kOptionsCommand, "--json goes with list");
  if (copy) {
    if (args.Has("--store")) {
      return UsageError(kOptionsCommand, "copy takes its stores as FROM and TO");
    }
    return Copy(std::string(positional[1]), std::string(positional[2]));
  }
  const std::string store_path(args.Value("--store"));
  std::string error;
  std::unique_ptr<OptionStore> store = OpenOptionStore(store_path, StoreOpening::Existing, error);
  if (store == nullptr) return Fail(error);
  return list ? List(*store, json) : Forget(*store, positional[1], positional[2], store_path);
}

constexpr CommandOption kOptions[] = {
    {"--store", "STORE", "the option store, an SQLite file or a PostgreSQL URI,\npostgresql://...",
     kStoreFileName},
    {"--json", "", "one JSON array of objects"},
};

}  // namespace

const CommandEntry kOptionsCommand = {
    "options",
    "[--store STORE] list [--json] | [--store STORE] forget NUMBER NAME | copy FROM TO",
    "List the callers in the option store, one line each (number, name, flag sets C and D,\n"
    "the answer, set up or not, the fourteen items, when stored), or forget one caller\n"
    "(NUMBER - for a caller stored without a number), or copy every caller of the store FROM\n"
    "into the store TO (a caller in both keeps the newer record).\n",
    kOptions,
    &Options,
};

}  // namespace tavrin
