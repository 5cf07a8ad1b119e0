// Door start-up, the exit procedure and fatal errors. The timer tick is in timer_tick.cpp.
#include "runtime/door_lifecycle.h"

#include <string>

#include "platform/console/watched_console.h"
#include "platform/dos_files.h"
#include "platform/process/host_report.h"
#include "platform/process/signals.h"
#include "platform/services.h"
#include "runtime/caller_charset.h"
#include "runtime/charset_probe.h"
#include "runtime/door_state.h"
#include "runtime/fossil.h"
#include "runtime/halt.h"
#include "runtime/key_input.h"
#include "runtime/ra_files.h"
#include "runtime/records.h"
#include "runtime/screen_output.h"
#include "runtime/status_line.h"

namespace door {
namespace {

constexpr std::uint8_t kNoCarrierCode = 3;
constexpr std::size_t kFatalMessageLength = 80;

// The wait for unsent output at exit: look this often, and give up once the queue has not
// shrunk for kOutputStallMs or the whole wait has taken kOutputDrainMs (a caller who stopped
// reading, or reads a trickle, must not keep the node busy). The time is the monotonic clock's,
// so a flush inside one look that waits for room counts in full; and such a flush gives its
// bytes up once the wait is over (ExitDrainOver, through the send give-up rule). A door ended
// by a signal, or signalled while it waits here, does not wait for the caller at all.
constexpr std::uint32_t kOutputPollMs = 20;
constexpr std::uint64_t kOutputStallMs = 5000;
constexpr std::uint64_t kOutputDrainMs = 30000;

class OutputDrain {
 public:
  OutputDrain() : start_(Elapsed()), smallest_(FossilOutputQueued()), shrunk_at_(start_) {}

  // True once the wait is to end: the queue has not shrunk for too long, or the whole wait
  // has taken too long.
  bool Over() {
    const std::uint64_t now = Elapsed();
    const std::size_t queued = FossilOutputQueued();
    if (queued < smallest_) {
      smallest_ = queued;
      shrunk_at_ = now;
    }
    return now - shrunk_at_ >= kOutputStallMs || now - start_ >= kOutputDrainMs;
  }

 private:
  static std::uint64_t Elapsed() { return platform::Current().clock->ElapsedMs(); }

  std::uint64_t start_;
  std::size_t smallest_;
  std::uint64_t shrunk_at_;
};

// The wait of the exit in progress, for the send give-up rule: from the wait's start until the
// link is closed (closing flushes too); null at any other time.
OutputDrain* g_output_drain = nullptr;

void WaitForUnsentOutputAndStopComm() {
  platform::Clock& clock = *platform::Current().clock;
  OutputDrain drain;
  g_output_drain = &drain;
  while (!EndingBySignal() && FossilOutputPending() && FossilCarrier() && !drain.Over()) {
    clock.SleepMs(kOutputPollMs);
  }
  // A line key input stopped using (time up) may still hold what the door wrote before: it
  // goes under the same bounds, and the driver lets the line go here, in order, not when the
  // process's destructors come to it.
  FossilReleaseUnused();
  DoorStopComm();
  g_output_drain = nullptr;
}

void ChargeTimeAndDownloads() {
  ExitInfoRecord& info = DoorState.ExitInfo;
  const auto minutes_used = static_cast<std::uint16_t>(DoorState.StartMinutesTotal -
                                                       info.Get(ExitInfoRecord::MinutesLeft));
  info.Set(UserRecord::MinutesUsedToday, static_cast<std::int16_t>(minutes_used));
  info.Set(UserRecord::KbDownloadedToday,
           DoorState.StartKbTotal - info.Get(ExitInfoRecord::KbDownloadLimit));
}

// What a sysop's `tavrin watch` list shows of this door's call.
platform::DoorDescription DescribeCall() {
  platform::DoorDescription description;
  if (!DoorState.ExitInfoLoaded) return description;
  const ExitInfoRecord& info = DoorState.ExitInfo;
  description.caller = info.Get(UserRecord::Name);
  description.minutes_left = info.Get(ExitInfoRecord::MinutesLeft);
  if (info.Get(ExitInfoRecord::BaudRate) != 0) {
    description.port = DoorState.Modem.ComPort;
    description.line_gone = !DoorState.LinkActive;
  }
  description.charset = CurrentCharset() == CallerCharset::Utf8 ? "utf-8" : "cp437";
  return description;
}

}  // namespace

bool ExitDrainGoingOn() {
  return g_output_drain != nullptr;
}

bool ExitDrainOver() {
  return g_output_drain != nullptr && g_output_drain->Over();
}

void DoorStartup() {
  const bool own_descriptors = platform::InstallLinuxServices();
  platform::SetDoorDescriber(&DescribeCall);
  platform::InstallSignalHandling(&HaltBySignal);
  platform::Current().send_wait_mark = &DoorSendWaitMark;
  platform::Current().send_wait = &DoorSendWait;
  // Without its signal pipe the door could neither end cleanly on SIGTERM nor wake for it.
  if (!own_descriptors) {
    DoorFatal(platform::DosErrorText(platform::DosTooManyOpenFiles), platform::DosTooManyOpenFiles);
  }
  FossilUnitInit();
  VideoInit();
  DoorInit();
}

void DoorInit() {
  // Every field at its start value: no timer hook, the link not in use, no pending key, the
  // status page not taken yet, no popup shown, the popup settings.
  ResetDoorState();

  // From here on every end of the program, a failed start included, runs DoorExitProc.
  DoorState.SavedExitProc = CurrentExitProc();
  CurrentExitProc() = &DoorExitProc;

  // Key input's short waits sleep on the clock, which always can.
  DoorState.DelayProc = &DoorDelayMs;

  ReadRaFiles();

  const ExitInfoRecord& info = DoorState.ExitInfo;
  DoorState.Ansi = (info.Get(UserRecord::Attribute) & 0x08) != 0;
  DoorState.Avatar = (info.Get(UserRecord::Attribute2) & 0x02) != 0;
  const CharsetSetting charset = CharsetFromEnvironment();
  DoorState.Charset = charset == CharsetSetting::Utf8 ? CallerCharset::Utf8 : CallerCharset::Cp437;

  DoorState.StartMinutesTotal = static_cast<std::uint16_t>(
      static_cast<std::uint16_t>(info.Get(UserRecord::MinutesUsedToday)) +
      info.Get(ExitInfoRecord::MinutesLeft));
  DoorState.StartKbTotal =
      info.Get(UserRecord::KbDownloadedToday) + info.Get(ExitInfoRecord::KbDownloadLimit);
  // Only now is there a record whose time can be charged and written back.
  DoorState.ExitInfoLoaded = true;

  DoorStartComm();

  // Before the first screen: the caller's terminal asked, when the sysop left it to that.
  if (charset == CharsetSetting::Auto) DoorState.Charset = AskCallerCharset();
  platform::ReportToHost("charset " + std::string(CharsetName(CurrentCharset())));
}

void DoorStartComm() {
  DoorState.LinkActive = DoorState.ExitInfo.Get(ExitInfoRecord::BaudRate) > 0;
  if (!FossilInit(DoorState.Modem.ComPort)) DoorFatal("Can't init FOSSIL driver!", 1);
  if (DoorState.LinkActive && !FossilCarrier()) DoorFatal("", kNoCarrierCode);

  // The tick's counters stand at their start values (DoorInit's reset): the first counted
  // second begins with the tick hooked below.
  platform::Clock& clock = *platform::Current().clock;
  const platform::TimeOfDay now = clock.Now();
  DoorState.ClockHour = now.hour;
  DoorState.ClockMinute = now.minute;
  DoorState.ClockSecond = now.second;

  DoorState.SavedTimerVector = clock.TickVector();
  clock.SetTickVector(&DoorTimerTick);

  // The BBS counts the pages from 1 (10: the line off), the door from 0; any other value the
  // BBS left starts on page 0.
  const std::uint8_t page = DoorState.ExitInfo.Get(ExitInfoRecord::StatusLinePage);
  DoorState.StatusPage = page >= 1 && page <= 10 ? static_cast<std::uint8_t>(page - 1) : 0;
  DoorStatusLine(DoorState.StatusPage);
}

void DoorStopComm() {
  if (DoorState.StatusPage != kLinkNotStarted) {
    // Stored +1: the BBS's own count of the pages.
    DoorState.ExitInfo.Set(ExitInfoRecord::StatusLinePage,
                           static_cast<std::uint8_t>(DoorState.StatusPage + 1));
    DoorStatusLine(kStatusLineOff);
  }
  if (DoorState.SavedTimerVector != nullptr) {
    platform::Current().clock->SetTickVector(DoorState.SavedTimerVector);
  }
  if (DoorState.LinkActive) FossilDeinit();
  DoorState.LinkActive = false;
  DoorState.SavedTimerVector = nullptr;
  SetCursorVisible(1);
}

void DoorExitProc() {
  // The saved procedure is current again before anything here can fail, so that a run-time
  // error while writing EXITINFO.BBS still goes on with the rest of the chain.
  CurrentExitProc() = DoorState.SavedExitProc;

  WaitForUnsentOutputAndStopComm();

  // A start that failed before the record was read and the start totals taken leaves the
  // BBS's file as it was.
  if (!DoorState.ExitInfoLoaded) return;
  DoorState.ExitInfoLoaded = false;  // written once
  ChargeTimeAndDownloads();
  const int error =
      platform::ReplaceFileAtomically(DoorState.ExitInfoFile, DoorState.ExitInfo.bytes);
  if (error != platform::DosOk) RunTimeIoError(error, DoorState.ExitInfoFile);
}

void DoorFatal(std::string_view message, std::uint8_t code) {
  message = message.substr(0, kFatalMessageLength);
  if (!message.empty()) {
    std::string line = "\xFE ";
    line += message;
    ShowConsoleLine(line);
  }
  if (code == kNoCarrierCode) ShowConsoleLine("\xFE Lost Carrier!");
  Halt(code);
}

void DoorDelayMs(std::uint16_t ms) {
  platform::Current().clock->SleepMs(ms);
}

}  // namespace door
