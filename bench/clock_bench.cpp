// bench_clock: does the door's clock keep time? The real Linux clock (platform/timer.h) runs
// the runtime's own tick handler, DoorTimerTick, in process for a stretch of real time, once on
// a quiet machine and once with every core kept busy by spinning processes. Each tick's
// delivery is timed against its deadline, and the seconds the handler counts (18, 19 or 20
// ticks each) are compared with the wall clock.
//
//   bench_clock [SECONDS]     default 120
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "bench/process_stats.h"
#include "bench/table.h"
#include "platform/process/linux_clock.h"
#include "runtime/door_lifecycle.h"
#include "runtime/door_state.h"

namespace {

constexpr const char* kProgram = "bench_clock";

// What the tick handler saw, filled by RecordTick.
struct TickLog {
  std::uint64_t start_ns = 0;          // the schedule's start (just before the hook)
  std::uint64_t ticks = 0;             // ticks delivered
  std::vector<double> late_ms;         // each tick's delivery after its deadline
  int counted_seconds = 0;             // seconds DoorTimerTick counted
  std::uint64_t last_second_ns = 0;    // when it counted the last of them
  std::uint64_t last_second_tick = 0;  // at which tick
  std::uint8_t shown_second = 0;
};

TickLog g_log;

// The tick vector: time the delivery, then the runtime's handler.
void RecordTick() {
  const std::uint64_t now = bench::NowNs();
  ++g_log.ticks;
  const std::uint64_t deadline = g_log.start_ns + platform::TickDeadlineNs(g_log.ticks);
  g_log.late_ms.push_back(now > deadline ? double(now - deadline) / 1e6 : 0.0);
  door::DoorTimerTick();
  if (door::DoorState.ClockSecond != g_log.shown_second) {
    g_log.shown_second = door::DoorState.ClockSecond;
    ++g_log.counted_seconds;
    g_log.last_second_ns = now;
    g_log.last_second_tick = g_log.ticks;
  }
}

// Let the real clock tick for `seconds`, the door's counters as DoorStartComm leaves them.
TickLog RunClock(int seconds) {
  door::ResetDoorState();  // the clock at 00:00:00
  g_log = TickLog{};
  g_log.late_ms.reserve(static_cast<std::size_t>(seconds) * 19 + 64);

  platform::LinuxClock clock;
  g_log.start_ns = bench::NowNs();
  clock.SetTickVector(&RecordTick);
  const std::uint64_t end = g_log.start_ns + static_cast<std::uint64_t>(seconds) * 1'000'000'000;
  while (bench::NowNs() < end) clock.Wait(std::span<const int>());
  clock.SetTickVector(platform::BiosTickHandler);
  return g_log;
}

// One spinning process per core, ended by the caller (and by itself should the caller die).
std::vector<pid_t> StartBusyLoops(int count, int seconds) {
  std::vector<pid_t> pids;
  for (int i = 0; i < count; ++i) {
    const pid_t pid = fork();
    if (pid == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      alarm(static_cast<unsigned>(seconds + 60));
      volatile std::uint64_t spin = 0;
      for (;;) {
        spin = spin + 1;
      }
    }
    if (pid > 0) pids.push_back(pid);
  }
  return pids;
}

void StopBusyLoops(const std::vector<pid_t>& pids) {
  for (pid_t pid : pids) kill(pid, SIGKILL);
  for (pid_t pid : pids) waitpid(pid, nullptr, 0);
}

// `described` is the condition of the run: its part before " (" goes into the figures' names,
// all of it into how they were measured.
void PrintRun(const TickLog& log, int seconds, const std::string& described) {
  const std::string condition = described.substr(0, described.find(" ("));
  const double counted_drift_ms =
      log.counted_seconds * 1000.0 - double(log.last_second_ns - log.start_ns) / 1e6;
  const double rule_ms =
      log.counted_seconds * 1000.0 - double(platform::TickDeadlineNs(log.last_second_tick)) / 1e6;
  const std::string run = std::to_string(seconds) + " s of real ticks, " + described;
  bench::Print({"counted seconds - wall clock, " + condition, bench::Fixed(counted_drift_ms, 1),
                "ms",
                run + ": " + std::to_string(log.counted_seconds) +
                    " seconds counted by DoorTimerTick against the monotonic clock at the last "
                    "count (positive: the count runs ahead)",
                kProgram});
  bench::Print({"  of which the 18/19/20-tick counting rule, " + condition,
                bench::Fixed(rule_ms, 1), "ms",
                "the same with each tick at its exact deadline (the rule catches up every 155 s); "
                "the rest is tick lateness",
                kProgram});
  bench::Print(
      {"tick lateness, median, " + condition, bench::Fixed(bench::Median(log.late_ms), 3), "ms",
       run + ": delivery of each of " + std::to_string(log.ticks) + " ticks after its deadline",
       kProgram});
  bench::Print(
      {"tick lateness, max, " + condition, bench::Fixed(bench::Percentile(log.late_ms, 100), 3),
       "ms", run + ": the worst tick (a stall would show here; late ticks catch up, never drift)",
       kProgram});
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 120;
  if (seconds <= 0) {
    bench::Progress("usage: bench_clock [SECONDS]");
    return 2;
  }
  bench::Progress("bench_clock: " + std::to_string(seconds) + " s quiet (load " +
                  bench::LoadAverage() + ")");
  const TickLog quiet = RunClock(seconds);
  PrintRun(quiet, seconds, "quiet");

  const int cores = static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN));
  const std::vector<pid_t> busy = StartBusyLoops(cores, seconds);
  bench::Progress("bench_clock: " + std::to_string(seconds) + " s with " +
                  std::to_string(busy.size()) + " busy loops");
  const TickLog loaded = RunClock(seconds);
  const std::string load = bench::LoadAverage();
  StopBusyLoops(busy);
  PrintRun(loaded, seconds,
           "every core busy (" + std::to_string(busy.size()) + " spinning processes, load " + load +
               ")");
  return 0;
}
