// tavrin options: the callers in the option store, listed, looked up or forgotten one at a time,
// or all copied into another store. The store is found by the rule of store_place.h, from
// --store, TAVRIN_STORE or the option file; list and get only read it.

#include <charconv>
#include <memory>
#include <string>
#include <vector>

#include "options/option_config.h"
#include "options/option_flags.h"
#include "platform/cp437.h"
#include "platform/dos_files.h"
#include "platform/file_io.h"
#include "tavrin/command.h"
#include "tavrin/drop_text.h"
#include "tavrin/json.h"
#include "tavrin/store.h"
#include "tavrin/store_place.h"

namespace tavrin {
namespace {

// tavrin options get: found (or the item on), not found (or the item off), an error.
constexpr int kGetFound = 0;
constexpr int kGetNotFound = 1;
constexpr int kGetError = 2;

constexpr int kItems = 14;

// The options as the doors read them from flag sets C and D.
struct CallerOptions {
  bool answer = false;
  bool set_up = false;
  std::vector<bool> items;  // items 1 to 14
};

CallerOptions OptionsOf(const StoredFlags& f) {
  door::OptionFlags flags = door::LoadOptionFlags(f.flags_c, f.flags_d);
  CallerOptions options{flags.YesNoAnswer() != 0, flags.SetupDone() != 0, {}};
  for (int k = 1; k <= kItems; ++k) options.items.push_back(flags.OptionItem(k) != 0);
  return options;
}

std::string Hex(std::uint8_t byte) {
  static const char kHex[] = "0123456789ABCDEF";
  return {kHex[byte >> 4], kHex[byte & 0x0F]};
}

// The sysop's labels of items 1 to 14 (index 0 unused), as UTF-8; empty when no option file
// was given.
using ItemLabels = std::vector<std::string>;

// The labels of `option_file`, read by exactly the doors' rules; false with `error` when it
// cannot be read.
bool ReadItemLabels(const std::string& option_file, ItemLabels& labels, std::string& error) {
  door::OptionConfig config;
  if (const int dos_error = door::ReadOptionFile(option_file, config); dos_error != 0) {
    error =
        option_file + ": cannot be read (" + std::string(platform::DosErrorText(dos_error)) + ")";
    return false;
  }
  labels.assign(kItems + 1, "");
  for (int k = 1; k <= kItems; ++k) {
    std::string label = platform::Cp437ToUtf8Text(config.ItemLabel[k]);
    const std::size_t first = label.find_first_not_of(' ');
    label = first == std::string::npos
                ? ""
                : label.substr(first, label.find_last_not_of(' ') - first + 1);
    labels[k] = label.empty() ? "item " + std::to_string(k) : label;
  }
  return true;
}

// The text list: a header, then one line a caller, the fields separated by tabs.
std::string ListHeader(const ItemLabels& labels) {
  return std::string("NUMBER\tNAME\tFLAGS C\tFLAGS D\tANSWER\tSET UP\t") +
         (labels.empty() ? "ITEMS 1-14" : "ITEMS ON") + "\tSTORED (UTC)\n";
}

void AppendListLine(const StoredCaller& c, const ItemLabels& labels, std::string& out) {
  const CallerOptions options = OptionsOf(c.flags);
  out += c.key.number ? std::to_string(*c.key.number) : "-";
  out += '\t';
  out += c.key.name;
  out += "\tC=" + Hex(c.flags.flags_c) + "\tD=" + Hex(c.flags.flags_d);
  out += options.answer ? "\tanswer Yes\t" : "\tanswer No!\t";
  out += options.set_up ? "set up\titems" : "not set up\titems";
  if (labels.empty()) {
    for (const bool on : options.items) out += on ? " on" : " off";
  } else {
    out += " on:";
    bool any = false;
    for (int k = 1; k <= kItems; ++k) {
      if (!options.items[k - 1]) continue;
      out += any ? ", " : " ";
      out += labels[k];
      any = true;
    }
    if (!any) out += " none";
  }
  out += "\tstored " + StoreTimeText(c.stored_at, false) + "\n";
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
      .Add("stored_at", StoreTimeText(c.stored_at, true));
  return object;
}

// Standard output written in pieces of about 64 KB as the text grows; the first failure kept.
class Output {
 public:
  Output() { text_.reserve(kPiece + 4096); }
  std::string& text() { return text_; }
  // Write what has gathered once it is a piece; false once a write has failed.
  bool Flush(bool all = false) {
    if (ok_ && (all || text_.size() >= kPiece)) {
      ok_ = platform::WriteStandardOutput(text_);
      text_.clear();
    }
    return ok_;
  }
  // kExitOk, or `failure` once a write has failed (tavrin's end tells the write error).
  int End(int failure) { return Flush(true) ? kExitOk : failure; }

 private:
  static constexpr std::size_t kPiece = 64 * 1024;
  std::string text_;
  bool ok_ = true;
};

int List(OptionStore& store, bool json, const ItemLabels& labels) {
  Output out;
  if (!json) out.text() = ListHeader(labels);
  bool first = true;
  std::string error;
  // The JSON array as JsonArray writes it, an object a line, written as the callers come.
  const bool listed = store.List(
      [&](const StoredCaller& c) {
        if (json) {
          out.text() += first ? "[\n  " : ",\n  ";
          out.text() += ListObject(c).Text();
        } else {
          AppendListLine(c, labels, out.text());
        }
        first = false;
        return out.Flush();
      },
      error);
  if (!listed) {
    out.Flush(true);
    return Fail(error);
  }
  if (json) out.text() += first ? "[]\n" : "\n]\n";
  return out.End(kExitFailure);
}

// NUMBER as tavrin options takes it: a record number, or "-" for none.
bool ParseNumber(std::string_view text, std::optional<std::int64_t>& number, std::string& error) {
  number.reset();
  if (text == "-") return true;
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) {
    error = "NUMBER \"" + std::string(text) + "\" is not a number or -";
    return false;
  }
  number = value;
  return true;
}

// The stored caller that NUMBER and NAME (as the drop file has it: UTF-8 or code page 437, any
// case) name: the one stored under the key tavrin run makes of them, else the one whose name is
// the same but for case. `found` false when there is none; false with `error` on a store's
// error or when several are the same but for case.
bool FindCaller(OptionStore& store, std::optional<std::int64_t> number, std::string_view name,
                StoredCaller& caller, bool& found, std::string& error) {
  const CallerKey key = StoreKey(number, CallerText(name));
  std::vector<StoredCaller> alike;
  found = false;
  if (!store.ListNumber(
          number,
          [&](const StoredCaller& c) {
            if (c.key.name == key.name) {
              caller = c;
              found = true;
              return false;
            }
            if (SameNameIgnoringCase(c.key.name, key.name)) alike.push_back(c);
            return true;
          },
          error)) {
    return false;
  }
  if (found || alike.empty()) return true;
  if (alike.size() == 1) {
    caller = alike.front();
    found = true;
    return true;
  }
  error = std::to_string(alike.size()) + " callers " +
          (number ? std::to_string(*number) : std::string("-")) + " are named \"" + key.name +
          "\" but for case:";
  for (const StoredCaller& c : alike) error += " \"" + c.key.name + "\"";
  error += "; give the name as it is stored";
  return false;
}

std::string NoCaller(const std::string& place, std::string_view number, std::string_view name) {
  return StoreName(place) + ": no caller " + std::string(number) + " \"" + std::string(name) + "\"";
}

int Forget(OptionStore& store, std::optional<std::int64_t> number, std::string_view number_text,
           std::string_view name, const std::string& place) {
  std::string error;
  StoredCaller caller;
  bool found = false, removed = false;
  if (!FindCaller(store, number, name, caller, found, error)) return Fail(error);
  if (found && !store.Forget(caller.key, removed, error)) return Fail(error);
  if (!removed) return Fail(NoCaller(place, number_text, name));
  return kExitOk;
}

// An item of --item: 1 to 14, "answer" (on: Yes) or "set-up"; its value for `options`.
bool ItemValue(std::string_view item, const CallerOptions& options, bool& on) {
  if (item == "answer") {
    on = options.answer;
    return true;
  }
  if (item == "set-up") {
    on = options.set_up;
    return true;
  }
  int k = 0;
  const auto [end, ec] = std::from_chars(item.data(), item.data() + item.size(), k);
  if (item.empty() || ec != std::errc() || end != item.data() + item.size() || k < 1 ||
      k > kItems) {
    return false;
  }
  on = options.items[static_cast<std::size_t>(k - 1)];
  return true;
}

int Get(OptionStore& store, const CommandArgs& args, std::optional<std::int64_t> number,
        const ItemLabels& labels, const std::string& place) {
  const std::vector<std::string_view>& positional = args.positional();
  const bool item = args.Has("--item");
  bool on = false;
  std::string error;
  StoredCaller caller;
  bool found = false;
  if (!FindCaller(store, number, positional[2], caller, found, error)) {
    Fail(error);
    return kGetError;
  }
  Output out;
  if (item) {
    // A caller not stored has every option off, as the doors see them.
    ItemValue(args.Value("--item"), OptionsOf(found ? caller.flags : StoredFlags{}), on);
    out.text() = on ? "on\n" : "off\n";
    const int written = out.End(kGetError);
    return written != kExitOk ? written : on ? kGetFound : kGetNotFound;
  }
  if (!found) {
    Fail(NoCaller(place, positional[1], positional[2]));
    return kGetNotFound;
  }
  if (args.Has("--json")) {
    out.text() = ListObject(caller).Text() + "\n";
  } else {
    out.text() = ListHeader(labels);
    AppendListLine(caller, labels, out.text());
  }
  return out.End(kGetError);
}

std::string Callers(int n) {
  return std::to_string(n) + (n == 1 ? " caller" : " callers");
}

// Every caller of `from` into `to` (made when new), in one transaction on `to`; a caller that
// is in both keeps the newer record, by the time each was stored.
int Copy(const std::string& from, const std::string& to) {
  std::string error;
  if (!CheckStoreText(from, error) || !CheckStoreText(to, error)) return Fail(error);
  std::vector<StoredCaller> callers;
  {
    std::unique_ptr<OptionStore> source = OpenOptionStore(from, StoreOpening::ReadOnly, error);
    if (source == nullptr || !ListAll(*source, callers, error)) {
      return Fail(error);
    }
  }
  std::unique_ptr<OptionStore> target = OpenOptionStore(to, StoreOpening::Create, error);
  MergeCount count;
  if (target == nullptr || !target->Merge(callers, count, error)) return Fail(error);
  Output out;
  out.text() = StoreName(from) + " to " + StoreName(to) + ": " + Callers(count.copied) +
               " copied, " + Callers(count.kept) +
               " left as they were (stored there at the same time or later)\n";
  return out.End(kExitFailure);
}

int Options(const CommandArgs& args) {
  const std::vector<std::string_view>& positional = args.positional();
  const std::string_view what = positional.empty() ? "" : positional[0];
  const bool list = positional.size() == 1 && what == "list";
  const bool get = positional.size() == 3 && what == "get";
  const bool forget = positional.size() == 3 && what == "forget";
  const bool copy = positional.size() == 3 && what == "copy";
  const auto usage = [&](std::string_view message) {
    const int code = UsageError(kOptionsCommand, message);
    return what == "get" ? kGetError : code;
  };
  if (!list && !get && !forget && !copy) {
    return usage("needs list, get NUMBER NAME, forget NUMBER NAME, or copy FROM TO");
  }
  const bool json = args.Has("--json");
  if (json && !list && !get) return usage("--json goes with list and get");
  if (args.Has("--item") && (!get || json)) return usage("--item goes with get, without --json");
  if (copy) {
    if (args.Has("--store") || args.Has("--option-file")) {
      return usage("copy takes its stores as FROM and TO");
    }
    return Copy(std::string(positional[1]), std::string(positional[2]));
  }
  std::optional<std::int64_t> number;
  std::string error;
  if ((get || forget) && !ParseNumber(positional[1], number, error)) return usage(error);
  bool on = false;
  if (args.Has("--item") &&
      !ItemValue(args.Value("--item"), CallerOptions{false, false, std::vector<bool>(kItems)},
                 on)) {
    return usage("--item \"" + std::string(args.Value("--item")) +
                 "\" is not an item from 1 to 14, answer or set-up");
  }
  const std::string option_file(args.Value("--option-file"));
  std::string place;
  ItemLabels labels;
  const int failure = get ? kGetError : kExitFailure;
  if (!FindStorePlace(args.Value("--store"), option_file, place, error)) {
    UsageError(kOptionsCommand, error);
    return failure;
  }
  if (!option_file.empty() && !forget && !ReadItemLabels(option_file, labels, error)) {
    Fail(error);
    return failure;
  }
  std::unique_ptr<OptionStore> store =
      OpenOptionStore(place, forget ? StoreOpening::Existing : StoreOpening::ReadOnly, error);
  if (store == nullptr) {
    Fail(error);
    return failure;
  }
  if (list) return List(*store, json, labels);
  if (get) return Get(*store, args, number, labels, place);
  return Forget(*store, number, positional[1], positional[2], place);
}

// Every usage error of `tavrin options get` ends with its code for an error.
int UsageExit(std::span<const std::string_view> args) {
  for (const std::string_view arg : args) {
    if (arg == "--") break;
    if (!arg.starts_with("--")) return arg == "get" ? kGetError : kExitFailure;
  }
  return kExitFailure;
}

constexpr CommandOption kOptions[] = {
    {"--store", "STORE",
     "the option store, an SQLite file or a PostgreSQL URI, postgresql://...\n"
     "(default: TAVRIN_STORE, else tavrin.sqlite beside the --option-file)"},
    {"--option-file", "OPTIONFILE",
     "the doors' option file: the store beside it, the sysop's item labels\n"
     "in list and get"},
    {"--json", "", "list: one JSON array of objects; get: one object"},
    {"--item", "ITEM",
     "get: print one option, on or off (exit 0 on, 1 off): an item 1-14,\n"
     "answer (on: Yes) or set-up"},
};

}  // namespace

const CommandEntry kOptionsCommand = {
    "options",
    "[--store STORE] [--option-file OPTIONFILE] list [--json] | ... get NUMBER NAME [--json | "
    "--item ITEM] | ... forget NUMBER NAME | copy FROM TO",
    "List the callers in the option store under a header, one line each (number, name, flag\n"
    "sets C and D, the answer, set up or not, the fourteen items, when stored), or show one\n"
    "caller (get: exit 0 found, 1 not found, 2 an error), or forget one (NUMBER - for a caller\n"
    "stored without a number; NAME as the drop file has it, in any case), or copy every caller\n"
    "of the store FROM into the store TO (a caller in both keeps the newer record). list and\n"
    "get only read the store.\n",
    kOptions,
    &Options,
    kExitFailure,
    &UsageExit,
};

}  // namespace tavrin
