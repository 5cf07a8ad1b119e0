// The timer-tick handler: counted seconds, the inactivity count, the caller's minutes, and the
// door's own clock with its cells on status page 3.
#include <cstdint>

#include "platform/text_screen.h"
#include "runtime/door_lifecycle.h"
#include "runtime/door_state.h"
#include "runtime/records.h"

namespace door {
namespace {

constexpr std::uint8_t kClockPage = 3;
constexpr int kClockRow = platform::kStatusTopRow;
constexpr int kClockColumn = 74;
constexpr std::uint16_t kClockAttr = 0x70;  // black on light grey

void PutClockCell(int column, char ch) {
  platform::Screen().SetWord(
      column, kClockRow,
      static_cast<std::uint16_t>(kClockAttr << 8 | static_cast<std::uint8_t>(ch)));
}

// HH:MM into the five cells of status page 3, straight into video memory: the cursor, the
// current colour and the caller's screen are not touched.
void WriteClockCells() {
  const int hour = DoorState.ClockHour;
  const int minute = DoorState.ClockMinute;
  PutClockCell(kClockColumn, static_cast<char>('0' + hour / 10));
  PutClockCell(kClockColumn + 1, static_cast<char>('0' + hour % 10));
  PutClockCell(kClockColumn + 2, ':');
  PutClockCell(kClockColumn + 3, static_cast<char>('0' + minute / 10));
  PutClockCell(kClockColumn + 4, static_cast<char>('0' + minute % 10));
}

void CountSecond() {
  // 18 ticks, every fifth second one more and every 155th two more (see kTicksPerCountedSecond).
  DoorState.TickCount = kTicksPerCountedSecond;
  if (--DoorState.FiveSecondCount == 0) {
    DoorState.FiveSecondCount = kSecondsPerGroup;
    DoorState.TickCount = kTicksPerCountedSecond + 1;
    if (--DoorState.CorrectionCount == 0) {
      DoorState.CorrectionCount = kGroupsPerCorrection;
      DoorState.TickCount = kTicksPerCountedSecond + 2;
    }
  }

  --DoorState.InactivitySeconds;  // may go below 0; key input acts on it

  if (--DoorState.SecondsToMinute == 0) {
    DoorState.SecondsToMinute = kSecondsPerMinute;
    const std::uint16_t minutes = DoorState.ExitInfo.Get(ExitInfoRecord::MinutesLeft);
    if (minutes > 0) {
      DoorState.ExitInfo.Set(ExitInfoRecord::MinutesLeft, static_cast<std::uint16_t>(minutes - 1));
    }
  }

  if (++DoorState.ClockSecond < 60) return;
  DoorState.ClockSecond = 0;
  if (++DoorState.ClockMinute >= 60) {
    DoorState.ClockMinute = 0;
    if (++DoorState.ClockHour >= 24) DoorState.ClockHour = 0;
  }
  if (DoorState.StatusPage == kClockPage) WriteClockCells();
}

}  // namespace

void DoorTimerTick() {
  if (--DoorState.TickCount == 0) CountSecond();
  if (DoorState.SavedTimerVector != nullptr) DoorState.SavedTimerVector();
}

}  // namespace door
