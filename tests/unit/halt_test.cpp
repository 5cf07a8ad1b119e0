// The exit procedure chain, Halt, signals while halting, and run-time I/O errors.
#include "runtime/halt.h"

#include <errno.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "platform/text_screen.h"
#include "tests/support/scripted_platform.h"

namespace {

using door::CurrentExitProc;
using door::ExitProcedure;
using door::Halt;

// Three exit procedures chained the way DoorInit chains its own: each keeps the one before it
// and makes it current again when it has run. The trace goes to stderr at the very end.
std::string g_trace;
ExitProcedure g_before_a = nullptr;
ExitProcedure g_before_b = nullptr;
ExitProcedure g_before_c = nullptr;
int g_halt_in_b = 0;  // B ends the program again with this code (0: it does not)
bool g_b_restores_first = true;
bool g_signal_in_c = false;  // C receives SIGTERM while the program ends

void PrintTrace() {
  std::fprintf(stderr, "trace=%s\n", g_trace.c_str());
}
void ProcA() {
  g_trace += 'A';
  CurrentExitProc() = g_before_a;
}
void ProcB() {
  g_trace += 'B';
  if (g_b_restores_first) CurrentExitProc() = g_before_b;
  if (g_halt_in_b != 0) Halt(g_halt_in_b);
  CurrentExitProc() = g_before_b;
}
void ProcC() {
  g_trace += 'C';
  if (g_signal_in_c) door::HaltBySignal(15);
  CurrentExitProc() = g_before_c;
}

void Chain() {
  g_trace.clear();
  CurrentExitProc() = &PrintTrace;
  g_before_a = CurrentExitProc();
  CurrentExitProc() = &ProcA;
  g_before_b = CurrentExitProc();
  CurrentExitProc() = &ProcB;
  g_before_c = CurrentExitProc();
  CurrentExitProc() = &ProcC;
}

class HaltTest : public testing::Test {
 protected:
  HaltTest() {
    platform_.console.present = false;
    g_halt_in_b = 0;
    g_b_restores_first = true;
    g_signal_in_c = false;
  }
  ~HaltTest() override { CurrentExitProc() = nullptr; }
  scripted::Platform platform_;
};

TEST_F(HaltTest, RunsTheWholeChainNewestFirstAndEndsWithTheCode) {
  EXPECT_EXIT(
      {
        Chain();
        Halt(4);
      },
      testing::ExitedWithCode(4), "^trace=CBA\n$");
}

TEST_F(HaltTest, AHaltInsideAnExitProcedureGoesOnWithTheRestAndItsCodeWins) {
  EXPECT_EXIT(
      {
        Chain();
        g_halt_in_b = 9;
        Halt(4);
      },
      testing::ExitedWithCode(9), "^trace=CBA\n$");
}

TEST_F(HaltTest, AProcedureIsTakenOffBeforeItRuns) {
  // B ends the program before it put the one before it back: the chain ends with B, and B
  // does not run a second time.
  EXPECT_EXIT(
      {
        Chain();
        g_b_restores_first = false;
        g_halt_in_b = 9;
        Halt(4);
        std::fprintf(stderr, "not reached\n");
      },
      testing::ExitedWithCode(9), "^$");
}

TEST_F(HaltTest, ATerminationSignalWhileEndingIsIgnored) {
  EXPECT_EXIT(
      {
        Chain();
        g_signal_in_c = true;
        Halt(4);
      },
      testing::ExitedWithCode(4), "^trace=CBA\n$");
}

TEST_F(HaltTest, ATerminationSignalEndsThroughTheChainWith128PlusTheSignal) {
  EXPECT_EXIT(
      {
        Chain();
        door::HaltBySignal(15);
      },
      testing::ExitedWithCode(143), "^trace=CBA\n$");
}

TEST_F(HaltTest, RunTimeIoErrorNamesTheErrorAndTheFileAndEndsWithItsNumber) {
  struct Case {
    int dos_error;
    const char* line;
  } cases[] = {
      {2, "I/O error 2 (File not found): C:\\RA\\YESNO.ANS"},
      {3, "I/O error 3 (Path not found): C:\\RA\\YESNO.ANS"},
      {4, "I/O error 4 (Too many open files): C:\\RA\\YESNO.ANS"},
      {5, "I/O error 5 (File access denied): C:\\RA\\YESNO.ANS"},
      {100, "I/O error 100 (Disk read error): C:\\RA\\YESNO.ANS"},
      {101, "I/O error 101 (Disk write error): C:\\RA\\YESNO.ANS"},
  };
  for (const Case& c : cases) {
    std::string expected = std::string("^") + program_invocation_short_name + ": ";
    for (const char* p = c.line; *p != '\0'; ++p) {
      if (*p == '\\' || *p == '(' || *p == ')' || *p == '.') expected += '\\';
      expected += *p;
    }
    expected += "\n$";
    EXPECT_EXIT(door::RunTimeIoError(c.dos_error, "C:\\RA\\YESNO.ANS"),
                testing::ExitedWithCode(c.dos_error), expected);
  }
}

TEST_F(HaltTest, ConsoleLinesGoAtTheCursorInTheCurrentColourAndToStderrOnlyWhenHeadless) {
  platform::TextScreen& screen = platform::Screen();
  screen.set_attr(0x1E);
  screen.GotoXY(5, 3);
  testing::internal::CaptureStderr();
  door::ShowConsoleLine("\xFE Oops");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            std::string(program_invocation_short_name) + ": \xE2\x96\xA0 Oops\n");
  const std::string text = "\xFE Oops";
  for (std::size_t i = 0; i < text.size(); ++i) {
    EXPECT_EQ(screen.Word(5 + static_cast<int>(i), 3), 0x1E00 | static_cast<std::uint8_t>(text[i]));
  }
  EXPECT_EQ(screen.CursorX(), 1);
  EXPECT_EQ(screen.CursorY(), 4);

  platform_.console.present = true;
  testing::internal::CaptureStderr();
  door::ShowConsoleLine("seen on the console");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(platform_.TakeSent(), "");
}

}  // namespace
