// What `tavrin watch` lists: every text a door sends shown without a control of any kind, in the
// table and in the JSON; columns that hold whatever names they are given; JSON a script reads.
#include "tavrin/watch_list.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <ctime>
#include <string>
#include <vector>

#include "platform/console/watch_socket.h"
#include "platform/cp437.h"
#include "tests/support/json_reader.h"

namespace tavrin {
namespace {

using namespace std::string_literals;

DoorAnswer Answered(pid_t pid, std::optional<std::uint16_t> node, const std::string& caller) {
  DoorAnswer answer;
  answer.socket = {pid, "/run/tavrin/" + std::to_string(pid) + ".sock"};
  answer.user = geteuid();
  answer.info.program = "setupdoor";
  answer.info.caller = caller;
  answer.info.node = node;
  answer.info.link = "telnet:fd:3";
  answer.info.minutes_left = 58;
  answer.info.since = 1798000000;  // 2026-12-23T04:26:40Z
  answer.info.charset = "utf-8";
  return answer;
}

DoorAnswer Busy(pid_t pid) {
  DoorAnswer answer;
  answer.socket = {pid, "/run/tavrin/" + std::to_string(pid) + ".sock"};
  answer.user = geteuid();
  answer.state = DoorAnswer::State::Busy;
  return answer;
}

// Whether `text` holds anything a terminal could act on: a C0 control other than the line
// ends, DEL, a C1 control or a byte that is no UTF-8.
bool HasControl(std::string_view text) {
  while (!text.empty()) {
    const platform::Utf8Char c = platform::DecodeUtf8(text);
    if (c.status != platform::Utf8Char::Status::Complete) return true;
    if ((c.code_point < 0x20 && c.code_point != '\n') ||
        (c.code_point >= 0x7F && c.code_point < 0xA0)) {
      return true;
    }
    text.remove_prefix(c.length);
  }
  return false;
}

// Every field a door sends carries a C0 control, an 8-bit CSI (9Bh) and a C1 CSI (U+009B):
// none of them reaches the table or the JSON, where each shows as '?' (the caller's code page
// 437 name as its glyphs: 1Bh is U+2190, 9Bh U+00A2).
TEST(WatchList, NoFieldCarriesAControl) {
  const std::string hostile =
      "a\x1b[2J\x9b"
      "2J\xc2\x9b"
      "2J\x07"s;
  DoorAnswer answer = Answered(4711, 3, "Ann\x1b\x9b");
  answer.info.program = hostile;
  answer.info.link = hostile;
  answer.info.watched_by = hostile;
  answer.info.charset = hostile;
  const ListedDoor door = ShownDoor(answer);
  for (const std::string* field : {&door.door, &door.link, &door.watched, &door.charset}) {
    EXPECT_EQ(*field, "a?[2J?2J?2J?");
  }
  EXPECT_EQ(door.name, "Ann\xE2\x86\x90\xC2\xA2");

  const std::string table = WatchTable({door});
  const std::string json = WatchJson({door});
  EXPECT_FALSE(HasControl(table)) << table;
  EXPECT_FALSE(HasControl(json)) << json;
  EXPECT_NE(table.find("a?[2J?2J?2J?"), std::string::npos) << table;
  const std::optional<jsontest::Value> parsed = jsontest::Parse(json);
  ASSERT_TRUE(parsed && parsed->IsArray() && parsed->array.size() == 1u) << json;
  EXPECT_EQ(parsed->array[0].At("door").string, "a?[2J?2J?2J?");
  EXPECT_EQ(parsed->array[0].At("name").string, "Ann\xE2\x86\x90\xC2\xA2");
}

// The start of each column on each line, in terminal columns.
std::vector<std::size_t> ColumnStarts(const std::string& heading) {
  std::vector<std::size_t> starts;
  for (std::size_t i = 0; i < heading.size(); ++i) {
    if (heading[i] != ' ' &&
        (i == 0 || (i >= 2 && heading[i - 1] == ' ' && heading[i - 2] == ' '))) {
      starts.push_back(i);
    }
  }
  return starts;
}

// Names with spaces, with characters of several bytes, wide ones and none at all: every cell
// starts where its heading does.
TEST(WatchList, ColumnsHoldNamesWithSpacesAndWideCharacters) {
  std::vector<ListedDoor> doors = {
      ShownDoor(Answered(4711, 1, "Ann  Caller Jr")),
      ShownDoor(Answered(815, std::nullopt, "\x8e\x94\x81")),  // code page 437 ÄöĂ¼
      ShownDoor(Busy(99)),
  };
  doors[0].watched = "root (pid 7) on /dev/pts/3";
  doors[1].door = "\xe9\x96\x80";                    // a wide character: two columns
  const std::string table = WatchTable(doors, 200);  // room for every column as it is
  std::vector<std::string> lines;
  for (std::size_t start = 0, end; (end = table.find('\n', start)) != std::string::npos;
       start = end + 1) {
    lines.push_back(table.substr(start, end - start));
  }
  ASSERT_EQ(lines.size(), 4u) << table;
  EXPECT_EQ(lines[0].substr(0, 4), "PID ");
  const std::vector<std::size_t> starts = ColumnStarts(lines[0]);
  ASSERT_EQ(starts.size(), 9u) << lines[0];
  const struct {
    int line;
    std::size_t column;
    std::string cell;
  } cells[] = {
      {1, 0, "4711"},
      {1, 1, "1"},
      {1, 2, "Ann  Caller Jr"},
      {1, 3, "setupdoor"},
      {1, 5, "telnet:fd:3"},
      {1, 7, "utf-8"},
      {1, 8, "root (pid 7) on /dev/pts/3"},
      {2, 1, "-"},
      {2, 2, "\xc3\x84\xc3\xb6\xc3\xbc"},
      {2, 4, ""},  // after the wide character, in its place
      {3, 0, "99"},
      {3, 2, "(busy: no answer)"},
  };
  for (const auto& c : cells) {
    SCOPED_TRACE(lines[c.line]);
    // Columns counted in characters of one column each, the wide one as two.
    std::string line = lines[c.line];
    std::size_t bytes = 0;
    std::size_t columns = 0;
    while (columns < starts[c.column] && bytes < line.size()) {
      const auto lead = static_cast<unsigned char>(line[bytes]);
      const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
      columns += lead == 0xE9 ? 2 : 1;
      bytes += length;
    }
    EXPECT_EQ(columns, starts[c.column]);
    if (!c.cell.empty()) {
      EXPECT_EQ(line.substr(bytes, c.cell.size()), c.cell);
    }
    ASSERT_LT(bytes, line.size());
    EXPECT_TRUE(line[bytes] != ' ' && (bytes == 0 || line[bytes - 1] == ' '))
        << "column " << c.column << " does not start at its heading";
  }
}

// The lines of `table`, without their line ends.
std::vector<std::string> TableLines(const std::string& table) {
  std::vector<std::string> lines;
  for (std::size_t start = 0, end; (end = table.find('\n', start)) != std::string::npos;
       start = end + 1) {
    lines.push_back(table.substr(start, end - start));
  }
  return lines;
}

// The cells of `line` at the columns `starts` (text of one column a character), trimmed.
std::vector<std::string> CellsAt(const std::string& line, const std::vector<std::size_t>& starts) {
  std::vector<std::size_t> at;  // the byte of each character
  for (std::size_t i = 0; i < line.size(); ++i) {
    if ((static_cast<unsigned char>(line[i]) & 0xC0) != 0x80) at.push_back(i);
  }
  std::vector<std::string> cells;
  for (std::size_t k = 0; k < starts.size(); ++k) {
    const std::size_t from = starts[k] < at.size() ? at[starts[k]] : line.size();
    const std::size_t to =
        k + 1 < starts.size() && starts[k + 1] < at.size() ? at[starts[k + 1]] : line.size();
    std::string cell = line.substr(from, to - from);
    while (!cell.empty() && cell.back() == ' ') cell.pop_back();
    cells.push_back(cell);
  }
  return cells;
}

// Noon of today, local time.
long long NoonToday() {
  const std::time_t now = std::time(nullptr);
  std::tm noon{};
  localtime_r(&now, &noon);
  noon.tm_hour = 12;
  noon.tm_min = noon.tm_sec = 0;
  return std::mktime(&noon);
}

// A typical list, process ids of seven digits as on a system of today, fits an 80-column
// terminal, so that neither the heading nor a line wraps: it once came to 81 columns with the
// shortest names and a link of "telnet:fd:3". What does not fit is made to: the watcher shown
// short, then LINK left out, then the longest cells cut with "…", never a column shifted.
TEST(WatchList, ATypicalListFitsEightyColumns) {
  const std::string user = platform::UserName(geteuid());
  const auto watched = [](DoorAnswer answer, const char* by) {
    answer.info.watched_by = by;
    return answer;
  };
  const struct {
    const char* name;
    std::vector<DoorAnswer> doors;
    std::vector<std::string> heading;
    std::vector<std::vector<std::string>> rows;  // "" for the time of day
  } cases[] = {
      {"short names, seven-digit process ids",
       {Answered(4194301, 1, "John Doe")},
       {"PID", "NODE", "CALLER", "DOOR", "SINCE", "USER", "CHARSET", "WATCHED BY"},
       {{"4194301", "1", "John Doe", "setupdoor", "", user, "utf-8", "-"}}},
      {"a watcher, a long name and a busy door",
       {watched(Answered(4194301, 1, "Ann Caller"), "root (pid 4194299) on /dev/pts/12"),
        Answered(4194302, 12, "Bartholomew Quentin Longname-Caller"), Busy(4194303)},
       {"PID", "NODE", "CALLER", "DOOR", "SINCE", "USER", "CHARSET", "WATCHED BY"},
       {{"4194301", "1", "Ann Caller", "setupdoor", "", user, "utf-8", "root on pts/12"},
        {"4194302", "12", "Bartholomew Que\u2026", "setupdoor", "", user, "utf-8", "-"},
        {"4194303", "-", "(busy: no answe\u2026", "-", "-", user, "-", "-"}}},
      {"what fits stays as it is",
       {watched(Answered(815, 2, "Bob"), "root (pid 7)")},
       {"PID", "NODE", "CALLER", "DOOR", "SINCE", "LINK", "USER", "CHARSET", "WATCHED BY"},
       {{"815", "2", "Bob", "setupdoor", "", "telnet:fd:3", user, "utf-8", "root (pid 7)"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<ListedDoor> doors;
    for (DoorAnswer answer : c.doors) {
      answer.info.since = NoonToday();  // shown as the time of day alone
      doors.push_back(ShownDoor(answer));
    }
    const std::string table = WatchTable(doors, 80);
    const std::vector<std::string> lines = TableLines(table);
    ASSERT_EQ(lines.size(), c.rows.size() + 1) << table;
    for (const std::string& line : lines) {
      std::size_t columns = 0;
      for (const char ch : line) columns += (static_cast<unsigned char>(ch) & 0xC0) != 0x80;
      EXPECT_LE(columns, 80u) << line;
    }
    const std::vector<std::size_t> starts = ColumnStarts(lines[0]);
    EXPECT_EQ(CellsAt(lines[0], starts), c.heading) << table;
    for (std::size_t r = 0; r < c.rows.size(); ++r) {
      std::vector<std::string> cells = CellsAt(lines[r + 1], starts);
      ASSERT_EQ(cells.size(), c.heading.size()) << table;
      if (cells[4] != "-") cells[4] = "";  // the time of day
      EXPECT_EQ(cells, c.rows[r]) << table;
    }
  }
}

// The JSON of each kind of door: the keys a script reads, null where a door says nothing.
TEST(WatchList, JsonHasEveryKeyWithNullWhereNothingIsKnown) {
  DoorAnswer watched = Answered(4711, 2, "Ann Caller");
  watched.info.watched_by = "root (pid 7)";
  DoorAnswer no_node = Answered(815, std::nullopt, "Bob");
  no_node.info.charset = "";  // a door of an earlier release
  no_node.info.minutes_left = -1;
  std::vector<ListedDoor> doors = {ShownDoor(watched), ShownDoor(no_node), ShownDoor(Busy(99))};
  const std::string user = platform::UserName(geteuid());
  EXPECT_EQ(WatchJson(doors),
            "[\n"
            "  {\"pid\": 4711, \"node\": 2, \"name\": \"Ann Caller\", \"door\": \"setupdoor\", "
            "\"since\": \"2026-12-23T04:26:40Z\", \"link\": \"telnet:fd:3\", \"user\": \"" +
                user +
                "\", \"charset\": \"utf-8\", \"watched\": \"root (pid 7)\", \"minutes_left\": "
                "58, \"busy\": false},\n"
                "  {\"pid\": 815, \"node\": null, \"name\": \"Bob\", \"door\": \"setupdoor\", "
                "\"since\": \"2026-12-23T04:26:40Z\", \"link\": \"telnet:fd:3\", \"user\": \"" +
                user +
                "\", \"charset\": null, \"watched\": null, \"minutes_left\": null, \"busy\": "
                "false},\n"
                "  {\"pid\": 99, \"node\": null, \"name\": null, \"door\": null, \"since\": null, "
                "\"link\": null, \"user\": \"" +
                user +
                "\", \"charset\": null, \"watched\": null, \"minutes_left\": null, \"busy\": "
                "true}\n"
                "]\n");
  EXPECT_EQ(WatchJson({}), "[]\n");
  EXPECT_TRUE(jsontest::Parse(WatchJson(doors)));
}

TEST(WatchList, SortedByNodeThenProcessId) {
  std::vector<ListedDoor> doors = {
      ShownDoor(Answered(30, std::nullopt, "a")),
      ShownDoor(Answered(20, 2, "b")),
      ShownDoor(Busy(5)),
      ShownDoor(Answered(40, 1, "c")),
      ShownDoor(Answered(10, 2, "d")),
  };
  SortByNode(doors);
  std::vector<pid_t> pids;
  for (const ListedDoor& d : doors) pids.push_back(d.pid);
  EXPECT_EQ(pids, (std::vector<pid_t>{40, 10, 20, 5, 30}));
}

}  // namespace
}  // namespace tavrin
