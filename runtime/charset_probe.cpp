// The start-up question to the caller's terminal: write, ask, wait for the answer, erase.
#include "runtime/charset_probe.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "platform/services.h"
#include "platform/text_screen.h"
#include "runtime/caller_encoder.h"
#include "runtime/caller_line.h"
#include "runtime/fossil.h"
#include "runtime/key_input.h"
#include "runtime/records.h"

namespace door {
namespace {

// E acute: C3h A9h in UTF-8, one column to a UTF-8 terminal. An 8-bit terminal shows its two
// bytes as two characters; neither is a C1 control (80h-9Fh) that a VT terminal in 8-bit mode
// would act on, and on a PC terminal they are two glyphs.
constexpr std::string_view kTwoByteCharacter = "\xC3\xA9";
constexpr std::string_view kAskPosition = "\x1b[6n";  // DSR 6: report the cursor position
// What the question and its answer take on the line: the cursor move, the character and
// ESC [ 6 n (about 12 bytes), and ESC [ r ; c R (about 8).
constexpr std::uint32_t kQuestionAndAnswerBytes = 20;
constexpr std::uint32_t kBitsPerByte = 10;  // a start bit, eight data bits, a stop bit
// Keys typed meanwhile are kept up to this many bytes; a caller who sends more while the
// question waits ends the wait (the answer, if any, is somewhere among them).
constexpr std::size_t kMostKeptBytes = 4096;

std::string CursorTo(Position p) {
  return "\x1b[" + std::to_string(p.y) + ";" + std::to_string(p.x) + "H";
}

// Where the character is written: the cursor's cell, on row 2 at least (an answer from row 1
// would read as F3 with modifiers) and with room for two columns before the wrap (xterm.js
// answers column 81 while a wrap is pending after column 80).
Position QuestionCell(Position cursor) {
  return {cursor.x <= platform::kScreenColumns - 2 ? cursor.x : 1,
          cursor.y >= kFirstReportRow ? cursor.y : kFirstReportRow};
}

// Wait for a position report from row `row` until `wait_ms` have passed (an answer begun by
// then gets up to kCharsetAnswerWaitMs more for its rest), the carrier goes, the sysop hangs up
// or no more keys can be kept. A report from another row answers a question asked before the
// door's (a BBS's own, whose answer was late): it is dropped and the wait goes on.
std::optional<PositionReport> AwaitAnswer(int row, std::uint32_t wait_ms) {
  platform::Services& services = platform::Current();
  platform::Clock& clock = *services.clock;
  const std::uint64_t asked = clock.ElapsedMs();
  std::uint64_t end = asked + wait_ms;
  while (true) {
    TakeCallerBytesNow();
    if (DoorState.PositionReportTaken && DoorState.PositionReportTaken->row == row) {
      return DoorState.PositionReportTaken;
    }
    DoorState.PositionReportTaken.reset();
    if (!DoorState.LinkActive || !FossilCarrier() || DoorTakeSysopKeys() || DoorTypeAheadFull() ||
        CallerBytesKept() >= kMostKeptBytes) {
      return std::nullopt;
    }
    const std::uint64_t now = clock.ElapsedMs();
    if (now >= end && CallerReportBegun()) end = asked + wait_ms + kCharsetAnswerWaitMs;
    if (now >= end) return std::nullopt;
    services.console->Refresh(platform::Screen());
    const int link_fd = DoorState.Link ? DoorState.Link->InputFd() : -1;
    const std::array<int, 2> fds = {services.console->InputFd(), link_fd};
    clock.WaitAtMost(fds, static_cast<std::uint32_t>(end - now));
  }
}

}  // namespace

std::uint32_t CharsetAnswerWaitMs() {
  const std::uint16_t baud = DoorState.ExitInfo.Get(ExitInfoRecord::BaudRate);
  if (baud == 0) return kCharsetAnswerWaitMs;
  return kCharsetAnswerWaitMs + kQuestionAndAnswerBytes * kBitsPerByte * 1000 / baud;
}

CallerCharset AskCallerCharset() {
  if (!DoorState.LinkActive || CurrentGraphicsMode() != GraphicsMode::Ansi) {
    return CallerCharset::Cp437;
  }
  const platform::TextScreen& screen = platform::Screen();
  const Position cursor{screen.CursorX(), screen.CursorY()};
  const Position cell = QuestionCell(cursor);
  // A report on the line already answers some earlier question, not this one.
  do {
    TakeCallerBytesNow();
  } while (FossilCharReady() && CallerBytesKept() < kMostKeptBytes);
  DoorState.PositionReportTaken.reset();
  SendString(CursorTo(cell) + std::string(kTwoByteCharacter) + std::string(kAskPosition));
  const std::optional<PositionReport> answer = AwaitAnswer(cell.y, CharsetAnswerWaitMs());
  // Both cells blank (an 8-bit terminal wrote two), the cursor where the local screen has it.
  SendString(CursorTo(cell) + "  " + CursorTo(cursor));
  const bool one_column = answer && answer->column == cell.x + 1;
  return one_column ? CallerCharset::Utf8 : CallerCharset::Cp437;
}

}  // namespace door
