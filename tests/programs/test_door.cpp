// test_door: a small door on the runtime, for end-to-end tests of start-up, key input, output,
// fatal errors and the exit procedure before (and beside) the real doors. Not a deliverable.
//
// It starts as every door does (door::DoorStartup: CONFIG.RA, EXITINFO.BBS, MODEM.RA, the
// link, the tick, the status line), then does what argv[1] says:
//
//   (none)               end with exit code 0
//   echo                 read keys until 'q': each key read is sent back as "[HH R]", HH the
//                        key value in upper-case hex, R the decimal KeyReason ("[71 0]" for q,
//                        "[FF 3]" for a lost carrier); 'q' with reason 0 ends with code 0
//   write TEXT           DoorWrite(TEXT), end with code 0
//   flood N              DoorWrite N bytes "0123456789012...", 1000 at a time
//   fatal CODE MESSAGE   DoorFatal(MESSAGE, CODE); MESSAGE may be "" or missing
//   ioerror N FILE       RunTimeIoError(N, FILE)
//   halt CODE            Halt(CODE)
//   minutes DELTA        ExitInfoRecord.MinutesLeft += DELTA (as the sysop's time keys do)
//   flags C D            UserRecord.FlagsC := C, UserRecord.FlagsD := D (hex), end with 0
//   delay MS             DoorDelayMs(MS) (in pieces of at most 65535), end with code 0
//   state                one line on stderr: "state page=P ansi=A avatar=V link=L
//                        inactivity=I minutes=M start_minutes=S start_kb=K", end with 0
//   clock MS             stderr "clock HH:MM:SS tick=T" before and after DoorDelayMs(MS)
//   edit LOG             an editor of flag sets C and D: '0'-'7' flip bit n of C, 'a'-'h' bit
//                        n of D, in the record at once (so that any end writes them back);
//                        LOG gets "pid P", then each state "CC DD" in hex (the first the one it
//                        started with) before the key is answered with a line of 1000 bytes;
//                        'q' ends with code 0, a key ended by the line's loss is answered too
//
// Every end goes through Halt, so the exit procedure writes EXITINFO.BBS back.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/process/error_lines.h"
#include "runtime/door_lifecycle.h"
#include "runtime/door_state.h"
#include "runtime/halt.h"
#include "runtime/key_input.h"
#include "runtime/records.h"
#include "runtime/screen_output.h"

namespace {

using door::DoorState;

std::string Arg(int argc, char** argv, int i) {
  return i < argc ? argv[i] : "";
}

long Number(const std::string& text, int base = 10) {
  return std::strtol(text.c_str(), nullptr, base);
}

[[noreturn]] void Echo() {
  static const char kHex[] = "0123456789ABCDEF";
  while (true) {
    door::KeyReason reason = door::KeyReason::None;
    const std::uint8_t key = door::DoorReadKey(reason);
    std::string report = "[";
    report += kHex[key >> 4];
    report += kHex[key & 0x0F];
    report += ' ';
    report += std::to_string(static_cast<int>(reason));
    report += ']';
    door::DoorWrite(report);
    if (key == 'q' && reason == door::KeyReason::None) door::Halt(0);
  }
}

// In pieces, so that the caller has the first bytes at once however many follow.
void Flood(long count) {
  constexpr long kPiece = 1000;  // a multiple of 10: the digits run on across pieces
  std::string piece;
  for (long i = 0; i < kPiece; ++i) piece += static_cast<char>('0' + i % 10);
  for (long sent = 0; sent < count; sent += kPiece) {
    door::DoorWrite(std::string_view(piece).substr(
        0, static_cast<std::size_t>(std::min(kPiece, count - sent))));
  }
}

void Delay(long ms) {
  while (ms > 0) {
    const long piece = ms > 65535 ? 65535 : ms;
    door::DoorDelayMs(static_cast<std::uint16_t>(piece));
    ms -= piece;
  }
}

// One line appended to the file open on `fd`, before anything else happens.
void LogLine(int fd, const std::string& line) {
  const std::string text = line + "\n";
  [[maybe_unused]] const ssize_t n = write(fd, text.data(), text.size());
}

[[noreturn]] void Edit(const std::string& log) {
  using door::UserRecord::FlagsC;
  using door::UserRecord::FlagsD;
  const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  LogLine(fd, "pid " + std::to_string(getpid()));
  const auto state = [&] {
    char line[8];
    std::snprintf(line, sizeof line, "%02X %02X", DoorState.ExitInfo.Get(FlagsC),
                  DoorState.ExitInfo.Get(FlagsD));
    LogLine(fd, line);
  };
  state();
  const std::string answer(1000, '.');
  while (true) {
    door::KeyReason reason = door::KeyReason::None;
    const std::uint8_t key = door::DoorReadKey(reason);
    if (reason == door::KeyReason::None && key >= '0' && key <= '7') {
      DoorState.ExitInfo.Set(
          FlagsC, static_cast<std::uint8_t>(DoorState.ExitInfo.Get(FlagsC) ^ (1 << (key - '0'))));
      state();
    } else if (reason == door::KeyReason::None && key >= 'a' && key <= 'h') {
      DoorState.ExitInfo.Set(
          FlagsD, static_cast<std::uint8_t>(DoorState.ExitInfo.Get(FlagsD) ^ (1 << (key - 'a'))));
      state();
    }
    if (key == 'q' && reason == door::KeyReason::None) door::Halt(0);
    door::DoorWrite(answer + "\r\n");
  }
}

void ReportState() {
  using door::ExitInfoRecord;
  std::string line = "state page=" + std::to_string(DoorState.StatusPage);
  line += " ansi=" + std::to_string(DoorState.Ansi);
  line += " avatar=" + std::to_string(DoorState.Avatar);
  line += " link=" + std::to_string(DoorState.LinkActive);
  line += " inactivity=" + std::to_string(DoorState.InactivitySeconds);
  line += " minutes=" + std::to_string(DoorState.ExitInfo.Get(ExitInfoRecord::MinutesLeft));
  line += " start_minutes=" + std::to_string(DoorState.StartMinutesTotal);
  line += " start_kb=" + std::to_string(DoorState.StartKbTotal);
  platform::ReportLine(line);
}

void ReportClock() {
  char line[64];
  std::snprintf(line, sizeof line, "clock %02u:%02u:%02u tick=%u", DoorState.ClockHour,
                DoorState.ClockMinute, DoorState.ClockSecond, DoorState.TickCount);
  platform::ReportLine(line);
}

}  // namespace

int main(int argc, char** argv) {
  door::DoorStartup();
  const std::string command = Arg(argc, argv, 1);

  if (command == "echo") Echo();
  if (command == "edit") Edit(Arg(argc, argv, 2));
  if (command == "write") door::DoorWrite(Arg(argc, argv, 2));
  if (command == "flood") Flood(Number(Arg(argc, argv, 2)));
  if (command == "fatal") {
    door::DoorFatal(Arg(argc, argv, 3), static_cast<std::uint8_t>(Number(Arg(argc, argv, 2))));
  }
  if (command == "ioerror") {
    door::RunTimeIoError(static_cast<int>(Number(Arg(argc, argv, 2))), Arg(argc, argv, 3));
  }
  if (command == "halt") door::Halt(static_cast<int>(Number(Arg(argc, argv, 2))));
  if (command == "minutes") {
    using door::ExitInfoRecord;
    const long left = DoorState.ExitInfo.Get(ExitInfoRecord::MinutesLeft);
    DoorState.ExitInfo.Set(ExitInfoRecord::MinutesLeft,
                           static_cast<std::uint16_t>(left + Number(Arg(argc, argv, 2))));
  }
  if (command == "flags") {
    DoorState.ExitInfo.Set(door::UserRecord::FlagsC,
                           static_cast<std::uint8_t>(Number(Arg(argc, argv, 2), 16)));
    DoorState.ExitInfo.Set(door::UserRecord::FlagsD,
                           static_cast<std::uint8_t>(Number(Arg(argc, argv, 3), 16)));
  }
  if (command == "delay") Delay(Number(Arg(argc, argv, 2)));
  if (command == "state") ReportState();
  if (command == "clock") {
    ReportClock();
    Delay(Number(Arg(argc, argv, 2)));
    ReportClock();
  }
  door::Halt(0);
}
