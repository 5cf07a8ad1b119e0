#include "tavrin/watch_list.h"

#include <locale.h>
#include <wchar.h>

#include <algorithm>
#include <ctime>

#include "platform/console/watch_socket.h"
#include "platform/cp437.h"
#include "tavrin/json.h"

namespace tavrin {
namespace {

using platform::PrintableText;

constexpr const char* kNone = "-";

// Terminal columns of UTF-8 text: wide characters take two, combining ones none.
std::size_t DisplayWidth(std::string_view text) {
  static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  const locale_t saved = utf8 ? uselocale(utf8) : static_cast<locale_t>(0);
  std::size_t width = 0;
  while (!text.empty()) {
    const platform::Utf8Char c = platform::DecodeUtf8(text);
    const std::size_t length = c.status == platform::Utf8Char::Status::Complete ? c.length : 1;
    const int columns = utf8 ? wcwidth(static_cast<wchar_t>(c.code_point)) : 1;
    width += columns < 0 ? 1 : static_cast<std::size_t>(columns);
    text.remove_prefix(length);
  }
  if (saved) uselocale(saved);
  return width;
}

std::string OrNone(const std::string& text) {
  return text.empty() ? kNone : text;
}

JsonObject& AddText(JsonObject& object, std::string_view key, const std::string& text, bool known) {
  return known ? object.Add(key, std::string_view(text)) : object.AddNull(key);
}

}  // namespace

ListedDoor ShownDoor(const DoorAnswer& answer) {
  ListedDoor door;
  door.pid = answer.socket.pid;
  door.user = PrintableText(platform::UserName(answer.user));
  if (answer.state != DoorAnswer::State::Answered) {
    door.busy = true;
    return door;
  }
  const platform::watch::DoorInfo& info = answer.info;
  door.node = info.node;
  door.name = PrintableText(platform::Cp437ToUtf8Text(info.caller));
  door.door = PrintableText(info.program);
  door.since = info.since;
  door.link = PrintableText(info.link);
  door.charset = PrintableText(info.charset);
  door.watched = PrintableText(info.watched_by);
  door.minutes_left = info.minutes_left;
  return door;
}

void SortByNode(std::vector<ListedDoor>& doors) {
  std::stable_sort(doors.begin(), doors.end(), [](const ListedDoor& a, const ListedDoor& b) {
    if (a.node.has_value() != b.node.has_value()) return a.node.has_value();
    if (a.node != b.node) return *a.node < *b.node;
    return a.pid < b.pid;
  });
}

std::string ShownSince(long long seconds) {
  const std::time_t then = static_cast<std::time_t>(seconds);
  const std::time_t now = std::time(nullptr);
  std::tm a{};
  std::tm b{};
  localtime_r(&then, &a);
  localtime_r(&now, &b);
  char text[32];
  const bool today = a.tm_year == b.tm_year && a.tm_yday == b.tm_yday;
  std::strftime(text, sizeof text, today ? "%H:%M" : "%Y-%m-%d %H:%M", &a);
  return text;
}

std::string Iso8601(long long seconds) {
  const std::time_t then = static_cast<std::time_t>(seconds);
  std::tm utc{};
  gmtime_r(&then, &utc);
  char text[40];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

std::string WatchTable(const std::vector<ListedDoor>& doors) {
  std::vector<std::vector<std::string>> rows = {
      {"PID", "NODE", "CALLER", "DOOR", "SINCE", "LINK", "USER", "CHARSET", "WATCHED BY"}};
  for (const ListedDoor& d : doors) {
    const std::string pid = std::to_string(d.pid);
    if (d.busy) {
      rows.push_back({pid, kNone, "(busy: no answer)", kNone, kNone, kNone, d.user, kNone, kNone});
      continue;
    }
    rows.push_back({pid, d.node ? std::to_string(*d.node) : kNone, OrNone(d.name), OrNone(d.door),
                    ShownSince(d.since), OrNone(d.link), d.user, OrNone(d.charset),
                    OrNone(d.watched)});
  }
  std::vector<std::size_t> widths(rows[0].size(), 0);
  for (const auto& row : rows) {
    for (std::size_t i = 0; i < row.size(); ++i) {
      widths[i] = std::max(widths[i], DisplayWidth(row[i]));
    }
  }
  std::string table;
  for (const auto& row : rows) {
    std::string line;
    for (std::size_t i = 0; i < row.size(); ++i) {
      line += row[i];
      if (i + 1 < row.size()) line += std::string(widths[i] + 2 - DisplayWidth(row[i]), ' ');
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    table += line + "\n";
  }
  return table;
}

std::string WatchJson(const std::vector<ListedDoor>& doors) {
  std::vector<JsonObject> objects;
  for (const ListedDoor& d : doors) {
    const bool known = !d.busy;
    JsonObject object;
    object.Add("pid", std::int64_t{d.pid});
    object.Add("node", d.node ? std::optional<std::int64_t>(*d.node) : std::nullopt);
    AddText(object, "name", d.name, known);
    AddText(object, "door", d.door, known);
    AddText(object, "since", known ? Iso8601(d.since) : "", known);
    AddText(object, "link", d.link, known);
    object.Add("user", std::string_view(d.user));
    AddText(object, "charset", d.charset, known && !d.charset.empty());
    AddText(object, "watched", d.watched, known && !d.watched.empty());
    object.Add("minutes_left", known && d.minutes_left >= 0
                                   ? std::optional<std::int64_t>(d.minutes_left)
                                   : std::nullopt);
    object.Add("busy", d.busy);
    objects.push_back(std::move(object));
  }
  return JsonArray(objects) + "\n";
}

}  // namespace tavrin
