// The clock seam: time of day, the timer tick, delays and the idle wait.
#pragma once

#include <cstdint>
#include <span>

namespace platform {

struct TimeOfDay {
  std::uint8_t hour = 0;
  std::uint8_t minute = 0;
  std::uint8_t second = 0;
};

struct Date {
  int year = 1995;
  int month = 1;
  int day = 1;
};

// A timer-tick handler (the interrupt 1Ch vector).
using TickHandler = void (*)();

// Clock::Wait's ticks_ahead when nothing is due: only input or a signal ends the wait.
inline constexpr std::uint32_t kNoTickDue = UINT32_MAX;

// Clock::Wait's ticks_ahead that lets at least `ms` milliseconds pass: the deadline of the
// tick that many ticks on is never sooner than that (the next tick may be due at once).
constexpr std::uint32_t TicksCoveringMs(std::uint64_t ms) {
  // A tick is 65536 / 1193182 s: ms * 1193182 / 65536000 ticks, rounded up, and one more.
  const std::uint64_t ticks = (ms * 1193182 + 65535999) / 65536000 + 1;
  return ticks < kNoTickDue ? static_cast<std::uint32_t>(ticks) : kNoTickDue - 1;
}

// The handler in force before anyone hooks the tick: does nothing.
inline void BiosTickHandler() {}

// Ticks come 1193182 / 65536 times a second from absolute deadlines of the monotonic clock.
// They are delivered on the main thread whenever the door waits or sends (Wait, SleepMs,
// ServeTicks), each due tick once, in order: a late delivery catches up, never drifts. An idle
// door need not wake for every tick: it says how many ticks ahead its next moment to act lies,
// and the ticks it slept through are served when it wakes, as if each had come on time.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual TimeOfDay Now() = 0;  // local time of day
  virtual Date Today() = 0;     // local date
  // Milliseconds of a monotonic clock from an arbitrary start: for how long a wait has taken,
  // sends and flushes inside it included.
  virtual std::uint64_t ElapsedMs() = 0;
  // Get and set the tick vector. Setting a handler other than BiosTickHandler starts the
  // tick schedule; setting BiosTickHandler back stops it.
  virtual TickHandler TickVector() const = 0;
  virtual void SetTickVector(TickHandler handler) = 0;
  // Call the tick vector once for every tick that is due by now.
  virtual void ServeTicks() = 0;
  // Before either wait the Linux clock hands the links' gathered output to the kernel
  // (FlushLinkOutput, link/descriptor_link.h): a door that waits has sent everything it wrote.
  // Idle: sleep until one of `fds` has input, a signal comes, or the tick `ticks_ahead` ticks
  // on from the last one served is due (1: the next tick; kNoTickDue: no tick ends the
  // sleep), then ServeTicks(): every tick due by then goes through the vector, once each and
  // in order, before the caller reads what they count. The deadline is the tick's own, from
  // the start of the schedule, so a long sleep does not drift. It may end sooner (input,
  // signals), never spins. Descriptors of -1 are skipped.
  virtual void Wait(std::span<const int> fds, std::uint32_t ticks_ahead) = 0;
  // The same until the next tick.
  void Wait(std::span<const int> fds) { Wait(fds, 1); }
  // Wait() for no longer than `ms` milliseconds: back also when they have passed, for a wait
  // with an end of its own (the start-up question's wait for its answer).
  virtual void WaitAtMost(std::span<const int> fds, std::uint32_t ms) = 0;
  // Sleep `ms` milliseconds (the BIOS wait), serving ticks that fall due meanwhile.
  virtual void SleepMs(std::uint32_t ms) = 0;
  // The last sleep was a Wait() that polled `fd` and found nothing on it: no input, no end of
  // file, no hang-up or error. Until the next Wait() or SleepMs() its owner may answer "no
  // input" without asking the kernel again; a byte that came since is seen by that next
  // Wait(), which returns at once. False when unknown.
  virtual bool WaitFoundQuiet(int fd) const {
    (void)fd;
    return false;
  }
};

}  // namespace platform
