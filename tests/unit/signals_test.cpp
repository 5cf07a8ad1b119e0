// Signals: noted by the handler, acted on at the next wait point on the main thread.
#include "platform/process/signals.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <array>

#include "platform/process/linux_clock.h"

namespace {

// Zero means the handler has not run, as no signal that is raised here has that number.
int g_terminated_by = 0;
void OnTerminate(int signal_number) {
  g_terminated_by = signal_number;
}

class Signals : public testing::Test {
 protected:
  Signals() {
    // Dispatching before the reset lets a signal left pending by an earlier test run out through
    // OnTerminate, so its number cannot show up in the next test.
    platform::InstallSignalHandling(&OnTerminate);
    platform::DispatchPendingSignals();
    g_terminated_by = 0;
  }
};

TEST_F(Signals, TerminationRunsTheHandlerAtTheNextWaitPointOnly) {
  for (int signal_number : {SIGTERM, SIGINT, SIGQUIT}) {
    g_terminated_by = 0;
    // raise returns after the handler has run in this thread, so a zero here proves that the
    // handler only noted the signal.
    raise(signal_number);
    EXPECT_EQ(g_terminated_by, 0) << "ran inside the signal handler";
    platform::DispatchPendingSignals();
    EXPECT_EQ(g_terminated_by, signal_number);
  }
}

TEST_F(Signals, ASignalWakesTheIdleWait) {
  platform::LinuxClock clock;  // not hooked: without the signal this wait would never end
  raise(SIGTERM);
  clock.Wait({});
  EXPECT_EQ(g_terminated_by, SIGTERM);
}

TEST_F(Signals, HangupMarksTheLineGoneAndTheWakePipeDrains) {
  raise(SIGHUP);
  EXPECT_TRUE(platform::HangupSignalled());
  platform::DispatchPendingSignals();
  EXPECT_EQ(g_terminated_by, 0);
  char byte;
  // A result of 1 would be a leftover wake byte; an empty non-blocking pipe gives -1.
  EXPECT_LT(read(platform::SignalWakeFd(), &byte, 1), 0) << "wake pipe not drained";
}

TEST_F(Signals, SigpipeIsIgnored) {
  std::array<int, 2> fds{};
  ASSERT_EQ(pipe(fds.data()), 0);
  // With the only read end closed, the write fails at once, where SIGPIPE's default action would
  // kill the process.
  close(fds[0]);
  EXPECT_EQ(write(fds[1], "x", 1), -1);  // EPIPE instead of death
  close(fds[1]);
}

}  // namespace
