// The caller's charset, DOOR_CHARSET: the last stage of every output operation's remote part
// on its way to the link, and the first of key input's. In code page 437 (the default) both
// pass every byte unchanged. In UTF-8 the caller's terminal is taken to be a VT-family one and
// is sent what makes it show the screen a PC terminal shows: glyphs as their Unicode
// characters, a clear screen that homes the cursor, and after a glyph in column 80 the PC's
// wrap, which such a terminal keeps pending.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "runtime/door_state.h"

namespace door {

// What DOOR_CHARSET asks for: one charset, or the caller's terminal asked at start-up which
// one it is (runtime/charset_probe.h).
enum class CharsetSetting { Cp437, Utf8, Auto };

// The one reading of a charset's name, for DOOR_CHARSET and `tavrin run --charset`: "utf-8"
// or "utf8" is UTF-8, "cp437" code page 437, "auto" the terminal asked, in any case; nothing
// for any other name.
std::optional<CharsetSetting> ParseCharset(std::string_view name);
// The setting a DOOR_CHARSET value names: ParseCharset's, and code page 437 for any other
// value, unset included.
CharsetSetting CharsetNamed(std::string_view name);
// DOOR_CHARSET as start-up reads it.
CharsetSetting CharsetFromEnvironment();
// This call's charset: DoorState.Charset, except that an AVATAR caller is always code page 437.
CallerCharset CurrentCharset();
// The name of `charset` as DOOR_CHARSET spells it: "cp437" or "utf-8".
std::string_view CharsetName(CallerCharset charset);

// Text written at the caller's cursor, which stands in column `column`: glyphs and the
// console's controls (carriage return, line feed, backspace, bell).
void SendCallerText(std::string_view text, int column);
// A clear screen, `encoded` as the caller's encoder spells it.
void SendCallerClearScreen(std::string_view encoded);

// One character typed by the caller whose first byte is `lead`: its code page 437 byte in
// `out`, true; false when it has none (then it is dropped). `next` gives the further bytes of
// a UTF-8 character, false when none comes in time. Only called for lead bytes 80h-FFh.
bool DecodeCallerChar(std::uint8_t lead, bool (*next)(std::uint8_t& byte), std::uint8_t& out);

}  // namespace door
