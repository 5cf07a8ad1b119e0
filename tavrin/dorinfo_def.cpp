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
  if (lines.count() < 4 && !lines.Require(12, DropKind::kDorInfo, error)) return false;
  const int port = ComPortNumber(lines.Raw(4));
  if (port < 0) {
    error = lines.LineError(4, "the port " + lines.Quoted(4) + " is not COM0 to COM99");
    return false;
  }
  if (!lines.Require(12, DropKind::kDorInfo, error)) return false;
  std::int64_t speed = 0, graphics = 0, security = 0, minutes = 0;
  if (!lines.LeadingNumber(5, "the speed", speed, error) ||
      !lines.Number(10, "the graphics mode", graphics, error) ||
      !lines.Number(11, "the security level", security, error) ||
      !lines.Number(12, "the minutes left", minutes, error)) {
    return false;
  }
  caller.link = port == 0 ? LinkKind::kLocal : LinkKind::kStdio;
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
