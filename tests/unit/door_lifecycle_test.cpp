// Start-up, the link's start and stop, the exit procedure and fatal errors, on the scripted
// platform (the RemoteAccess files are real files in a temporary directory).
#include "runtime/door_lifecycle.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/text_screen.h"
#include "runtime/door_state.h"
#include "runtime/halt.h"
#include "runtime/records.h"
#include "tests/support/bbs_fixture.h"
#include "tests/support/scripted_platform.h"

namespace {

// The start of a line the runtime writes on standard error: the program's name.
const std::string kStderrLine = std::string("^") + program_invocation_short_name + ": ";

using door::DoorState;
using door::ExitInfoRecord;
namespace user = door::UserRecord;

// A link whose unsent output shrinks by `drain_per_poll` bytes each time it is asked.
class DrainingLink : public scripted::Link {
 public:
  std::size_t queued = 0;
  std::size_t drain_per_poll = 0;
  int pending_polls = 0;
  std::function<void()> on_poll;  // at each look of the wait
  bool OutputPending() override {
    ++pending_polls;
    if (on_poll) on_poll();
    return queued > 0;
  }
  std::size_t OutputQueued() override {
    const std::size_t now = queued;
    queued = queued > drain_per_poll ? queued - drain_per_poll : 0;
    return now;
  }
};

class Lifecycle : public testing::Test {
 protected:
  Lifecycle() : old_cwd_(std::filesystem::current_path()) {
    const char* ra = std::getenv("RA");
    if (ra != nullptr) saved_ra_ = ra;
    had_ra_ = ra != nullptr;
  }
  ~Lifecycle() override {
    door::CurrentExitProc() = nullptr;
    [[maybe_unused]] const int rc = chdir(old_cwd_.c_str());
    if (had_ra_) {
      setenv("RA", saved_ra_.c_str(), 1);
    } else {
      unsetenv("RA");
    }
  }

  // The standard files in the temporary directory, which becomes the current one, then
  // DoorInit as a door runs it.
  void StartDoor(const bbs::ExitInfoOptions& caller) {
    dir_.WriteStandardFiles(caller);
    ASSERT_EQ(chdir(dir_.path().c_str()), 0);
    setenv("RA", dir_.path().c_str(), 1);
    door::DoorInit();
  }

  // A link installed as the runtime's driver for a remote call.
  template <typename L>
  L* UseLink() {
    auto* link = new L;
    DoorState.Link.reset(link);
    DoorState.LinkActive = true;
    return link;
  }

  scripted::Platform platform_;
  bbs::BbsDir dir_;
  std::string old_cwd_;
  std::string saved_ra_;
  bool had_ra_ = false;
};

TEST_F(Lifecycle, DoorInitDerivesTheModeTheTotalsAndStartsTheClock) {
  bbs::ExitInfoOptions caller;
  caller.ansi = true;
  caller.avatar = true;
  caller.minutes_used_today = -5;  // modulo 2^16 arithmetic
  caller.minutes_left = 3;
  caller.kb_downloaded_today = 0xFFFFFFF0u;
  caller.kb_download_limit = 0x20;
  caller.status_line_page = 4;
  platform_.clock.now = {7, 8, 9};
  StartDoor(caller);

  EXPECT_TRUE(DoorState.Ansi);
  EXPECT_TRUE(DoorState.Avatar);
  EXPECT_EQ(DoorState.StartMinutesTotal, static_cast<std::uint16_t>(-2));
  EXPECT_EQ(DoorState.StartKbTotal, 0x10u);
  EXPECT_TRUE(DoorState.ExitInfoLoaded);
  EXPECT_EQ(door::CurrentExitProc(), &door::DoorExitProc);
  EXPECT_EQ(DoorState.DelayProc, &door::DoorDelayMs);
  EXPECT_EQ(DoorState.StatusPage, 3);
  EXPECT_EQ(DoorState.ClockHour, 7);
  EXPECT_EQ(DoorState.ClockMinute, 8);
  EXPECT_EQ(DoorState.ClockSecond, 9);
  EXPECT_EQ(platform_.clock.vector, &door::DoorTimerTick);
  EXPECT_EQ(DoorState.SavedTimerVector, &platform::BiosTickHandler);
  EXPECT_EQ(DoorState.Modem.ComPort, 1);
  EXPECT_EQ(DoorState.PopupColor, 0x0F);
}

TEST_F(Lifecycle, GraphicsModeBitsAloneDecide) {
  struct Case {
    bool ansi, avatar;
  } cases[] = {{false, false}, {true, false}, {false, true}, {true, true}};
  for (const Case& c : cases) {
    bbs::ExitInfoOptions caller;
    caller.ansi = c.ansi;
    caller.avatar = c.avatar;
    StartDoor(caller);
    EXPECT_EQ(DoorState.Ansi, c.ansi);
    EXPECT_EQ(DoorState.Avatar, c.avatar);
    door::DoorStopComm();
  }
}

TEST_F(Lifecycle, TheThirtySixtyFiveTenExample) {
  // 30 minutes used today and 60 left; the caller spends 5 minutes, the sysop adds 10.
  bbs::ExitInfoOptions caller;
  caller.minutes_used_today = 30;
  caller.minutes_left = 60;
  StartDoor(caller);
  while (DoorState.ExitInfo.Get(ExitInfoRecord::MinutesLeft) > 55) platform_.clock.Tick();
  DoorState.ExitInfo.Set(ExitInfoRecord::MinutesLeft, 65);
  const bbs::Bytes before = dir_.ReadExitInfo();
  door::DoorExitProc();
  const bbs::Bytes after = dir_.ReadExitInfo();
  EXPECT_EQ(bbs::U16At(after, 1293), 65);
  EXPECT_EQ(bbs::U16At(after, 721), 25);
  EXPECT_EQ(bbs::ExitInfoDifferences(before, after), (std::vector<std::size_t>{721, 1293}));
}

TEST_F(Lifecycle, ChargingIsModuloArithmetic) {
  struct Case {
    std::int16_t used;
    std::uint16_t left_at_start, left_at_end;
    std::uint32_t kb_today;
    std::uint16_t limit_at_start, limit_at_end;
    std::int16_t used_after;
    std::uint32_t kb_today_after;
  } cases[] = {
      {30, 60, 65, 100, 500, 500, 25, 100},       {0, 10, 0, 0, 0, 0, 10, 0},
      {-5, 3, 3, 0xFFFFFFF0u, 0x20, 0x10, -5, 0}, {5, 0, 20, 7, 100, 200, -15, 0xFFFFFFA3u},
      {32767, 10, 0, 0, 0, 0, -32759, 0},
  };
  for (const Case& c : cases) {
    bbs::ExitInfoOptions caller;
    caller.minutes_used_today = c.used;
    caller.minutes_left = c.left_at_start;
    caller.kb_downloaded_today = c.kb_today;
    caller.kb_download_limit = c.limit_at_start;
    StartDoor(caller);
    DoorState.ExitInfo.Set(ExitInfoRecord::MinutesLeft, c.left_at_end);
    DoorState.ExitInfo.Set(ExitInfoRecord::KbDownloadLimit, c.limit_at_end);
    door::DoorExitProc();
    const bbs::Bytes after = dir_.ReadExitInfo();
    EXPECT_EQ(static_cast<std::int16_t>(bbs::U16At(after, 721)), c.used_after) << c.used;
    EXPECT_EQ(bbs::U32At(after, 717), c.kb_today_after) << c.used;
  }
}

TEST_F(Lifecycle, StatusPageComesFromTheBbsAndGoesBackPlusOne) {
  struct Case {
    std::uint8_t from_bbs, page, back_to_bbs;
  } cases[] = {{0, 0, 1}, {1, 0, 1}, {4, 3, 4}, {9, 8, 9}, {10, 9, 10}, {11, 0, 1}, {255, 0, 1}};
  for (const Case& c : cases) {
    bbs::ExitInfoOptions caller;
    caller.status_line_page = c.from_bbs;
    StartDoor(caller);
    EXPECT_EQ(DoorState.StatusPage, c.page) << int(c.from_bbs);
    door::DoorExitProc();
    EXPECT_EQ(dir_.ReadExitInfo()[2263], c.back_to_bbs) << int(c.from_bbs);
  }
}

TEST_F(Lifecycle, ALocalCallNeverTouchesTheFossil) {
  bbs::ExitInfoOptions caller;
  caller.baud_rate = 0;
  StartDoor(caller);
  door::DoorExitProc();
  EXPECT_FALSE(DoorState.LinkActive);
  EXPECT_FALSE(DoorState.Link) << "a driver was opened";
  EXPECT_EQ(platform_.link->init_calls, 0);
  EXPECT_EQ(platform_.link->send_calls, 0);
  EXPECT_EQ(platform_.clock.slept_ms, 0u) << "waited for output on a local call";
}

TEST_F(Lifecycle, ARemoteCallOpensTheLinkOnTheModemPortAndClosesItAtTheEnd) {
  bbs::ExitInfoOptions caller;
  caller.baud_rate = 38400;
  scripted::Link* link = platform_.link;
  StartDoor(caller);
  EXPECT_TRUE(DoorState.LinkActive);
  EXPECT_EQ(DoorState.Link.get(), link);
  EXPECT_EQ(link->init_calls, 1);
  door::DoorStopComm();
  EXPECT_EQ(link->deinit_calls, 1);
  EXPECT_FALSE(DoorState.LinkActive);
  EXPECT_EQ(DoorState.SavedTimerVector, nullptr);
  EXPECT_EQ(platform_.clock.vector, &platform::BiosTickHandler);
  EXPECT_TRUE(platform::Screen().CursorVisible());
}

TEST_F(Lifecycle, StopCommBeforeTheLinkStartedLeavesTheStatusPageAlone) {
  ASSERT_EQ(DoorState.StatusPage, door::kLinkNotStarted);  // as the reset leaves it
  DoorState.ExitInfo.Set(ExitInfoRecord::StatusLinePage, 7);
  door::DoorStopComm();
  EXPECT_EQ(DoorState.ExitInfo.Get(ExitInfoRecord::StatusLinePage), 7);
  EXPECT_EQ(platform_.clock.vector, &platform::BiosTickHandler);
}

TEST_F(Lifecycle, NoDriverEndsWithCodeOne) {
  platform_.console.present = false;
  platform_.link->answers = false;
  bbs::ExitInfoOptions caller;
  caller.baud_rate = 2400;
  EXPECT_EXIT(StartDoor(caller), testing::ExitedWithCode(1),
              kStderrLine + "\xE2\x96\xA0 Can't init FOSSIL driver!\n$");
}

TEST_F(Lifecycle, NoCarrierAtStartEndsWithCodeThreeAndOnlyTheLostCarrierLine) {
  platform_.console.present = false;
  platform_.link->carrier = false;
  bbs::ExitInfoOptions caller;
  caller.baud_rate = 2400;
  EXPECT_EXIT(StartDoor(caller), testing::ExitedWithCode(3),
              kStderrLine + "\xE2\x96\xA0 Lost Carrier!\n$");
}

// --- the wait for unsent output ---

TEST_F(Lifecycle, OutputThatStopsMovingIsWaitedForFiveSecondsThenLeft) {
  DrainingLink* link = UseLink<DrainingLink>();
  link->queued = 1000;  // never drains
  door::DoorExitProc();
  EXPECT_GE(platform_.clock.slept_ms, 5000u);
  EXPECT_LT(platform_.clock.slept_ms, 5200u);
  for (std::uint32_t ms : platform_.clock.sleeps) EXPECT_LE(ms, 100u) << "not a short poll";
}

TEST_F(Lifecycle, OutputThatKeepsMovingIsWaitedForToTheEnd) {
  DrainingLink* link = UseLink<DrainingLink>();
  link->queued = 1000;
  link->drain_per_poll = 1;  // slow, but moving: far longer than five seconds in all
  door::DoorExitProc();
  EXPECT_EQ(link->queued, 0u);
  EXPECT_GT(platform_.clock.slept_ms, 5000u);
}

// Regression: a caller who read a little every few seconds kept the door in this wait for as
// long as they liked.
TEST_F(Lifecycle, OutputThatOnlyTricklesIsWaitedForThirtySecondsAtMost) {
  DrainingLink* link = UseLink<DrainingLink>();
  link->queued = 100000;
  link->drain_per_poll = 1;
  door::DoorExitProc();
  EXPECT_GT(link->queued, 0u);
  EXPECT_GE(platform_.clock.slept_ms, 30000u);
  EXPECT_LT(platform_.clock.slept_ms, 30200u);
}

// Regression: the wait counted its looks, not the time a flush inside one took while it
// waited for room; a caller who read a trickle kept it going for minutes.
TEST_F(Lifecycle, TheWaitIsTimedOnTheClockSoAFlushThatWaitsCountsInFull) {
  DrainingLink* link = UseLink<DrainingLink>();
  link->queued = 100000;
  link->drain_per_poll = 1;
  std::vector<bool> over;  // what a send waiting for room was told at each look
  link->on_poll = [&] {
    over.push_back(door::ExitDrainOver());
    platform_.clock.elapsed_ms += 1000;  // the flush of this look took a second
  };
  door::DoorExitProc();
  EXPECT_GT(link->queued, 0u);
  EXPECT_GE(platform_.clock.elapsed_ms, 30000u);
  EXPECT_LT(platform_.clock.elapsed_ms, 32000u);
  ASSERT_FALSE(over.empty());
  EXPECT_FALSE(over.front());
  EXPECT_FALSE(door::ExitDrainOver()) << "still over after the exit";
}

TEST_F(Lifecycle, ALostCarrierEndsTheWaitAtOnce) {
  DrainingLink* link = UseLink<DrainingLink>();
  link->queued = 1000;
  link->carrier = false;
  door::DoorExitProc();
  EXPECT_EQ(platform_.clock.slept_ms, 0u);
}

// --- the record at exit ---

TEST_F(Lifecycle, NothingIsWrittenForARecordThatWasNeverLoaded) {
  DoorState.ExitInfoFile = dir_.Path("EXITINFO.BBS");
  DoorState.ExitInfoLoaded = false;
  door::DoorExitProc();
  EXPECT_FALSE(dir_.Exists("EXITINFO.BBS"));
}

void MarkerExitProc() {}

TEST_F(Lifecycle, TheExitProcedureHandsOnToTheOneBefore) {
  DoorState.SavedExitProc = &MarkerExitProc;
  door::CurrentExitProc() = &door::DoorExitProc;
  door::DoorExitProc();
  EXPECT_EQ(door::CurrentExitProc(), &MarkerExitProc);
}

TEST_F(Lifecycle, AFailedWriteEndsWithTheDosErrorAndKeepsTheOldFile) {
  platform_.console.present = false;
  struct Case {
    const char* name;
    std::function<void(bbs::BbsDir&)> make;
    int code;
    const char* text;
  } cases[] = {
      {"directory", [](bbs::BbsDir& d) { d.MakeDir("EXITINFO.BBS"); }, 5, "File access denied"},
      {"read-only",
       [](bbs::BbsDir& d) {
         d.WriteText("EXITINFO.BBS", "old");
         d.Chmod("EXITINFO.BBS", 0444);
       },
       5, "File access denied"},
      {"missing directory", [](bbs::BbsDir&) {}, 3, "Path not found"},
  };
  for (const auto& c : cases) {
    bbs::BbsDir dir;
    c.make(dir);
    const std::string file = c.code == 3 ? dir.Path("gone/EXITINFO.BBS") : dir.Path("EXITINFO.BBS");
    const bbs::Bytes before = dir.ReadFile("EXITINFO.BBS");
    DoorState.ExitInfoFile = file;
    DoorState.ExitInfoLoaded = true;
    EXPECT_EXIT(door::DoorExitProc(), testing::ExitedWithCode(c.code),
                kStderrLine + "I/O error [0-9]+ \\(" + c.text + "\\): " + file + "\n$")
        << c.name;
    EXPECT_EQ(dir.ReadFile("EXITINFO.BBS"), before) << c.name;
    EXPECT_EQ(dir.Exists("EXITINFO.BBS"), c.code != 3) << c.name;
  }
}

TEST_F(Lifecycle, DelayAsksTheClockForARealSleep) {
  door::DoorDelayMs(250);
  door::DoorDelayMs(65535);
  EXPECT_EQ(platform_.clock.sleeps, (std::vector<std::uint32_t>{250, 65535}));
}

}  // namespace
