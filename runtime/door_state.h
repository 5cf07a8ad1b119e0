// DoorState: the runtime's one global record, alive from program start to the end of the exit
// procedure. Each field's start value stands beside it, once: the record starts with them, and
// ResetDoorState() puts every field back to them (DoorInit begins with it, and so do tests).
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>

#include "platform/link/link.h"
#include "platform/process/clock.h"
#include "runtime/records.h"

namespace door {

// The caller's terminal mode, derived from DoorState.Ansi and DoorState.Avatar.
enum class GraphicsMode { Plain, Ansi, Avatar };
// The caller's charset, from DOOR_CHARSET or, with DOOR_CHARSET=auto, found by asking the
// caller's terminal at start-up (see runtime/caller_charset.h, runtime/charset_probe.h).
enum class CallerCharset { Cp437, Utf8 };

// What a cursor position report from the caller's terminal says (runtime/caller_line.h).
struct PositionReport {
  int row = 0;
  int column = 0;
  bool operator==(const PositionReport&) const = default;
};

using ExitProcedure = void (*)();
using DelayRoutine = void (*)(std::uint16_t ms);

// DoorState.StatusPage before DoorStartComm has taken the BBS's page, and after a start that
// never got there: nothing to remove and nothing to hand back at exit.
inline constexpr std::uint8_t kLinkNotStarted = 255;

// DoorState.LastMinutesLeft before key input has looked at the minutes left: its first look
// acts on them, whatever they are.
inline constexpr std::uint16_t kMinutesNotSeen = 0xFFFF;

// The timer tick's counted second: 18 ticks, every fifth second 19 and every 155th (the last
// of 31 groups of five) 20, so that 155 seconds take 2822 ticks, as 155 seconds of the PC
// timer's 1193182 / 65536 ticks a second do. The counters start on the first of 155 seconds.
inline constexpr std::uint8_t kTicksPerCountedSecond = 18;
inline constexpr std::uint8_t kSecondsPerGroup = 5;
inline constexpr std::uint8_t kGroupsPerCorrection = 31;
inline constexpr std::uint8_t kSecondsPerMinute = 60;

struct DoorStateRecord {
  // The RemoteAccess files in memory, read by ReadRaFiles.
  RaConfigRecord RaConfig;
  ExitInfoRecord ExitInfo;
  std::string ExitInfoFile = "EXITINFO.BBS";  // written back under the name it was read from
  ModemRecord Modem;

  // The time and downloads the caller had at start, charged against at exit.
  std::uint16_t StartMinutesTotal = 0;
  std::uint32_t StartKbTotal = 0;
  // True once EXITINFO.BBS has been read whole and both start totals taken: only then may the
  // exit procedure write the record back.
  bool ExitInfoLoaded = false;

  // The caller's terminal.
  bool Ansi = false;
  bool Avatar = false;
  CallerCharset Charset = CallerCharset::Cp437;

  // The link.
  bool LinkActive = false;
  std::unique_ptr<platform::LinkDriver> Link;  // the driver of MODEM.RA's port, once opened

  std::uint8_t StatusPage = kLinkNotStarted;  // 0..8 drawn, 9 off

  // The popup settings: where and how popups are drawn. Nothing changes them.
  std::uint8_t PopupColumn = 0;  // PopupColumn and PopupRow both 0: where the cursor is
  std::uint8_t PopupRow = 0;
  std::uint8_t PopupColor = 0x0F;   // 0: the current colour
  std::uint8_t PopupEndColumn = 0;  // filled up to: 0 not at all, 80 cleared to the row's end

  // The popup on the screen, kept by DoorPopup.
  std::uint8_t PopupShown = 0;  // its number, 0 for none
  std::uint8_t PopupX = 0;      // where it begins
  std::uint8_t PopupY = 0;
  std::string PopupSaved;  // the cells under it: at most 160 bytes of (character, attribute)

  // Key input.
  std::uint8_t PendingKey = 0;
  // Keys the sysop typed while a send waited for room, whole and in order, for the next key
  // wait (the BIOS keyboard's buffer).
  std::string TypeAhead;
  // The caller's line as key input reads it (runtime/caller_line.h): bytes read off the line
  // ahead of their turn, in no position report, in order; after them the bytes that may still
  // be the beginning of a report; whether the line brought nothing for a network gap after the
  // last byte read off it; and the last report taken out of the stream.
  std::deque<std::uint8_t> RemoteAhead;
  std::deque<std::uint8_t> RemoteUnsure;
  bool RemoteQuietAfter = false;
  std::optional<PositionReport> PositionReportTaken;
  std::int16_t InactivitySeconds = 0;
  std::uint16_t LastMinutesLeft = kMinutesNotSeen;
  DelayRoutine DelayProc = nullptr;

  // The exit chain and the timer hook.
  ExitProcedure SavedExitProc = nullptr;
  platform::TickHandler SavedTimerVector = nullptr;  // nullptr: not hooked

  // What the timer tick counts.
  std::uint8_t TickCount = kTicksPerCountedSecond;  // ticks left in this counted second
  std::uint8_t FiveSecondCount = kSecondsPerGroup;
  std::uint8_t CorrectionCount = kGroupsPerCorrection;
  std::uint8_t SecondsToMinute = kSecondsPerMinute;  // until MinutesLeft drops by one
  std::uint8_t ClockHour = 0;
  std::uint8_t ClockMinute = 0;
  std::uint8_t ClockSecond = 0;
};

extern DoorStateRecord DoorState;

// Plain, Ansi or Avatar from the two flags: Avatar wins over Ansi.
inline GraphicsMode CurrentGraphicsMode() {
  if (DoorState.Avatar) return GraphicsMode::Avatar;
  if (DoorState.Ansi) return GraphicsMode::Ansi;
  return GraphicsMode::Plain;
}

// Every field of DoorState back to its start value.
void ResetDoorState();

}  // namespace door
