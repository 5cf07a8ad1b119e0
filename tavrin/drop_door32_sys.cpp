// DOOR32.SYS: eleven lines, the caller's link as a comm type and an inherited handle.
//
//   1 comm type: 0 local, 1 serial, 2 telnet     7 handle (alias)
//   2 comm or socket handle                      8 security level
//   3 speed (bit/s)                              9 minutes left
//   4 BBS name                                  10 emulation: 0 ASCII, 1 ANSI, 2 AVATAR,
//   5 user record number                            3 RIP, 4 maximum graphics
//   6 real name                                 11 node number
#include "tavrin/drop_lines.h"

namespace tavrin {

bool ReadDoor32Sys(const DropLines& lines, DropCaller& caller, std::string& error) {
  std::int64_t comm_type = 0;
  if (!lines.Number(1, "the comm type", comm_type, error)) return false;
  if (comm_type < 0 || comm_type > 2) {
    error = lines.LineError(1, "the comm type " + lines.Quoted(1) + " is not 0, 1 or 2");
    return false;
  }
  if (!lines.Require(11, DropKind::Door32Sys, error)) return false;
  std::int64_t handle = 0, speed = 0, number = 0, security = 0, minutes = 0, emulation = 0;
  if (!lines.Numbers({{3, "the speed", speed},
                      {5, "the user record number", number},
                      {8, "the security level", security},
                      {9, "the minutes left", minutes},
                      {10, "the emulation", emulation}},
                     error)) {
    return false;
  }
  if (comm_type != 0) {
    if (!lines.Number(2, "the handle", handle, error)) return false;
    if (handle < 0 || handle > 0x7FFFFFFF) {
      error = lines.LineError(2, "the handle " + lines.Quoted(2) + " is not a descriptor");
      return false;
    }
    caller.link = platform::LinkAddress::OnDescriptor(static_cast<int>(handle), comm_type == 2);
  }
  caller.speed = SpeedFrom(speed);
  caller.node = lines.Node(11);
  caller.record_number = number;
  caller.name = lines.Text(6);
  caller.handle = lines.Text(7);
  caller.security = U16From(security);
  caller.minutes_left = MinutesFrom(minutes);
  caller.graphics = emulation == 2                     ? door::GraphicsMode::Avatar
                    : emulation >= 1 && emulation <= 4 ? door::GraphicsMode::Ansi
                                                       : door::GraphicsMode::Plain;
  return true;
}

}  // namespace tavrin
