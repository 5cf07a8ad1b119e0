#include "tavrin/drop_text.h"

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/cp437.h"

namespace tavrin {
namespace {

// The code points of `text` when it is valid UTF-8 (shortest forms, no surrogates).
std::optional<std::vector<char32_t>> DecodeUtf8Text(std::string_view text) {
  std::vector<char32_t> out;
  while (!text.empty()) {
    const platform::Utf8Char decoded = platform::DecodeUtf8(text);
    const char32_t c = decoded.code_point;
    if (decoded.status != platform::Utf8Char::Status::Complete || (c >= 0xD800 && c <= 0xDFFF)) {
      return std::nullopt;
    }
    out.push_back(c);
    text.remove_prefix(decoded.length);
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
      beyond_ascii ? DecodeUtf8Text(field) : std::nullopt;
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

}  // namespace tavrin
