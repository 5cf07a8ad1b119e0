// DOOR.SYS: 31 lines in the original form, 52 in the newer one. The lines read here:
//
//    1 port, "COM0:" for a local call        17 date of the last call (MM/DD/YY)
//    2 speed (bit/s)                         19 minutes left
//    4 node number                           20 graphics: "GR" ANSI, "NG" plain
//   10 user's full name                      26 user record number
//   11 calling from                          28 uploads, 29 downloads
//   12 home (voice) phone                    30 kilobytes downloaded today
//   13 work (data) phone                     32 birth date (MM/DD/YY)
//   15 security level                        36 alias (handle)
//   16 times called                          45 time of the last call (HH:MM)
//                                            48, 49 kilobytes uploaded, downloaded
#include <algorithm>

#include "tavrin/drop_lines.h"

namespace tavrin {
namespace {

// A counter that DOOR.SYS may hold: 0 when the line is missing or not a number.
std::int32_t Counter(const DropLines& lines, std::size_t n) {
  std::int64_t value = 0;
  std::string ignored;
  if (n > lines.count() || !lines.Number(n, "", value, ignored)) return 0;
  return I32From(value);
}

}  // namespace

bool ReadDoorSys(const DropLines& lines, DropCaller& caller, std::string& error) {
  if (!lines.PortLink(1, "COM0: to COM99:", caller.link, error) ||
      !lines.Require(31, DropKind::DoorSys, error)) {
    return false;
  }
  std::int64_t speed = 0, security = 0, minutes = 0, number = 0;
  if (!lines.Numbers({{2, "the speed", speed},
                      {15, "the security level", security},
                      {19, "the minutes left", minutes},
                      {26, "the user record number", number}},
                     error)) {
    return false;
  }
  caller.speed = SpeedFrom(speed);
  caller.node = lines.Node(4);
  caller.name = lines.Text(10);
  caller.location = lines.Text(11);
  caller.voice_phone = lines.Text(12);
  caller.data_phone = lines.Text(13);
  caller.security = U16From(security);
  caller.times_called = Counter(lines, 16);
  caller.last_date = RecordDate(lines.Text(17));
  caller.minutes_left = MinutesFrom(minutes);
  const std::string graphics = lines.Text(20);
  caller.graphics =
      graphics == "GR" || graphics == "gr" ? door::GraphicsMode::Ansi : door::GraphicsMode::Plain;
  caller.record_number = number;
  caller.uploads = Counter(lines, 28);
  caller.downloads = Counter(lines, 29);
  caller.kb_downloaded_today = static_cast<std::uint32_t>(std::max(Counter(lines, 30), 0));
  caller.birth_date = RecordDate(lines.Text(32));
  caller.handle = lines.Text(36);
  caller.last_time = lines.Text(45).substr(0, 5);
  caller.uploads_k = Counter(lines, 48);
  caller.downloads_k = Counter(lines, 49);
  return true;
}

}  // namespace tavrin
