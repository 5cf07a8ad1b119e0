// DoorState: the runtime's one global record, alive from program start to the end of the exit
// procedure.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/link/link.h"
#include "platform/process/clock.h"
#include "runtime/records.h"

namespace door {

// The caller's terminal mode, derived from DoorState.Ansi and DoorState.Avatar.
enum class GraphicsMode { Plain, Ansi, Avatar };
// The caller's charset, from DOOR_CHARSET (see runtime/caller_charset.h).
enum class CallerCharset { Cp437, Utf8 };

using ExitProcedure = void (*)();
using DelayRoutine = void (*)(std::uint16_t ms);

struct DoorStateRecord {
  // The RemoteAccess files in memory.
  RaConfigRecord RaConfig;
  ExitInfoRecord ExitInfo;
  std::string ExitInfoFile = "EXITINFO.BBS";  // written back under the name it was read from
  ModemRecord Modem;

  // True once EXITINFO.BBS has been read whole and both start totals taken: only then may the
  // exit procedure write the record back.
  bool ExitInfoLoaded = false;

  bool Ansi = false;
  bool Avatar = false;
  CallerCharset Charset = CallerCharset::Cp437;
  std::uint8_t LineNumber = 1;
  std::uint8_t StatusPage = 255;  // 0..8 drawn, 9 off, 255 link not started

  // Popups.
  std::uint8_t PopupColumn = 0;
  std::uint8_t PopupRow = 0;
  std::uint8_t PopupColor = 0x0F;
  std::uint8_t PopupEndColumn = 0;
  std::uint8_t PopupShown = 0;
  std::uint8_t PopupX = 0;
  std::uint8_t PopupY = 0;
  std::string PopupSaved;  // at most 160 bytes: (character, attribute) pairs

  // Key input.
  std::uint8_t PendingKey = 0;
  std::int16_t InactivitySeconds = 0;
  std::uint16_t LastMinutesLeft = 0xFFFF;
  DelayRoutine DelayProc = nullptr;

  // The link.
  bool LinkActive = false;
  std::uint16_t FossilPort = 255;
  std::unique_ptr<platform::LinkDriver> Link;  // the driver answering on FossilPort

  // Time and downloads at start.
  std::uint16_t StartMinutesTotal = 0;
  std::uint32_t StartKbTotal = 0;

  // Exit chain and timer hook.
  ExitProcedure SavedExitProc = nullptr;
  platform::TickHandler SavedTimerVector = nullptr;  // nullptr: not hooked

  // Counters the timer tick keeps.
  std::uint8_t TickCount = 18;
  std::uint8_t FiveSecondCount = 5;
  std::uint8_t CorrectionCount = 31;
  std::uint8_t SecondsToMinute = 60;
  std::uint8_t ClockHour = 0;
  std::uint8_t ClockMinute = 0;
  std::uint8_t ClockSecond = 0;
};

extern DoorStateRecord DoorState;

// Plain, Ansi or Avatar from the two flags: Avatar wins over Ansi.
GraphicsMode CurrentGraphicsMode();

// Put DoorState back to its start values (tests, and the start of a run).
void ResetDoorState();

}  // namespace door
