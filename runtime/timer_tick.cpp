// The timer-tick handler: counted seconds, the inactivity count, the caller's minutes, and the
// door's own clock with its cells on status page 3.
#include "runtime/timer_tick.h"

#include <algorithm>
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

// The ticks of the counted second that begins now, the group counters moved on: 18 ticks,
// every fifth second one more and every 155th two more (see kTicksPerCountedSecond).
std::uint8_t BeginCountedSecond(std::uint8_t& five_second_count, std::uint8_t& correction_count) {
  std::uint8_t ticks = kTicksPerCountedSecond;
  if (--five_second_count == 0) {
    five_second_count = kSecondsPerGroup;
    ticks = kTicksPerCountedSecond + 1;
    if (--correction_count == 0) {
      correction_count = kGroupsPerCorrection;
      ticks = kTicksPerCountedSecond + 2;
    }
  }
  return ticks;
}

void CountSecond() {
  DoorState.TickCount = BeginCountedSecond(DoorState.FiveSecondCount, DoorState.CorrectionCount);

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

std::uint32_t TicksUntilCountedSeconds(std::uint32_t seconds) {
  if (seconds == 0) return 0;
  // The tick that takes TickCount to 0 counts the current second (a count of 0 runs round).
  std::uint64_t ticks = DoorState.TickCount == 0 ? 256 : DoorState.TickCount;
  std::uint8_t five_second_count = DoorState.FiveSecondCount;
  std::uint8_t correction_count = DoorState.CorrectionCount;
  for (std::uint32_t s = 1; s < seconds; ++s) {
    ticks += BeginCountedSecond(five_second_count, correction_count);
  }
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(ticks, UINT32_MAX));
}

std::optional<std::uint32_t> SecondsUntilShownClockChanges() {
  if (DoorState.StatusPage != kClockPage) return std::nullopt;
  return DoorState.ClockSecond < 60 ? 60u - DoorState.ClockSecond : 1u;
}

void DoorTimerTick() {
  if (--DoorState.TickCount == 0) CountSecond();
  if (DoorState.SavedTimerVector != nullptr) DoorState.SavedTimerVector();
}

}  // namespace door
