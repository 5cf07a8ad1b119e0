// Signals and the end of the process. A signal handler only notes the signal and writes a byte
// into a self-pipe, which wakes the idle wait; the termination handler itself runs on the main
// thread at the next wait point.
#include "platform/process/signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/process/error_lines.h"
#include "platform/services.h"
#include "platform/text_screen.h"

namespace platform {
namespace {

int g_wake_pipe[2] = {-1, -1};
volatile sig_atomic_t g_pending_termination = 0;  // signal number, 0 = none
volatile sig_atomic_t g_hangup = 0;
volatile sig_atomic_t g_woken = 0;      // a byte may be in the wake pipe
volatile sig_atomic_t g_continued = 0;  // SIGCONT: the console is to be taken over again
volatile sig_atomic_t g_resized = 0;    // SIGWINCH: the console's terminal may have a new size
TerminationHandler g_on_terminate = nullptr;

// Signals whose default would end the door without its exit procedure: they end it through
// the exit procedure instead, as SIGTERM does. The real-time signals are added at run time.
constexpr int kTerminationSignals[] = {
    SIGTERM, SIGINT,    SIGQUIT, SIGALRM, SIGUSR1, SIGUSR2,   SIGXCPU,
    SIGXFSZ, SIGVTALRM, SIGPROF, SIGPWR,  SIGIO,   SIGSTKFLT,
};
// Faults: the process cannot go on, but the sysop's terminal is given back first.
constexpr int kFaultSignals[] = {SIGABRT, SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGSYS, SIGTRAP};
// What each fault signal did before, so that a sanitizer's report still comes after ours.
struct sigaction g_fault_before[NSIG];

void WakeMainThread(int signal_number) {
  if (g_wake_pipe[1] >= 0) {
    const char byte = static_cast<char>(signal_number);
    [[maybe_unused]] const ssize_t n = write(g_wake_pipe[1], &byte, 1);
  }
}

void NoteSignal(int signal_number) {
  const int saved_errno = errno;
  if (signal_number == SIGHUP) {
    g_hangup = 1;
  } else if (signal_number == SIGCONT) {
    g_continued = 1;
  } else if (signal_number == SIGWINCH) {
    g_resized = 1;
  } else if (g_pending_termination == 0) {
    g_pending_termination = signal_number;
  }
  g_woken = 1;
  WakeMainThread(signal_number);
  errno = saved_errno;
}

// Only async-signal-safe calls: the console's Restore writes prepared bytes and sets the
// saved modes. Then the signal is raised again under what was in force before (the default,
// or a sanitizer's handler), which ends the process as that signal.
void GiveBackConsoleAndDie(int signal_number) {
  if (Console* console = Current().console) console->Restore();
  sigaction(signal_number, &g_fault_before[signal_number], nullptr);
  raise(signal_number);
}

// Only after a signal: an idle wait with nothing to drain costs no read. The mark goes first,
// so a signal that comes while draining leaves it set for the next time.
void DrainWakePipe() {
  if (g_wake_pipe[0] < 0 || g_woken == 0) return;
  g_woken = 0;
  char buffer[64];
  while (read(g_wake_pipe[0], buffer, sizeof buffer) > 0) {
  }
}

// Until the runtime installs its own, a termination signal still ends the process cleanly.
void EndWithSignalCode(int signal_number) {
  ExitProcess(128 + signal_number);
}

// One call each: what was in force before is kept in `before` when asked for.
void CatchSignal(int signal_number, void (*handler)(int), int flags,
                 struct sigaction* before = nullptr) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = flags;
  sigaction(signal_number, &action, before);
}

}  // namespace

bool InstallSignalHandling(TerminationHandler on_terminate) {
  g_on_terminate = on_terminate != nullptr ? on_terminate : &EndWithSignalCode;
  if (g_wake_pipe[0] >= 0) return true;  // the handlers are in place already
  if (pipe2(g_wake_pipe, O_NONBLOCK | O_CLOEXEC) != 0) {
    g_wake_pipe[0] = g_wake_pipe[1] = -1;
    return false;
  }

  for (int signal_number : kTerminationSignals) CatchSignal(signal_number, &NoteSignal, SA_RESTART);
  for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX; ++signal_number) {
    CatchSignal(signal_number, &NoteSignal, SA_RESTART);
  }
  CatchSignal(SIGHUP, &NoteSignal, SA_RESTART);
  CatchSignal(SIGCONT, &NoteSignal, SA_RESTART);
  CatchSignal(SIGWINCH, &NoteSignal, SA_RESTART);
  for (int signal_number : kFaultSignals) {
    CatchSignal(signal_number, &GiveBackConsoleAndDie, SA_NODEFER | SA_RESETHAND,
                &g_fault_before[signal_number]);
  }
  CatchSignal(SIGPIPE, SIG_IGN, 0);
  // A starter that blocked some of them (as some daemons do for their children) must not
  // leave the door deaf to them.
  sigset_t handled;
  sigemptyset(&handled);
  for (int signal_number : kTerminationSignals) sigaddset(&handled, signal_number);
  for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX; ++signal_number) {
    sigaddset(&handled, signal_number);
  }
  for (int signal_number : kFaultSignals) sigaddset(&handled, signal_number);
  sigaddset(&handled, SIGHUP);
  sigaddset(&handled, SIGCONT);
  sigprocmask(SIG_UNBLOCK, &handled, nullptr);
  return true;
}

int SignalWakeFd() {
  return g_wake_pipe[0];
}

void DispatchPendingSignals() {
  DrainWakePipe();
  if (g_continued != 0) {
    g_continued = 0;
    if (Console* console = Current().console) console->Resume();
  }
  const int signal_number = g_pending_termination;
  if (signal_number == 0 || g_on_terminate == nullptr) return;
  g_pending_termination = 0;
  g_on_terminate(signal_number);
}

void DispatchSignalsInFileWait() {
  DispatchPendingSignals();
  if (g_hangup != 0 && g_on_terminate != nullptr) g_on_terminate(SIGHUP);
}

bool HangupSignalled() {
  return g_hangup != 0;
}

bool TakeResizeSignal() {
  if (g_resized == 0) return false;
  g_resized = 0;
  return true;
}

void ExitProcess(int code) {
  Services& services = Current();
  if (services.console != nullptr) {
    services.console->Refresh(Screen());
    services.console->Restore();
    PrintKeptLines(*services.console);
  }
  std::fflush(nullptr);
  std::exit(code);
}

}  // namespace platform
