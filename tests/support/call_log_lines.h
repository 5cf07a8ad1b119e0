// tavrin's call log read back as a script would read it: a line is a time stamp, an event and
// key=value fields, a value a bare word or a double-quoted string with \" \\ and \xHH escapes.
// A line that does not follow that format exactly does not parse.
#pragma once

#include <cctype>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace calllog {

struct Line {
  std::string time;
  std::string event;
  std::vector<std::pair<std::string, std::string>> fields;  // in order, quotes taken off

  // The value of `key`, or "(missing)".
  std::string Get(std::string_view key) const {
    for (const auto& [k, v] : fields) {
      if (k == key) return v;
    }
    return "(missing)";
  }
};

// "2024-05-01T12:34:56.123+02:00": digits where the pattern has 9, the rest as written.
inline bool IsTimeStamp(std::string_view text) {
  constexpr std::string_view kPattern = "9999-99-99T99:99:99.999+99:99";
  if (text.size() != kPattern.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool digit = std::isdigit(static_cast<unsigned char>(text[i])) != 0;
    if (kPattern[i] == '9'   ? !digit
        : kPattern[i] == '+' ? text[i] != '+' && text[i] != '-'
                             : text[i] != kPattern[i]) {
      return false;
    }
  }
  return true;
}

inline int HexDigit(char ch) {
  if (ch >= '0' && ch <= '9') return ch - '0';
  if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
  return -1;
}

// `text` as one log line (no newline), or none when it breaks the format anywhere.
inline std::optional<Line> Parse(std::string_view text) {
  Line line;
  const std::size_t first = text.find(' ');
  if (first == std::string_view::npos) return std::nullopt;
  line.time = std::string(text.substr(0, first));
  if (!IsTimeStamp(line.time)) return std::nullopt;
  std::size_t at = first + 1;
  const std::size_t event_end = text.find(' ', at);
  line.event = std::string(text.substr(at, event_end - at));
  if (line.event.empty()) return std::nullopt;
  at = event_end;
  while (at != std::string_view::npos && at < text.size()) {
    if (text[at] != ' ') return std::nullopt;
    ++at;
    const std::size_t equals = text.find('=', at);
    if (equals == std::string_view::npos || equals == at) return std::nullopt;
    std::string key(text.substr(at, equals - at));
    for (const char ch : key) {
      if (!std::islower(static_cast<unsigned char>(ch)) && ch != '_') return std::nullopt;
    }
    at = equals + 1;
    std::string value;
    if (at < text.size() && text[at] == '"') {
      ++at;
      while (true) {
        if (at >= text.size()) return std::nullopt;
        const char ch = text[at++];
        if (ch == '"') break;
        if (ch != '\\') {
          value += ch;
          continue;
        }
        if (at >= text.size()) return std::nullopt;
        const char escaped = text[at++];
        if (escaped == '"' || escaped == '\\') {
          value += escaped;
        } else if (escaped == 'x' && at + 2 <= text.size() && HexDigit(text[at]) >= 0 &&
                   HexDigit(text[at + 1]) >= 0) {
          value += static_cast<char>(HexDigit(text[at]) * 16 + HexDigit(text[at + 1]));
          at += 2;
        } else {
          return std::nullopt;
        }
      }
      if (at < text.size() && text[at] != ' ') return std::nullopt;
    } else {
      const std::size_t end = std::min(text.find(' ', at), text.size());
      value = std::string(text.substr(at, end - at));
      if (value.empty()) return std::nullopt;
      for (const char ch : value) {
        const auto byte = static_cast<unsigned char>(ch);
        if (byte <= 0x20 || byte >= 0x7F || ch == '"' || ch == '\\' || ch == '=') {
          return std::nullopt;
        }
      }
      at = end;
    }
    line.fields.emplace_back(std::move(key), std::move(value));
  }
  return line;
}

// Every line of `text` (each ending in a newline); a line that does not parse comes back with
// the event "(unparsed)" and the line as its time, and text after the last newline as
// "(torn)".
inline std::vector<Line> ParseAll(std::string_view text, std::string_view prefix = "") {
  std::vector<Line> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string_view::npos; start = end + 1) {
    std::string_view one = text.substr(start, end - start);
    std::optional<Line> line;
    if (one.starts_with(prefix)) line = Parse(one.substr(prefix.size()));
    lines.push_back(line ? *line : Line{std::string(one), "(unparsed)", {}});
  }
  if (start < text.size()) lines.push_back(Line{std::string(text.substr(start)), "(torn)", {}});
  return lines;
}

// The lines of `event`.
inline std::vector<Line> Events(const std::vector<Line>& lines, std::string_view event) {
  std::vector<Line> chosen;
  for (const Line& line : lines) {
    if (line.event == event) chosen.push_back(line);
  }
  return chosen;
}

}  // namespace calllog
