#include "bench/process_stats.h"

#include <dirent.h>

#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

namespace bench {

namespace {

// The sum over the process's threads of what `read` takes from each one's file `name` under
// /proc/PID/task/TID.
template <typename Read>
std::uint64_t SumOverThreads(pid_t pid, const char* name, Read read) {
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  DIR* dir = opendir(tasks.c_str());
  if (dir == nullptr) return 0;
  std::uint64_t total = 0;
  while (const dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    std::ifstream file(tasks + "/" + entry->d_name + "/" + name);
    total += read(file);
  }
  closedir(dir);
  return total;
}

}  // namespace

std::uint64_t ProcessCpuNs(pid_t pid) {
  return SumOverThreads(pid, "schedstat", [](std::ifstream& schedstat) {
    std::uint64_t on_cpu_ns = 0;
    return schedstat >> on_cpu_ns ? on_cpu_ns : 0;
  });
}

std::uint64_t ProcessWakeups(pid_t pid) {
  return SumOverThreads(pid, "status", [](std::ifstream& status) -> std::uint64_t {
    constexpr std::string_view kField = "voluntary_ctxt_switches:";
    for (std::string line; std::getline(status, line);) {
      if (line.starts_with(kField)) return std::stoull(line.substr(kField.size()));
    }
    return 0;
  });
}

long PeakRssKiB(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return 0;
}

std::string LoadAverage() {
  std::ifstream loadavg("/proc/loadavg");
  std::string one, five, fifteen;
  loadavg >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

}  // namespace bench
