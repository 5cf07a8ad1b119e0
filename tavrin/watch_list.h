// What `tavrin watch` lists of the running doors: each door's answer made fit for a sysop's
// terminal and a script (ShownDoor, the one place a door's text is filtered), and the table and
// the JSON array made of them.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tavrin/watch_client.h"

namespace tavrin {

// One door as listed: every text already fit to show (printable, no control of any kind).
struct ListedDoor {
  pid_t pid = 0;
  std::optional<std::uint16_t> node;
  bool busy = false;  // a live door that did not answer: only pid and user are known
  std::string name;   // the caller
  std::string door;   // the program
  long long since = 0;
  std::string link;
  std::string user;
  std::string charset;
  std::string watched;  // who watches; empty: nobody
  int minutes_left = -1;
};

// `answer` as listed (an Answered or Busy one). Every text a door sends passes through
// platform::PrintableText here, the caller's code page 437 name as its glyphs first.
ListedDoor ShownDoor(const DoorAnswer& answer);

// The doors by node (those with none last), then by process id.
void SortByNode(std::vector<ListedDoor>& doors);

// The table: a heading and one line a door, each column as wide as its widest cell (in
// terminal columns), so that no name, with spaces or not, shifts the next column; in at most
// `room` terminal columns, so that no line wraps. What does not fit is made to, step by step:
// a watcher is shown without its process id and "/dev/" ("root on pts/3"), then LINK is left
// out, and the widest cells of CALLER, DOOR, USER, CHARSET, WATCHED BY (and LINK) are cut,
// ending in "…": no cell shorter than its usual width (a name of 17, a door of 9, ...) while
// that is enough, else no shorter than its heading.
inline constexpr std::size_t kWatchTableRoom = 80;
std::string WatchTable(const std::vector<ListedDoor>& doors, std::size_t room = kWatchTableRoom);

// One JSON array, one object a door.
std::string WatchJson(const std::vector<ListedDoor>& doors);

// A time as the list shows it: the time of day, with the date when not today.
std::string ShownSince(long long seconds);
// The same in ISO 8601, in UTC as tavrin's other JSON: 2027-01-03T15:39:09Z.
std::string Iso8601(long long seconds);

}  // namespace tavrin
