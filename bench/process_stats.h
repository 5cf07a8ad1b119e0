// What the kernel knows about a running process: CPU time, peak memory, and the machine's load.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

namespace bench {

// CPU time the process has used so far, all its threads, in nanoseconds (the scheduler's own
// count, /proc/PID/task/*/schedstat, so far finer than the 10 ms of the tick counters).
std::uint64_t ProcessCpuNs(pid_t pid);
// The times the process has gone to sleep so far, all its threads (voluntary context switches):
// each is one wait in the kernel, and one wake-up after it.
std::uint64_t ProcessWakeups(pid_t pid);

// Peak resident set of the process so far (VmHWM), in KiB; 0 when it cannot be read.
long PeakRssKiB(pid_t pid);

// The first three fields of /proc/loadavg: "1.20 0.80 0.50".
std::string LoadAverage();

}  // namespace bench
