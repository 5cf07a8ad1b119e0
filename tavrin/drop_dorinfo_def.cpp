// DORINFOn.DEF: thirteen lines, the caller's first and last name apart.
//
//    1 BBS name                       7 caller's first name
//    2 sysop's first name             8 caller's last name
//    3 sysop's last name              9 caller's location
//    4 port: "COM0" a local call     10 graphics: 0 plain, else ANSI
//    5 "2400 BAUD,N,8,1"             11 security level
//    6 reserved ("0")                12 minutes left
//                                    13 -1 with a FOSSIL (optional)
#include "tavrin/drop_lines.h"

namespace tavrin {

bool ReadDorInfoDef(const DropLines& lines, DropCaller& caller, std::string& error) {
  // A file too short to hold the port is told by its length, not as an empty port.
  if (lines.count() < 4 && !lines.Require(12, DropKind::DorInfo, error)) return false;
  if (!lines.PortLink(4, "COM0 to COM99", caller.link, error) ||
      !lines.Require(12, DropKind::DorInfo, error)) {
    return false;
  }
  std::int64_t speed = 0, graphics = 0, security = 0, minutes = 0;
  if (!lines.Numbers({{5, "the speed", speed, true},
                      {10, "the graphics mode", graphics},
                      {11, "the security level", security},
                      {12, "the minutes left", minutes}},
                     error)) {
    return false;
  }
  caller.speed = SpeedFrom(speed);
  const std::string first = lines.Text(7), last = lines.Text(8);
  caller.name = last.empty() ? first : first + " " + last;
  caller.location = lines.Text(9);
  caller.graphics = graphics == 0 ? door::GraphicsMode::Plain : door::GraphicsMode::Ansi;
  caller.security = U16From(security);
  caller.minutes_left = MinutesFrom(minutes);
  return true;
}

}  // namespace tavrin
