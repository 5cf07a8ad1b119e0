#include "platform/process/linux_clock.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "platform/link/descriptor_link.h"
#include "platform/process/signals.h"
#include "platform/services.h"
#include "platform/text_screen.h"

namespace platform {
namespace {

constexpr std::uint64_t kTimerHz = 1193182;     // the PC timer's input clock
constexpr std::uint64_t kTicksDivisor = 65536;  // its divisor for the tick
constexpr std::uint64_t kNsPerSecond = 1'000'000'000;

std::uint64_t MonotonicNs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * kNsPerSecond +
         static_cast<std::uint64_t>(now.tv_nsec);
}

std::tm LocalNow() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return local;
}

}  // namespace

std::uint64_t TickDeadlineNs(std::uint64_t n) {
  // kTimerHz ticks take exactly kTicksDivisor seconds; split n so that no product overflows.
  const std::uint64_t whole_periods = n / kTimerHz;
  const std::uint64_t rest = (n % kTimerHz) * kTicksDivisor;  // below 2^37
  const std::uint64_t seconds = whole_periods * kTicksDivisor + rest / kTimerHz;
  const std::uint64_t ns = (rest % kTimerHz) * kNsPerSecond / kTimerHz;
  return seconds * kNsPerSecond + ns;
}

std::uint64_t MonotonicMs() {
  return MonotonicNs() / 1'000'000;
}

std::uint64_t LinuxClock::ElapsedMs() {
  return MonotonicMs();
}

TimeOfDay LinuxClock::Now() {
  const std::tm local = LocalNow();
  return {static_cast<std::uint8_t>(local.tm_hour), static_cast<std::uint8_t>(local.tm_min),
          // A leap second reads as 59, as the PC clock never shows 60.
          static_cast<std::uint8_t>(local.tm_sec > 59 ? 59 : local.tm_sec)};
}

Date LinuxClock::Today() {
  const std::tm local = LocalNow();
  return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};
}

void LinuxClock::SetTickVector(TickHandler handler) {
  if (handler == nullptr) handler = BiosTickHandler;
  const bool hooked = handler != BiosTickHandler;
  if (hooked && !running_) {
    start_ns_ = MonotonicNs();
    next_tick_ = 1;
  }
  running_ = hooked;
  vector_ = handler;
}

void LinuxClock::ServeTicks() {
  // A tick handler that waits or sends comes back here: the loop below serves its ticks.
  if (!running_ || serving_) return;
  serving_ = true;
  const std::uint64_t now = MonotonicNs();
  bool served = false;
  // Every tick that is due runs once, in order, so a late delivery catches up.
  while (running_ && start_ns_ + TickDeadlineNs(next_tick_) <= now) {
    ++next_tick_;
    vector_();
    served = true;
  }
  serving_ = false;
  // Output that streams without a key wait in between still reaches the sysop's screen, at
  // most once a tick.
  if (served && Current().console != nullptr) Current().console->Refresh(Screen());
}

std::int64_t LinuxClock::NanosToTick(std::uint32_t ticks_ahead) const {
  if (!running_ || ticks_ahead == kNoTickDue) return -1;
  const std::uint64_t tick = next_tick_ + (ticks_ahead > 0 ? ticks_ahead - 1 : 0);
  const std::uint64_t due = start_ns_ + TickDeadlineNs(tick);
  const std::uint64_t now = MonotonicNs();
  return due > now ? static_cast<std::int64_t>(due - now) : 0;
}

void LinuxClock::Sleep(std::span<const int> fds, std::int64_t timeout_ns) {
  std::vector<pollfd>& polled = polled_;
  polled.clear();
  for (int fd : fds) {
    if (fd >= 0) polled.push_back({fd, POLLIN, 0});
  }
  if (SignalWakeFd() >= 0) polled.push_back({SignalWakeFd(), POLLIN, 0});
  timespec timeout{};
  timespec* limit = nullptr;
  if (timeout_ns >= 0) {
    timeout.tv_sec = static_cast<time_t>(timeout_ns / static_cast<std::int64_t>(kNsPerSecond));
    timeout.tv_nsec = static_cast<long>(timeout_ns % static_cast<std::int64_t>(kNsPerSecond));
    limit = &timeout;
  }
  // EINTR just ends the sleep early: the caller looks at signals and ticks either way.
  quiet_.clear();
  if (ppoll(polled.data(), polled.size(), limit, nullptr) < 0) return;
  for (const pollfd& p : polled) {
    if (p.revents == 0) quiet_.push_back(p.fd);
  }
}

bool LinuxClock::WaitFoundQuiet(int fd) const {
  return fd >= 0 && std::find(quiet_.begin(), quiet_.end(), fd) != quiet_.end();
}

void LinuxClock::Wait(std::span<const int> fds, std::uint32_t ticks_ahead) {
  FlushLinkOutput();
  Sleep(fds, NanosToTick(ticks_ahead));
  DispatchPendingSignals();
  ServeTicks();
}

void LinuxClock::WaitAtMost(std::span<const int> fds, std::uint32_t ms) {
  FlushLinkOutput();
  std::int64_t timeout = static_cast<std::int64_t>(ms) * 1'000'000;
  const std::int64_t to_tick = NanosToTick();
  if (to_tick >= 0 && to_tick < timeout) timeout = to_tick;
  Sleep(fds, timeout);
  DispatchPendingSignals();
  ServeTicks();
}

void LinuxClock::SleepMs(std::uint32_t ms) {
  FlushLinkOutput();
  quiet_.clear();  // a delay polls no descriptor: what the last wait found is old now
  const std::uint64_t end = MonotonicNs() + static_cast<std::uint64_t>(ms) * 1'000'000;
  while (true) {
    const std::uint64_t now = MonotonicNs();
    if (now >= end) break;
    std::int64_t timeout = static_cast<std::int64_t>(end - now);
    const std::int64_t to_tick = NanosToTick();
    if (to_tick >= 0 && to_tick < timeout) timeout = to_tick;
    Sleep({}, timeout);
    DispatchPendingSignals();
    ServeTicks();
  }
  ServeTicks();
}

}  // namespace platform
