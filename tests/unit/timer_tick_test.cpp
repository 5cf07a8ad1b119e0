// The timer tick, driven one tick at a time: counted seconds, minutes left, the door's clock
// and its cells on status page 3.
#include "runtime/timer_tick.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/text_screen.h"
#include "runtime/door_lifecycle.h"
#include "runtime/door_state.h"
#include "runtime/records.h"
#include "tests/support/scripted_platform.h"

namespace {

using door::DoorState;
using door::DoorTimerTick;
using door::ExitInfoRecord;

// The counters as DoorStartComm leaves them: at their start values, the clock at the time of day.
void StartCounting(std::uint8_t hour = 12, std::uint8_t minute = 0, std::uint8_t second = 0) {
  door::ResetDoorState();
  DoorState.ClockHour = hour;
  DoorState.ClockMinute = minute;
  DoorState.ClockSecond = second;
}

// Ticks until the next counted second.
int TicksOfNextSecond() {
  const std::int16_t before = DoorState.InactivitySeconds;
  int ticks = 0;
  while (DoorState.InactivitySeconds == before) {
    DoorTimerTick();
    ++ticks;
  }
  return ticks;
}

class TimerTick : public testing::Test {
 protected:
  scripted::Platform platform_;
};

TEST_F(TimerTick, SecondsTake18TicksEveryFifth19AndEvery155th20) {
  StartCounting();
  std::vector<int> ticks(1, 0);  // ticks[s] = ticks of counted second s (1-based)
  for (int s = 1; s <= 2 * 155 + 1; ++s) ticks.push_back(TicksOfNextSecond());

  for (int s = 1; s <= 5; ++s) EXPECT_EQ(ticks[s], 18) << "second " << s;
  for (int s = 6; s < 156; s += 5) EXPECT_EQ(ticks[s], 19) << "second " << s;
  EXPECT_EQ(ticks[156], 20);
  EXPECT_EQ(ticks[157], 18);
  EXPECT_EQ(ticks[161], 19);
  EXPECT_EQ(ticks[311], 20);  // the next 155th second

  int seconds_2_to_156 = 0;
  for (int s = 2; s <= 156; ++s) seconds_2_to_156 += ticks[s];
  EXPECT_EQ(seconds_2_to_156, 2822);
}

TEST_F(TimerTick, InactivityCountsDownPastZero) {
  StartCounting();
  DoorState.InactivitySeconds = 1;
  TicksOfNextSecond();
  EXPECT_EQ(DoorState.InactivitySeconds, 0);
  TicksOfNextSecond();
  EXPECT_EQ(DoorState.InactivitySeconds, -1);
}

TEST_F(TimerTick, AMinuteLeftGoesEverySixtyCountedSecondsAndStopsAtZero) {
  StartCounting();
  DoorState.ExitInfo.Set(ExitInfoRecord::MinutesLeft, 2);
  for (int s = 1; s < 60; ++s) TicksOfNextSecond();
  EXPECT_EQ(DoorState.ExitInfo.Get(ExitInfoRecord::MinutesLeft), 2);
  EXPECT_EQ(DoorState.SecondsToMinute, 1);
  TicksOfNextSecond();
  EXPECT_EQ(DoorState.ExitInfo.Get(ExitInfoRecord::MinutesLeft), 1);
  EXPECT_EQ(DoorState.SecondsToMinute, 60);
  for (int s = 0; s < 60; ++s) TicksOfNextSecond();
  EXPECT_EQ(DoorState.ExitInfo.Get(ExitInfoRecord::MinutesLeft), 0);
  for (int s = 0; s < 120; ++s) TicksOfNextSecond();
  EXPECT_EQ(DoorState.ExitInfo.Get(ExitInfoRecord::MinutesLeft), 0);
}

TEST_F(TimerTick, ClockRollsOverAndPageThreeShowsTheNewMinute) {
  struct Case {
    std::uint8_t hour, minute, second;
    std::uint8_t page;
    std::uint8_t next_hour, next_minute, next_second;
    const char* cells;  // row 24, columns 74-78 afterwards; nullptr: untouched
  } cases[] = {
      {23, 59, 59, 3, 0, 0, 0, "00:00"},
      {9, 5, 59, 3, 9, 6, 0, "09:06"},
      {12, 59, 59, 3, 13, 0, 0, "13:00"},
      {12, 30, 15, 3, 12, 30, 16, nullptr},  // no new minute: nothing drawn
      {23, 59, 59, 0, 0, 0, 0, nullptr},     // another page: nothing drawn
      {23, 59, 59, 9, 0, 0, 0, nullptr},
  };
  for (const Case& c : cases) {
    platform::Screen() = platform::TextScreen{};
    platform::TextScreen& screen = platform::Screen();
    for (int x = 1; x <= 80; ++x) screen.SetWord(x, 24, 0x1E00 | '.');
    screen.set_attr(0x1F);
    screen.GotoXY(10, 5);
    StartCounting(c.hour, c.minute, c.second);
    DoorState.StatusPage = c.page;
    TicksOfNextSecond();

    EXPECT_EQ(DoorState.ClockHour, c.next_hour);
    EXPECT_EQ(DoorState.ClockMinute, c.next_minute);
    EXPECT_EQ(DoorState.ClockSecond, c.next_second);
    for (int i = 0; i < 5; ++i) {
      const std::uint16_t expected =
          c.cells != nullptr
              ? static_cast<std::uint16_t>(0x7000 | static_cast<std::uint8_t>(c.cells[i]))
              : static_cast<std::uint16_t>(0x1E00 | '.');
      EXPECT_EQ(screen.Word(74 + i, 24), expected)
          << int(c.hour) << ":" << int(c.minute) << " col " << 74 + i;
    }
    EXPECT_EQ(screen.Word(73, 24), 0x1E00 | '.');
    EXPECT_EQ(screen.Word(79, 24), 0x1E00 | '.');
    EXPECT_EQ(screen.CursorX(), 10);
    EXPECT_EQ(screen.CursorY(), 5);
    EXPECT_EQ(screen.attr(), 0x1F);
  }
  EXPECT_EQ(platform_.TakeSent(), "");
}

// The look-ahead the idle wait sleeps by counts as the tick does: from the start, from inside
// a second, and across the 19- and 20-tick seconds.
TEST_F(TimerTick, TicksUntilCountedSecondsAgreesWithTheTicksThemselves) {
  for (const int ticks_first : {0, 7, 17, 2822 - 18}) {
    StartCounting();
    for (int i = 0; i < ticks_first; ++i) DoorTimerTick();
    const std::uint8_t tick = DoorState.TickCount, five = DoorState.FiveSecondCount,
                       correction = DoorState.CorrectionCount;
    std::vector<std::uint32_t> predicted;
    for (std::uint32_t s = 0; s <= 320; ++s) predicted.push_back(door::TicksUntilCountedSeconds(s));
    EXPECT_EQ(DoorState.TickCount, tick) << "looking ahead changes nothing";
    EXPECT_EQ(DoorState.FiveSecondCount, five);
    EXPECT_EQ(DoorState.CorrectionCount, correction);

    std::vector<std::uint32_t> actual{0};
    std::uint32_t ticks = 0;
    for (std::uint32_t s = 1; s <= 320; ++s) {
      ticks += static_cast<std::uint32_t>(TicksOfNextSecond());
      actual.push_back(ticks);
    }
    EXPECT_EQ(predicted, actual) << "after " << ticks_first << " ticks";
  }
}

int g_previous_calls = 0;
void PreviousHandler() {
  ++g_previous_calls;
}

TEST_F(TimerTick, ThePreviousHandlerRunsOnEveryTick) {
  StartCounting();
  DoorState.SavedTimerVector = &PreviousHandler;
  g_previous_calls = 0;
  for (int i = 0; i < 40; ++i) DoorTimerTick();
  EXPECT_EQ(g_previous_calls, 40);
  DoorState.SavedTimerVector = nullptr;  // not hooked: nothing to chain to
  DoorTimerTick();
  EXPECT_EQ(g_previous_calls, 40);
}

}  // namespace
