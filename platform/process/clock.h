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

// The handler in force before anyone hooks the tick: does nothing.
inline void BiosTickHandler() {}

// Ticks come 1193182 / 65536 times a second from absolute deadlines of the monotonic clock.
// They are delivered on the main thread whenever the door waits or sends (Wait, SleepMs,
// ServeTicks), each due tick once, in order: a late delivery catches up, never drifts.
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
  // Idle: sleep until one of `fds` has input or the next tick is due, then ServeTicks().
  // Never spins. Descriptors of -1 are skipped.
  virtual void Wait(std::span<const int> fds) = 0;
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
