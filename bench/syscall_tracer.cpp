#include "bench/syscall_tracer.h"

#include <signal.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/wait.h>

#include <future>

namespace bench {
namespace {

bool IsWrite(std::uint64_t nr) {
  return nr == SYS_write || nr == SYS_writev || nr == SYS_sendto || nr == SYS_sendmsg;
}

// Wait for the traced process only: another thread of the benchmark may wait for its own
// children meanwhile.
int WaitTraced(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, __WALL | __WNOTHREAD) != pid) return -1;
  return status;
}

}  // namespace

SystemCallTracer::SystemCallTracer(pid_t pid, int counted_fd) : pid_(pid), counted_fd_(counted_fd) {
  // Every ptrace request must come from the thread that attached: the whole trace runs on one.
  std::promise<bool> ready;
  std::future<bool> attached = ready.get_future();
  thread_ = std::thread([this, &ready] {
    if (ptrace(PTRACE_SEIZE, pid_, nullptr, PTRACE_O_TRACESYSGOOD) != 0) {
      ready.set_value(false);
      return;
    }
    // Stop it once, so that the trace of its system calls can begin.
    ptrace(PTRACE_INTERRUPT, pid_, nullptr, nullptr);
    const int status = WaitTraced(pid_);
    if (status == -1 || !WIFSTOPPED(status) ||
        ptrace(PTRACE_SYSCALL, pid_, nullptr, nullptr) != 0) {
      ready.set_value(false);
      return;
    }
    ready.set_value(true);
    Trace();
  });
  attached_ = attached.get();
}

SystemCallTracer::~SystemCallTracer() {
  stop_ = true;
  // A process asleep until something is due makes no system call for a long time: SIGURG
  // (ignored by default, and not caught by the doors) stops it for the tracer at once, which
  // then lets go and hands the signal on to be ignored.
  if (attached_) kill(pid_, SIGURG);
  thread_.join();
}

void SystemCallTracer::Trace() {
  while (true) {
    const int status = WaitTraced(pid_);
    if (status == -1 || WIFEXITED(status) || WIFSIGNALED(status)) return;
    if (!WIFSTOPPED(status)) continue;
    int deliver = 0;  // the signal to hand on, for a signal stop
    const int signal = WSTOPSIG(status);
    if (signal == (SIGTRAP | 0x80)) {
      __ptrace_syscall_info info{};
      if (ptrace(PTRACE_GET_SYSCALL_INFO, pid_, sizeof info, &info) > 0 &&
          info.op == PTRACE_SYSCALL_INFO_ENTRY) {
        ++calls_;
        if (IsWrite(info.entry.nr) && info.entry.args[0] == std::uint64_t(counted_fd_)) ++writes_;
        if (info.entry.nr == SYS_ppoll) ++sleeps_;
      }
    } else if (status >> 16 == 0) {
      deliver = signal;  // a signal on its way to the process, not a stop of the tracer's
    }
    if (stop_) {
      ptrace(PTRACE_DETACH, pid_, nullptr, deliver);
      return;
    }
    ptrace(PTRACE_SYSCALL, pid_, nullptr, deliver);
  }
}

}  // namespace bench
