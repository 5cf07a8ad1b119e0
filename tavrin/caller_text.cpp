#include "tavrin/caller_text.h"

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/cp437.h"

namespace tavrin {
namespace {

// The code points of `text` when it is valid UTF-8 (shortest forms, no surrogates).
std::optional<std::vector<char32_t>> DecodeUtf8(std::string_view text) {
  std::vector<char32_t> out;
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<std::uint8_t>(text[i]);
    std::size_t length = 0;
    char32_t c = 0;
    if (lead < 0x80) {
      length = 1, c = lead;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2, c = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3, c = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4, c = lead & 0x07;
    } else {
      return std::nullopt;
    }
    if (i + length > text.size()) return std::nullopt;
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<std::uint8_t>(text[i + k]);
      if ((next & 0xC0) != 0x80) return std::nullopt;
      c = (c << 6) | (next & 0x3F);
    }
    const bool overlong = (length == 3 && c < 0x800) || (length == 4 && c < 0x10000);
    if (overlong || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return std::nullopt;
    out.push_back(c);
    i += length;
  }
  return out;
}

bool IsControl(std::uint8_t byte) {
  return byte < 0x20 || byte == 0x7F;
}

}  // namespace

std::string CallerText(std::string_view field) {
  std::string cp437;
  bool beyond_ascii = false;
  for (const char ch : field) beyond_ascii = beyond_ascii || static_cast<std::uint8_t>(ch) >= 0x80;
  const std::optional<std::vector<char32_t>> decoded =
      beyond_ascii ? DecodeUtf8(field) : std::nullopt;
  if (decoded) {
    for (const char32_t c : *decoded) {
      const int byte = c < 0x80 ? static_cast<int>(c) : platform::UnicodeToCp437(c);
      cp437 += static_cast<char>(byte < 0 ? '?' : byte);
    }
  } else {
    cp437 = field;
  }
  std::string kept;
  for (const char ch : cp437) {
    if (!IsControl(static_cast<std::uint8_t>(ch))) kept += ch;
  }
  const std::size_t first = kept.find_first_not_of(' ');
  if (first == std::string::npos) return "";
  return kept.substr(first, kept.find_last_not_of(' ') - first + 1);
}

std::string Cp437ToUtf8Text(std::string_view cp437) {
  std::string out;
  for (const char ch : cp437) out += platform::Cp437ToUtf8(static_cast<std::uint8_t>(ch));
  return out;
}

}  // namespace tavrin
