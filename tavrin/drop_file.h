// The drop files a BBS writes for a door (DOOR32.SYS, DOOR.SYS, DORINFOn.DEF): finding one and
// reading the caller it describes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/link/link_address.h"
#include "runtime/door_state.h"

namespace tavrin {

enum class DropKind { Door32Sys, DoorSys, DorInfo };

// "DOOR32.SYS", "DOOR.SYS" or "DORINFOn.DEF".
std::string_view DropKindName(DropKind kind);

// The caller as a drop file gives them. Text is code page 437, not yet cut to the record's
// field lengths; what the drop file does not give stays empty or 0.
struct DropCaller {
  std::optional<std::int64_t> record_number;  // the user's record number, when given
  std::string name;
  std::string handle;
  std::string location;
  std::string voice_phone;
  std::string data_phone;
  std::string last_date;   // MM-DD-YY
  std::string last_time;   // HH:MM
  std::string birth_date;  // MM-DD-YY
  std::uint16_t security = 0;
  std::uint16_t minutes_left = 0;  // at most kMostMinutes
  std::int32_t times_called = 0;
  std::int32_t uploads = 0;
  std::int32_t downloads = 0;
  std::int32_t uploads_k = 0;
  std::int32_t downloads_k = 0;
  std::uint32_t kb_downloaded_today = 0;
  door::GraphicsMode graphics = door::GraphicsMode::Plain;
  std::uint32_t speed = 0;  // bit/s as written; 0 where the drop file says 0
  // The BBS's node the call is on: DOOR32.SYS line 11, DOOR.SYS line 4, the n of DORINFOn.DEF.
  // None where the file gives no whole number from 0 to 65535 there.
  std::optional<std::uint16_t> node;
  // How the caller is reached, in the link forms of DOOR_COM<P>: DOOR32.SYS comm type 1 the
  // inherited handle (fd:H), comm type 2 the same speaking telnet (telnet:fd:H); DOOR.SYS and
  // DORINFOn.DEF standard input and output (stdio) on a port other than 0. None: a local call.
  std::optional<platform::LinkAddress> link;
};

// Minutes left beyond this are cut to it (the most the doors' time keys allow).
inline constexpr std::uint16_t kMostMinutes = 32000;

// The drop file at `path`: a file whose name (in any case) is DOOR32.SYS, DOOR.SYS or
// DORINFO<n>.DEF, or a directory holding one (looked for in that order). False with a
// one-line `error` when there is none.
bool FindDropFile(const std::string& path, std::string& file, DropKind& kind, std::string& error);

// Read the caller from `file` of `kind`. False with a one-line `error` (naming the file and the
// line) when the file is not a regular one (a FIFO, which could hold tavrin up for ever, or a
// device), or its content is not a drop file of that kind or a needed field is missing or bad.
bool ReadDropFile(const std::string& file, DropKind kind, DropCaller& caller, std::string& error);

}  // namespace tavrin
