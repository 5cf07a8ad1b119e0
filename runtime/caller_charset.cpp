// The caller's charset stage between the output operations and the link, and the decoding of
// the characters a UTF-8 caller types.
#include "runtime/caller_charset.h"

#include <cctype>
#include <cstdlib>
#include <string>

#include "platform/cp437.h"
#include "platform/text_screen.h"
#include "runtime/fossil.h"

namespace door {
namespace {

constexpr char kCarriageReturn = '\r';
constexpr char kLineFeed = '\n';
constexpr char kBackspace = '\b';
constexpr char kBell = '\a';

// SGR 0 reset, ED 2 erase the display, CUP home. A VT terminal's ED 2 leaves the cursor
// where it was, and a form feed (the plain clear screen) is a line feed to it.
constexpr std::string_view kVtClearScreen = "\x1b[0m\x1b[2J\x1b[H";

// The UTF-8 form of text written from column `column`. A PC terminal moves to column 1 of the
// next row as soon as a glyph fills column 80, scrolling at the bottom; a VT terminal keeps
// the cursor on column 80 until the next glyph, so a line feed, carriage return or cursor move
// that follows would land a row off. CR LF after such a glyph makes the move the PC made.
void AppendUtf8Text(std::string& out, std::string_view text, int column) {
  for (const char c : text) {
    switch (c) {
      case kCarriageReturn:
        column = 1;
        out += c;
        break;
      case kBackspace:
        if (column > 1) --column;
        out += c;
        break;
      case kLineFeed:
      case kBell:
        out += c;
        break;
      default:
        out += platform::Cp437ToUtf8(static_cast<std::uint8_t>(c));
        if (column >= platform::kScreenColumns) {
          out += "\r\n";
          column = 1;
        } else {
          ++column;
        }
        break;
    }
  }
}

}  // namespace

std::optional<CharsetSetting> ParseCharset(std::string_view name) {
  std::string lower;
  for (const char c : name) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower == "utf-8" || lower == "utf8") return CharsetSetting::Utf8;
  if (lower == "cp437") return CharsetSetting::Cp437;
  if (lower == "auto") return CharsetSetting::Auto;
  return std::nullopt;
}

CharsetSetting CharsetNamed(std::string_view name) {
  return ParseCharset(name).value_or(CharsetSetting::Cp437);
}

CharsetSetting CharsetFromEnvironment() {
  const char* value = std::getenv("DOOR_CHARSET");
  return value != nullptr ? CharsetNamed(value) : CharsetSetting::Cp437;
}

std::string_view CharsetName(CallerCharset charset) {
  return charset == CallerCharset::Utf8 ? "utf-8" : "cp437";
}

CallerCharset CurrentCharset() {
  if (CurrentGraphicsMode() == GraphicsMode::Avatar) return CallerCharset::Cp437;
  return DoorState.Charset;
}

void SendCallerText(std::string_view text, int column) {
  if (CurrentCharset() == CallerCharset::Cp437) {
    SendString(text);
    return;
  }
  // Kept between calls: text goes out often, and its UTF-8 form needs no new buffer each time.
  static std::string utf8;
  utf8.clear();
  AppendUtf8Text(utf8, text, column);
  SendString(utf8);
}

void SendCallerClearScreen(std::string_view encoded) {
  SendString(CurrentCharset() == CallerCharset::Cp437 ? encoded : kVtClearScreen);
}

bool DecodeCallerChar(std::uint8_t lead, bool (*next)(std::uint8_t& byte), std::uint8_t& out) {
  if (CurrentCharset() == CallerCharset::Cp437) {
    out = lead;
    return true;
  }
  // The further bytes are asked for one at a time, as long as the character needs them; one
  // that breaks it off is dropped with it.
  std::uint8_t bytes[4] = {lead};
  std::size_t have = 1;
  platform::Utf8Char decoded = platform::DecodeUtf8(std::span(bytes, have));
  while (decoded.status == platform::Utf8Char::Status::Incomplete && have < sizeof bytes) {
    if (!next(bytes[have])) return false;
    decoded = platform::DecodeUtf8(std::span(bytes, ++have));
  }
  if (decoded.status != platform::Utf8Char::Status::Complete) return false;
  // Only the glyphs of 80h-FFh: the control range's glyphs (U+263A for 01h, ...) would
  // arrive as control keys.
  const int byte = platform::UnicodeToCp437(decoded.code_point);
  if (byte < 0x80) return false;
  out = static_cast<std::uint8_t>(byte);
  return true;
}

}  // namespace door
