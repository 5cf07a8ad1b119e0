// The Linux clock: tick deadlines without drift, hooking, the idle wait and real sleeps.
#include "platform/process/linux_clock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <array>

#include "platform/process/signals.h"

namespace {

using platform::TickDeadlineNs;

TEST(TickDeadline, IsExactFromTheTickNumberAlone) {
  // 1193182 ticks take exactly 65536 seconds; any tick is n * 65536 / 1193182 s rounded down.
  EXPECT_EQ(TickDeadlineNs(0), 0u);
  EXPECT_EQ(TickDeadlineNs(1), 54925401u);  // 65536e9 / 1193182 = 54925401.6
  EXPECT_EQ(TickDeadlineNs(1193182), 65536ull * 1'000'000'000);
  EXPECT_EQ(TickDeadlineNs(2 * 1193182 + 1), 2 * 65536ull * 1'000'000'000 + 54925401u);
  // A week of ticks: no overflow, no accumulated rounding.
  const std::uint64_t week = 7ull * 24 * 3600 * 1193182 / 65536;
  const long double exact = static_cast<long double>(week) * 65536.0L * 1e9L / 1193182.0L;
  EXPECT_NEAR(static_cast<long double>(TickDeadlineNs(week)), exact, 1.0L);
  for (std::uint64_t n = 1; n < 5000; ++n) {
    EXPECT_LT(TickDeadlineNs(n - 1), TickDeadlineNs(n));
  }
}

int g_ticks = 0;
void CountTick() {
  ++g_ticks;
}

TEST(LinuxClock, TicksRunOnlyWhileHooked) {
  platform::LinuxClock clock;
  EXPECT_EQ(clock.TickVector(), &platform::BiosTickHandler);
  g_ticks = 0;
  clock.SleepMs(120);  // not hooked: nothing is called
  EXPECT_EQ(g_ticks, 0);

  clock.SetTickVector(&CountTick);
  EXPECT_EQ(clock.TickVector(), &CountTick);
  clock.SleepMs(120);  // the deadlines of ticks 1 and 2 (55 and 110 ms) have passed
  EXPECT_GE(g_ticks, 2);
  EXPECT_EQ(static_cast<std::uint64_t>(g_ticks), clock.TicksServed());

  clock.SetTickVector(&platform::BiosTickHandler);
  const int served = g_ticks;
  clock.SleepMs(120);
  EXPECT_EQ(g_ticks, served);
}

TEST(LinuxClock, WaitReturnsForInputOrForTheNextTick) {
  platform::LinuxClock clock;
  std::array<int, 2> pipe_fds{};
  ASSERT_EQ(pipe(pipe_fds.data()), 0);
  ASSERT_EQ(write(pipe_fds[1], "x", 1), 1);
  // Not hooked: the wait has no deadline, so only the input can end it.
  const std::array<int, 3> fds = {-1, pipe_fds[0], -1};
  clock.Wait(fds);

  // Hooked: with nothing to read the wait ends at the next tick and serves it.
  char byte;
  ASSERT_EQ(read(pipe_fds[0], &byte, 1), 1);
  g_ticks = 0;
  clock.SetTickVector(&CountTick);
  while (g_ticks == 0) clock.Wait(fds);
  EXPECT_GE(g_ticks, 1);
  close(pipe_fds[0]);
  close(pipe_fds[1]);
}

// One wait told that the next due moment is three ticks ahead sleeps through the two before
// it and serves all three when it wakes; with nothing due only input ends it.
TEST(LinuxClock, WaitSleepsToTheTickItIsToldOfAndServesEveryTickUpToIt) {
  platform::LinuxClock clock;
  g_ticks = 0;
  clock.SetTickVector(&CountTick);
  clock.Wait({}, 3);
  EXPECT_GE(g_ticks, 3);
  EXPECT_EQ(static_cast<std::uint64_t>(g_ticks), clock.TicksServed());

  std::array<int, 2> pipe_fds{};
  ASSERT_EQ(pipe(pipe_fds.data()), 0);
  ASSERT_EQ(write(pipe_fds[1], "x", 1), 1);
  clock.Wait(std::span(pipe_fds.data(), 1), platform::kNoTickDue);
  EXPECT_FALSE(clock.WaitFoundQuiet(pipe_fds[0]));
  close(pipe_fds[0]);
  close(pipe_fds[1]);
}

// A wait told to let some milliseconds pass (a console's own time-out) sleeps at least that
// long, wherever between two ticks it starts, and no more than two ticks longer.
TEST(TickDeadline, TicksCoveringMsNeverEndsTheWaitEarly) {
  for (std::uint64_t ms : {0ull, 1ull, 54ull, 55ull, 110ull, 2000ull, 86'400'000ull}) {
    const std::uint64_t ticks = platform::TicksCoveringMs(ms);
    // The wait ends at the deadline of tick `ticks` counted from the next one, which may be
    // due at once: ticks - 1 whole ticks at least.
    EXPECT_GE(TickDeadlineNs(ticks - 1), ms * 1'000'000) << ms;
    EXPECT_LE(TickDeadlineNs(ticks - 1), ms * 1'000'000 + 2 * TickDeadlineNs(1)) << ms;
  }
}

TEST(LinuxClock, TimeOfDayIsALocalTime) {
  platform::LinuxClock clock;
  const platform::TimeOfDay now = clock.Now();
  EXPECT_LT(now.hour, 24);
  EXPECT_LT(now.minute, 60);
  EXPECT_LT(now.second, 60);
  const platform::Date today = clock.Today();
  EXPECT_GE(today.year, 2000);
  EXPECT_GE(today.month, 1);
  EXPECT_LE(today.month, 12);
}

}  // namespace
