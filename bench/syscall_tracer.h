// Counting a running process's system calls with ptrace: all of them, and the writes on one
// descriptor (write, writev, sendto, sendmsg), from a thread of the benchmark's own. The
// traced process runs slower while it is traced, so what is timed is never measured with a
// tracer on.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <thread>

namespace bench {

class SystemCallTracer {
 public:
  // Attaches to `pid` and counts from then on; attached() says whether the kernel allowed it.
  SystemCallTracer(pid_t pid, int counted_fd);
  ~SystemCallTracer();  // detaches at once (a SIGURG, ignored, stops the process for it)
  SystemCallTracer(const SystemCallTracer&) = delete;
  SystemCallTracer& operator=(const SystemCallTracer&) = delete;

  bool attached() const { return attached_; }

  struct Counts {
    std::uint64_t calls = 0;   // system calls entered
    std::uint64_t writes = 0;  // of them, writes on the counted descriptor
    std::uint64_t sleeps = 0;  // of them, ppoll: the doors' idle wait
  };
  // The counts so far. Consistent when the process is waiting (no call on the way).
  Counts Now() const { return {calls_.load(), writes_.load(), sleeps_.load()}; }

 private:
  void Trace();

  pid_t pid_;
  int counted_fd_;
  bool attached_ = false;
  std::atomic<bool> stop_{false};
  std::atomic<std::uint64_t> calls_{0};
  std::atomic<std::uint64_t> writes_{0};
  std::atomic<std::uint64_t> sleeps_{0};
  std::thread thread_;
};

}  // namespace bench
