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

constexpr std::size_t kGap = 2;                  // blanks between two columns
constexpr std::string_view kCutMark = "\u2026";  // "…", one column

// `text` in at most `width` terminal columns: as it is, or cut and ending in kCutMark.
std::string CutToWidth(const std::string& text, std::size_t width) {
  if (DisplayWidth(text) <= width) return text;
  std::string cut;
  std::size_t used = 0;
  std::string_view rest = text;
  while (!rest.empty()) {
    const platform::Utf8Char c = platform::DecodeUtf8(rest);
    const std::size_t length = c.status == platform::Utf8Char::Status::Complete ? c.length : 1;
    const std::size_t columns = DisplayWidth(rest.substr(0, length));
    if (used + columns + 1 > width) break;
    cut += rest.substr(0, length);
    used += columns;
    rest.remove_prefix(length);
  }
  return width == 0 ? std::string() : cut + std::string(kCutMark);
}

// A watcher as the door tells it, "root (pid 4711) on /dev/pts/3", shown short: "root on
// pts/3". Any other text as it is.
std::string ShortWatcher(const std::string& watcher) {
  const std::size_t open = watcher.find(" (pid ");
  const std::size_t close = watcher.find(')', open == std::string::npos ? 0 : open);
  if (open == std::string::npos || close == std::string::npos ||
      watcher.find_first_not_of("0123456789", open + 6) != close) {
    return watcher;
  }
  std::string rest = watcher.substr(close + 1);
  if (rest.starts_with(" on /dev/")) rest = " on " + rest.substr(9);
  return watcher.substr(0, open) + rest;
}

// Which form of the table: the watcher as the door tells it or short, and LINK shown or not.
struct TableLayout {
  bool whole_watcher;
  bool link;
};

struct TableColumn {
  std::string_view heading;
  // A cell is cut first no shorter than this, and only when nothing else fits, down to the
  // heading's width; 0: never cut (a number or a time).
  std::size_t usual;
  std::vector<std::string> cells;
  std::size_t width = 0;
};

std::vector<TableColumn> TableColumns(const std::vector<ListedDoor>& doors,
                                      const TableLayout& layout) {
  std::vector<TableColumn> columns = {
      {"PID", 0, {}},  {"NODE", 0, {}},    {"CALLER", 17, {}},
      {"DOOR", 9, {}}, {"SINCE", 0, {}},   {"LINK", 11, {}},
      {"USER", 8, {}}, {"CHARSET", 7, {}}, {"WATCHED BY", 16, {}},
  };
  const auto add = [&](std::initializer_list<std::string> cells) {
    std::size_t i = 0;
    for (const std::string& cell : cells) columns[i++].cells.push_back(cell);
  };
  for (const ListedDoor& d : doors) {
    const std::string pid = std::to_string(d.pid);
    if (d.busy) {
      add({pid, kNone, "(busy: no answer)", kNone, kNone, kNone, d.user, kNone, kNone});
      continue;
    }
    const std::string watcher = layout.whole_watcher ? d.watched : ShortWatcher(d.watched);
    add({pid, d.node ? std::to_string(*d.node) : kNone, OrNone(d.name), OrNone(d.door),
         ShownSince(d.since), OrNone(d.link), d.user, OrNone(d.charset), OrNone(watcher)});
  }
  if (!layout.link) columns.erase(columns.begin() + 5);
  for (TableColumn& column : columns) {
    column.width = DisplayWidth(column.heading);
    for (const std::string& cell : column.cells) {
      column.width = std::max(column.width, DisplayWidth(cell));
    }
  }
  return columns;
}

std::size_t TableWidth(const std::vector<TableColumn>& columns) {
  std::size_t width = columns.empty() ? 0 : kGap * (columns.size() - 1);
  for (const TableColumn& column : columns) width += column.width;
  return width;
}

// The widest column that may be cut narrowed by one, again and again, until the table fits in
// `room` columns: each no narrower than its usual width, or with `to_heading` its heading's.
// Whether it fits.
bool Narrow(std::vector<TableColumn>& columns, std::size_t room, bool to_heading) {
  while (TableWidth(columns) > room) {
    TableColumn* widest = nullptr;
    for (TableColumn& column : columns) {
      if (column.usual == 0) continue;
      const std::size_t least = to_heading ? DisplayWidth(column.heading)
                                           : std::max(column.usual, DisplayWidth(column.heading));
      if (column.width > least && (widest == nullptr || column.width > widest->width)) {
        widest = &column;
      }
    }
    if (widest == nullptr) return false;
    --widest->width;
  }
  return true;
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

std::string WatchTable(const std::vector<ListedDoor>& doors, std::size_t room) {
  // The table as it comes, else with the watcher shown short, else without LINK too; then,
  // while it is too wide, the widest long cell cut.
  const TableLayout layouts[] = {{true, true}, {false, true}, {false, false}};
  std::vector<TableColumn> columns;
  for (const TableLayout& layout : layouts) {
    columns = TableColumns(doors, layout);
    if (TableWidth(columns) <= room) break;
  }
  if (!Narrow(columns, room, false)) Narrow(columns, room, true);
  std::string table;
  for (std::size_t row = 0; row <= doors.size(); ++row) {
    std::string line;
    for (std::size_t i = 0; i < columns.size(); ++i) {
      const std::string cell = CutToWidth(
          row == 0 ? std::string(columns[i].heading) : columns[i].cells[row - 1], columns[i].width);
      line += cell;
      if (i + 1 < columns.size()) {
        line += std::string(columns[i].width + kGap - DisplayWidth(cell), ' ');
      }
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
