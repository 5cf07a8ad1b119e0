#include "tavrin/drop_lines.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <limits>

#include "platform/cp437.h"

namespace tavrin {
namespace {

constexpr char kCtrlZ = '\x1A';

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// The decimal number at the start of `text` and how many characters it took (0: none).
std::size_t ParseNumber(std::string_view text, std::int64_t& out) {
  std::size_t start = 0;
  if (!text.empty() && text[0] == '+') start = 1;
  const char* first = text.data() + start;
  const auto [end, ec] = std::from_chars(first, text.data() + text.size(), out);
  if (ec == std::errc::result_out_of_range) {
    out = text.size() > start && text[start] == '-' ? std::numeric_limits<std::int64_t>::min()
                                                    : std::numeric_limits<std::int64_t>::max();
    std::size_t taken = start + (text.size() > start && text[start] == '-' ? 1 : 0);
    while (taken < text.size() && text[taken] >= '0' && text[taken] <= '9') ++taken;
    return taken;
  }
  if (ec != std::errc()) return 0;
  return static_cast<std::size_t>(end - text.data());
}

}  // namespace

DropLines::DropLines(std::string_view file_name, std::string_view bytes) : file_name_(file_name) {
  const std::size_t end = bytes.find(kCtrlZ);
  if (end != std::string_view::npos) bytes = bytes.substr(0, end);
  while (!bytes.empty()) {
    std::size_t eol = bytes.find('\n');
    std::string_view line = bytes.substr(0, eol);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines_.emplace_back(line);
    if (eol == std::string_view::npos) break;
    bytes.remove_prefix(eol + 1);
  }
}

std::string_view DropLines::Raw(std::size_t n) const {
  if (n < 1 || n > lines_.size()) return {};
  return Trimmed(lines_[n - 1]);
}

bool DropLines::Require(std::size_t needed, DropKind kind, std::string& error) const {
  if (lines_.size() >= needed) return true;
  error = file_name_ + ": " + std::to_string(lines_.size()) + " lines, where " +
          std::string(DropKindName(kind)) + " has at least " + std::to_string(needed);
  return false;
}

bool DropLines::Number(std::size_t n, std::string_view what, std::int64_t& out,
                       std::string& error) const {
  const std::string_view text = Raw(n);
  if (!text.empty() && ParseNumber(text, out) == text.size()) return true;
  error = LineError(n, std::string(what) + " is not a number: " + Quoted(n));
  return false;
}

std::optional<std::uint16_t> DropLines::Node(std::size_t n) const {
  const std::string_view text = Raw(n);
  std::int64_t value = -1;
  if (text.empty() || ParseNumber(text, value) != text.size() || value < 0 || value > 0xFFFF) {
    return std::nullopt;
  }
  return static_cast<std::uint16_t>(value);
}

bool DropLines::LeadingNumber(std::size_t n, std::string_view what, std::int64_t& out,
                              std::string& error) const {
  if (ParseNumber(Raw(n), out) > 0) return true;
  error = LineError(n, std::string(what) + " is not a number: " + Quoted(n));
  return false;
}

bool DropLines::Numbers(std::initializer_list<NumberLine> lines, std::string& error) const {
  for (const NumberLine& line : lines) {
    if (!(line.leading ? LeadingNumber(line.n, line.what, line.out, error)
                       : Number(line.n, line.what, line.out, error))) {
      return false;
    }
  }
  return true;
}

bool DropLines::PortLink(std::size_t n, std::string_view forms,
                         std::optional<platform::LinkAddress>& link, std::string& error) const {
  const int port = ComPortNumber(Raw(n));
  if (port < 0) {
    error = LineError(n, "the port " + Quoted(n) + " is not " + std::string(forms));
    return false;
  }
  if (port != 0) link = platform::LinkAddress::OnStdio();
  return true;
}

std::string DropLines::LineError(std::size_t n, std::string_view text) const {
  return file_name_ + " line " + std::to_string(n) + ": " + std::string(text);
}

std::string DropLines::Quoted(std::size_t n) const {
  std::string_view raw = Raw(n);
  const bool cut = raw.size() > 40;
  return "\"" + platform::Cp437ToUtf8Text(raw.substr(0, 40)) + (cut ? "...\"" : "\"");
}

int ComPortNumber(std::string_view text) {
  if (!text.empty() && text.back() == ':') text.remove_suffix(1);
  if (text.size() < 4 || text.size() > 5) return -1;
  for (std::size_t i = 0; i < 3; ++i) {
    if (std::toupper(static_cast<unsigned char>(text[i])) != "COM"[i]) return -1;
  }
  int port = 0;
  for (std::size_t i = 3; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return -1;
    port = port * 10 + (text[i] - '0');
  }
  return port;
}

std::uint16_t MinutesFrom(std::int64_t minutes) {
  return static_cast<std::uint16_t>(std::clamp<std::int64_t>(minutes, 0, kMostMinutes));
}

std::uint16_t U16From(std::int64_t value) {
  return static_cast<std::uint16_t>(std::clamp<std::int64_t>(value, 0, 0xFFFF));
}

std::uint32_t SpeedFrom(std::int64_t speed) {
  return static_cast<std::uint32_t>(std::clamp<std::int64_t>(speed, 0, 0xFFFFFFFF));
}

std::int32_t I32From(std::int64_t value) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(
      value, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

std::string RecordDate(std::string_view date) {
  std::string out(date.substr(0, 8));
  std::replace(out.begin(), out.end(), '/', '-');
  return out;
}

}  // namespace tavrin
