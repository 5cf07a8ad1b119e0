// DoorReadKey: one stream of keys from the sysop's keyboard and the caller's line, the sysop's
// hot keys, and the watch over carrier, inactivity and time left while the door waits.
#include "runtime/key_input.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "platform/services.h"
#include "platform/text_screen.h"
#include "runtime/caller_charset.h"
#include "runtime/caller_line.h"
#include "runtime/door_lifecycle.h"
#include "runtime/door_state.h"
#include "runtime/fossil.h"
#include "runtime/halt.h"
#include "runtime/popup.h"
#include "runtime/records.h"
#include "runtime/screen_output.h"
#include "runtime/status_line.h"
#include "runtime/timer_tick.h"

namespace door {
namespace {

constexpr std::uint8_t kNul = 0x00;
constexpr std::uint8_t kEsc = 0x1B;
constexpr std::uint8_t kDel = 0x7F;
// What any other ESC "[" sequence reaches the door program as.
constexpr std::uint8_t kUnknownSequence = 0x01;
constexpr std::uint8_t kNoKey = 0xFF;

constexpr std::uint16_t kMostMinutes = 32000;
constexpr std::int16_t kWarnSeconds = 20;

std::uint16_t MinutesLeft() {
  return DoorState.ExitInfo.Get(ExitInfoRecord::MinutesLeft);
}
void SetMinutesLeft(std::uint16_t minutes) {
  DoorState.ExitInfo.Set(ExitInfoRecord::MinutesLeft, minutes);
}

// --- the sysop's hot keys --------------------------------------------------------------

void HangUp(KeyReason& reason) {
  FossilHangup();
  reason = KeyReason::HangUp;
  DoorState.LinkActive = false;
}

void LockOut(KeyReason& reason) {
  DoorPopup(Popup::LockedOut);
  DoorState.ExitInfo.Set(UserRecord::Security, 0);
  FossilHangup();
  DoorState.LinkActive = false;
  reason = KeyReason::LockOut;
}

void ToggleNextOn(KeyReason&) {
  DoorState.ExitInfo.Set(ExitInfoRecord::NextOn, !DoorState.ExitInfo.Get(ExitInfoRecord::NextOn));
  DoorStatusLine(0);
}

void QuitToBbs(KeyReason& reason) {
  reason = KeyReason::Quit;
}

// Take a minute from the caller. A minute taken just before the tick would take one itself
// (one counted second to go) gets one second more, so the tick's next minute comes a second
// later and the two do not land together.
void DecreaseTime(KeyReason&) {
  if (MinutesLeft() == 0) return;
  if (DoorState.SecondsToMinute <= 1) ++DoorState.SecondsToMinute;
  SetMinutesLeft(MinutesLeft() - 1);
  DoorStatusLine(0);
}

void IncreaseTime(KeyReason&) {
  if (MinutesLeft() >= kMostMinutes) return;
  SetMinutesLeft(MinutesLeft() + 1);
  DoorStatusLine(0);
}

struct SysopKey {
  std::uint8_t code;
  void (*action)(KeyReason& reason);
};

// The extended keys the sysop's keyboard keeps for itself (F1..F10 are handled as a range).
constexpr std::array<SysopKey, 6> kSysopKeys = {{
    {scan::kAltH, HangUp},            // Alt-H: hang up
    {scan::kAltL, LockOut},           // Alt-L: lock out
    {scan::kAltN, ToggleNextOn},      // Alt-N: the sysop is next on
    {scan::kAltQ, QuitToBbs},         // Alt-Q: back to the BBS
    {scan::kCtrlPgDn, DecreaseTime},  // Ctrl-PgDn: one minute less
    {scan::kCtrlPgUp, IncreaseTime},  // Ctrl-PgUp: one minute more
}};

// Run the sysop's key with scan code `code`. False when it is not one of theirs: then the door
// program gets the extended key.
bool RunSysopKey(std::uint8_t code, KeyReason& reason) {
  if (code >= scan::kF1 && code <= scan::kF10) {
    DoorStatusLine(static_cast<std::uint8_t>(code - scan::kF1));  // F10 turns the line off
    return true;
  }
  for (const SysopKey& key : kSysopKeys) {
    if (key.code == code) {
      key.action(reason);
      return true;
    }
  }
  return false;
}

// --- the sysop's keyboard --------------------------------------------------------------

// Keys held at most while a send waits; more stay with the console until the key wait.
constexpr std::size_t kTypeAheadLimit = 32;

// The sysop's keyboard as key input reads it: keys typed while a send waited come first.
bool LocalKeyPressed() {
  return !DoorState.TypeAhead.empty() || platform::Current().console->KeyPressed();
}

std::uint8_t LocalReadKey() {
  if (DoorState.TypeAhead.empty()) return platform::Current().console->ReadKey();
  const auto key = static_cast<std::uint8_t>(DoorState.TypeAhead.front());
  DoorState.TypeAhead.erase(0, 1);
  return key;
}

// While a send waits for room, or the start-up question for its answer: take what the sysop
// typed into the type-ahead, whole keys in order, for the next key wait to act on as always.
// True when a key that drops the caller's line (Alt-H, Alt-L) waits there: bytes still owed to
// that caller, or an answer from their terminal, are not to hold it up.
bool HangUpTypedAhead() {
  platform::Console& console = *platform::Current().console;
  std::string& keys = DoorState.TypeAhead;
  while (keys.size() + 2 <= kTypeAheadLimit && console.KeyPressed()) {
    const std::uint8_t ch = console.ReadKey();
    keys += static_cast<char>(ch);
    if (ch == 0) keys += static_cast<char>(console.ReadKey());
  }
  for (std::size_t i = 0; i + 1 < keys.size(); ++i) {
    if (keys[i] != 0) continue;
    const auto code = static_cast<std::uint8_t>(keys[++i]);
    if (code == scan::kAltH || code == scan::kAltL) return true;
  }
  return false;
}

// --- remote keys ---------------------------------------------------------------------

std::uint8_t KeyCode(std::span<const AnsiKey> table, std::uint8_t final_byte) {
  for (const AnsiKey& key : table) {
    if (key.final_byte == final_byte) return key.scan_code;
  }
  return 0;
}

// What an ESC from the line stands for: ESC itself, ESC and a byte, or a cursor key. ESC [ is
// a cursor key in the normal cursor mode, ESC O in the application cursor mode of VT-family
// terminals.
std::uint8_t DecodeEscape() {
  std::uint8_t second = 0;
  if (!ReadCallerSequenceByte(second)) return kEsc;
  // ESC and a character: the character as ReadRemoteKey gives it.
  if (second >= 0x80 && !DecodeCallerChar(second, &ReadCallerSequenceByte, second)) return kEsc;
  DoorState.PendingKey = second;
  if (second != '[' && second != 'O') return kEsc;
  std::uint8_t final_byte = 0;
  if (!ReadCallerSequenceByte(final_byte)) return kEsc;  // ESC now, "[" or "O" next
  if (second == '[') {
    DoorState.PendingKey = KeyCode(AnsiKeyTable, final_byte);
    return DoorState.PendingKey != 0 ? kNul : kUnknownSequence;
  }
  if (const std::uint8_t code = KeyCode(ApplicationKeyTable, final_byte); code != 0) {
    DoorState.PendingKey = code;
    return kNul;
  }
  // Any other byte after ESC O (F1 of a VT terminal is ESC O P, its keypad Enter ESC O M):
  // ESC now and "O" next, as after any ESC but "[", and the byte read as the next one from
  // the line.
  UnreadCallerByte(final_byte);
  return kEsc;
}

// One key from the caller's line into `key`, with the two-byte forms of extended keys put
// together and a character typed in UTF-8 turned into its code page 437 byte. False when what
// came is no key: a character that code page 437 does not have.
bool ReadRemoteKey(std::uint8_t& key) {
  const std::uint8_t ch = ReadCallerByte();
  switch (ch) {
    case kNul: {
      std::uint8_t code = 0;
      DoorState.PendingKey = ReadCallerFurtherByte(code) ? code : scan::kInsert;
      key = kNul;
      return true;
    }
    case kDel:
      DoorState.PendingKey = scan::kDelete;
      key = kNul;
      return true;
    case kEsc:
      key = DecodeEscape();
      return true;
    default:
      if (ch < 0x80) {
        key = ch;
        return true;
      }
      return DecodeCallerChar(ch, &ReadCallerSequenceByte, key);
  }
}

// --- the watch over the call -----------------------------------------------------------

// A setting of 0 or less turns the inactivity time-out off; taken literally it would end
// every key read at once, losing the key, and no door could ever be left.
bool InactivityWatched() {
  return DoorState.RaConfig.Get(RaConfigRecord::InactivitySeconds) > 0;
}

// True while DoorReadKey waits: the inactivity count runs from its key request.
bool g_in_key_wait = false;

// The inactivity count is running out towards a time-out.
bool InactivityCounting() {
  return g_in_key_wait && InactivityWatched();
}

void CheckCarrier(KeyReason& reason) {
  if (FossilCarrier()) return;
  reason = KeyReason::CarrierLost;
  DoorState.LinkActive = false;
}

void CheckInactivity(KeyReason& reason) {
  if (!InactivityWatched()) return;
  if (DoorState.InactivitySeconds <= 0) {
    reason = KeyReason::Inactive;
    DoorPopup(Popup::WaitedTooLong);
    FossilHangup();
    DoorState.LinkActive = false;
  } else if (DoorState.InactivitySeconds <= kWarnSeconds) {
    DoorPopup(Popup::Warning);
  }
}

void CheckMinutesLeft(KeyReason& reason) {
  const std::uint16_t minutes = MinutesLeft();
  if (minutes == DoorState.LastMinutesLeft) return;
  DoorState.LastMinutesLeft = minutes;
  if (DoorState.StatusPage == 0) DoorStatusLine(0);  // its time figure changed
  switch (minutes) {
    case 2:
      DoorPopup(Popup::TwoMinutes);
      break;
    case 1:
      DoorPopup(Popup::OneMinute);
      break;
    case 0:
      reason = KeyReason::TimeUp;
      DoorPopup(Popup::NoTime);
      DoorState.LinkActive = false;  // the caller is not hung up on
      break;
    default:  // time was added back
      if (PopupShown(Popup::OneMinute) || PopupShown(Popup::TwoMinutes)) {
        DoorPopup(Popup::None);
      }
      break;
  }
}

// --- the idle wait --------------------------------------------------------------------

// Counted seconds from now until the next moment a pass of the key wait would act with no
// key, byte or signal: the inactivity warning or time-out, the next minute the tick takes from
// the caller (its popups, and the time figure of status page 0), and, while a sysop sees the
// screen, the tick's next change of the clock on page 3. 0 when the next pass acts whatever
// the tick does (a popup has just covered the warning, which the next pass puts back);
// nothing when nothing is due at all.
std::optional<std::uint32_t> SecondsUntilDue(bool console_shown) {
  std::optional<std::uint32_t> due;
  const auto at = [&due](std::uint32_t seconds) {
    if (!due || seconds < *due) due = seconds;
  };
  if (InactivityCounting()) {
    const std::int16_t left = DoorState.InactivitySeconds;
    if (left > kWarnSeconds) {
      at(static_cast<std::uint32_t>(left - kWarnSeconds));
    } else if (left > 0) {
      at(PopupShown(Popup::Warning) ? static_cast<std::uint32_t>(left) : 0);
    }
  }
  if (MinutesLeft() > 0) at(DoorState.SecondsToMinute);
  if (console_shown) {
    if (const std::optional<std::uint32_t> clock = SecondsUntilShownClockChanges()) at(*clock);
  }
  return due;
}

// How many ticks ahead the idle wait may sleep (Clock::Wait): to the tick that brings the next
// due moment, or only to the next tick while the console or the line cannot wake the wait
// for what they hold.
std::uint32_t TicksUntilDue() {
  const platform::Console& console = *platform::Current().console;
  if (DoorState.LinkActive && DoorState.Link && !DoorState.Link->CarrierWakesWait()) return 1;
  std::uint32_t ticks = platform::kNoTickDue;
  if (const std::optional<std::uint32_t> seconds = SecondsUntilDue(console.Present())) {
    ticks = std::max<std::uint32_t>(1, TicksUntilCountedSeconds(*seconds));
  }
  if (const std::optional<std::uint64_t> ms = console.LookAgainWithinMs()) {
    ticks = std::min(ticks, *ms == 0 ? 1 : platform::TicksCoveringMs(*ms));
  }
  return ticks;
}

// At most this many descriptors of the console are polled: a watcher's console has its
// listening socket and a few connections.
constexpr std::size_t kMostConsoleFds = 8;

// Nothing came and nothing happened: sleep in the kernel until a key or a byte arrives, a
// signal comes, or the tick of the next due moment (the clock serves every tick up to it, in
// order, before the pass looks at what they count). With nobody at the console and no caller
// on the line no key can ever come: the door ends.
void WaitForInput() {
  platform::Services& services = platform::Current();
  if (!services.console->Present() && !DoorState.LinkActive) Halt(0);
  services.console->Refresh(platform::Screen());
  // What is gathered for the caller goes first, as before any sleep; keys the sysop typed
  // while it waited for room are then read at once rather than at the next wake.
  if (DoorState.Link) DoorState.Link->Flush();
  if (!DoorState.TypeAhead.empty()) return;
  std::array<int, kMostConsoleFds + 1> fds;
  fds.fill(-1);
  std::size_t n = services.console->PollFds(std::span(fds).first(kMostConsoleFds));
  fds[n++] = DoorState.LinkActive && DoorState.Link ? DoorState.Link->InputFd() : -1;
  services.clock->Wait(std::span(fds).first(n), TicksUntilDue());
}

struct KeyWait {
  KeyWait() { g_in_key_wait = true; }
  ~KeyWait() { g_in_key_wait = false; }
  KeyWait(const KeyWait&) = delete;
  KeyWait& operator=(const KeyWait&) = delete;
};

}  // namespace

bool DoorTakeSysopKeys() {
  return HangUpTypedAhead();
}

bool DoorTypeAheadFull() {
  return DoorState.TypeAhead.size() + 2 > kTypeAheadLimit;
}

namespace {

// What a send found when it started to wait for room.
constexpr std::uint32_t kTimeLeftMark = 1;  // the caller had minutes left
constexpr std::uint32_t kActiveMark = 2;    // a key wait's inactivity count had not run out

}  // namespace

std::uint32_t DoorSendWaitMark() {
  std::uint32_t mark = 0;
  if (MinutesLeft() > 0) mark |= kTimeLeftMark;
  if (InactivityCounting() && DoorState.InactivitySeconds > 0) mark |= kActiveMark;
  return mark;
}

platform::SendWaitAnswer DoorSendWait(std::uint32_t mark) {
  using platform::SendWaitAnswer;
  if (EndingBySignal() || ExitDrainOver() || HangUpTypedAhead()) return SendWaitAnswer::GiveUp;
  // A limit that comes due while the send waits; one reached before is the key wait's, which
  // acts on it after the whole of what came before.
  if ((mark & kTimeLeftMark) != 0 && MinutesLeft() == 0) return SendWaitAnswer::GiveUp;
  if ((mark & kActiveMark) != 0 && InactivityCounting() && DoorState.InactivitySeconds <= 0) {
    return SendWaitAnswer::GiveUp;
  }
  // A line key input no longer uses (time up) does not hold the door up; what it still holds
  // goes as the line takes it, and the exit waits for the rest.
  if (!DoorState.LinkActive && !ExitDrainGoingOn()) return SendWaitAnswer::Later;
  return SendWaitAnswer::Wait;
}

std::uint8_t DoorReadKey(KeyReason& reason) {
  if (DoorState.PendingKey != 0) {
    std::uint8_t pending = DoorState.PendingKey;
    DoorState.PendingKey = 0;
    return pending;
  }

  const KeyWait waiting;
  reason = KeyReason::None;
  bool done = false;
  DoorState.InactivitySeconds = DoorState.RaConfig.Get(RaConfigRecord::InactivitySeconds);
  const std::uint8_t attr = CurrentAttr();
  std::uint8_t ch = 0;

  while (true) {
    bool found = true;
    if (LocalKeyPressed()) {
      ch = LocalReadKey();
      if (ch != 0) {
        done = true;
      } else {
        DoorState.PendingKey = LocalReadKey();
        if (RunSysopKey(DoorState.PendingKey, reason)) {
          DoorState.PendingKey = 0;  // the door program never sees the sysop's keys
        } else {
          done = true;  // 0 now, the scan code from the next call
        }
      }
    } else if (CallerByteReady()) {
      done = ReadRemoteKey(ch);
    } else {
      found = false;
    }

    CheckCarrier(reason);
    CheckInactivity(reason);
    CheckMinutesLeft(reason);

    if (done || reason != KeyReason::None) break;
    if (!found) WaitForInput();  // after a sysop key, look again at once
  }

  if (reason == KeyReason::None &&
      (PopupShown(Popup::Warning) || (DoorState.PopupColumn == 0 && DoorState.PopupRow == 0))) {
    DoorPopup(Popup::None);
  }
  DoorSetColor(attr);
  if (reason != KeyReason::None) ch = kNoKey;
  return ch;
}

}  // namespace door
