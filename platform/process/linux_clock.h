// The Linux clock: the PC timer tick from absolute deadlines of the monotonic clock, the local
// time of day, real sleeps, and the idle wait in ppoll.
#pragma once

#include <poll.h>

#include <cstdint>
#include <ctime>
#include <span>
#include <vector>

#include "platform/process/clock.h"

namespace platform {

// Monotonic nanoseconds from the start of the tick schedule to tick `n` (n * 65536 / 1193182
// seconds, rounded down), computed from n alone so that no rounding accumulates.
std::uint64_t TickDeadlineNs(std::uint64_t n);

// Milliseconds of the monotonic clock from an arbitrary start. Async-signal-safe.
std::uint64_t MonotonicMs();

class LinuxClock : public Clock {
 public:
  TimeOfDay Now() override;
  Date Today() override;
  std::uint64_t ElapsedMs() override;
  TickHandler TickVector() const override { return vector_; }
  void SetTickVector(TickHandler handler) override;
  void ServeTicks() override;
  using Clock::Wait;
  void Wait(std::span<const int> fds, std::uint32_t ticks_ahead) override;
  void WaitAtMost(std::span<const int> fds, std::uint32_t ms) override;
  void SleepMs(std::uint32_t ms) override;
  bool WaitFoundQuiet(int fd) const override;

  // Ticks delivered since the schedule last started.
  std::uint64_t TicksServed() const { return next_tick_ - 1; }

 private:
  // Nanoseconds from now to the deadline of the tick `ticks_ahead` ticks on from the last one
  // served (1: the next), 0 when it has passed, or -1 when the tick is not hooked or nothing is
  // due (kNoTickDue).
  std::int64_t NanosToTick(std::uint32_t ticks_ahead = 1) const;
  // Sleep in ppoll on `fds` plus the signal pipe for at most `timeout_ns` (-1: no limit).
  void Sleep(std::span<const int> fds, std::int64_t timeout_ns);

  TickHandler vector_ = BiosTickHandler;
  bool running_ = false;
  bool serving_ = false;
  std::uint64_t start_ns_ = 0;   // monotonic time of tick 0
  std::uint64_t next_tick_ = 1;  // number of the next tick to deliver
  std::vector<int> quiet_;       // what the last sleep polled and found nothing on
  std::vector<pollfd> polled_;   // the last sleep's poll set, kept so a wait allocates nothing
};

}  // namespace platform
