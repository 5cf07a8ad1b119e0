// The option configuration file reader, fed any bytes.
//
// The text is read three ways: in the 4096-byte pieces a file gives, one byte at a time, and
// in pieces of changing sizes. All three must fill the settings exactly as a plain reading of
// the whole text in memory does (below), and every setting must keep to the line rules. The
// lines a watcher of the reading is told of (where each is, how long, its line feeds, its end,
// its setting number) must be those of the plain reading, and watching must change nothing.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "options/option_config.h"

namespace {

using door::OptionConfig;
using door::OptionLineEnd;

// One line as a watcher of the reading is told of it.
struct Seen {
  std::size_t offset, length, line_feeds;
  bool ends_in_line_feed;
  OptionLineEnd end;
  bool ctrl_z;
  int setting;
  std::string text;
  bool operator==(const Seen&) const = default;
};

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "option_config_fuzz: %s\n", what);
  std::abort();
}

// Read `text` through ReadOptionText, handing it over in pieces of the sizes `next_piece` gives.
// With `seen`, every line is told there.
template <typename NextPiece>
OptionConfig ReadInPieces(std::span<const std::uint8_t> text, NextPiece next_piece,
                          std::vector<Seen>* seen = nullptr) {
  std::size_t at = 0;
  OptionConfig config;
  door::OptionLineSeen watch;
  if (seen != nullptr) {
    watch = [seen](const door::OptionLine& l) {
      seen->push_back({l.offset, l.length, l.line_feeds, l.ends_in_line_feed, l.end, l.ctrl_z,
                       l.setting, std::string(l.text)});
    };
  }
  door::ReadOptionText(
      [&](std::span<std::uint8_t> buffer) {
        const std::size_t n = std::min({next_piece(), buffer.size(), text.size() - at});
        std::memcpy(buffer.data(), text.data() + at, n);
        at += n;
        return n;
      },
      config, watch);
  return config;
}

// --- the whole text in memory, the plain way -----------------------------------------

// The number value of a line: leading blanks, an optional sign, then decimal digits (in the
// signed 32-bit range) or "$" and one to eight hexadecimal digits, up to the end of the line.
std::uint8_t PlainNumber(std::string_view line) {
  line.remove_prefix(std::min(line.find_first_not_of(' '), line.size()));
  bool negative = false;
  if (!line.empty() && (line[0] == '+' || line[0] == '-')) {
    negative = line[0] == '-';
    line.remove_prefix(1);
  }
  const bool hex = !line.empty() && line[0] == '$';
  if (hex) line.remove_prefix(1);
  const std::string_view digits = hex ? "0123456789abcdefABCDEF" : "0123456789";
  if (line.empty() || line.find_first_not_of(digits) != std::string_view::npos) return 0;
  if (hex && line.size() > 8) return 0;
  long long value = 0;
  for (char c : line) {
    const int digit = c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
    value = value * (hex ? 16 : 10) + digit;
    if (!hex && value > 2147483648LL) return 0;
  }
  if (!hex && !negative && value == 2147483648LL) return 0;
  return static_cast<std::uint8_t>(static_cast<unsigned long long>(negative ? -value : value));
}

OptionConfig ReadPlainly(std::span<const std::uint8_t> bytes, std::vector<Seen>& seen) {
  std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  const bool ctrl_z = text.find('\x1A') != std::string_view::npos;
  text = text.substr(0, text.find('\x1A'));  // Ctrl-Z ends the text
  OptionConfig config;
  int number = 0;
  bool last_was_comment = false;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t start = at;
    const std::size_t cr = std::min(text.find('\r', at), text.size());
    const std::string line(text.substr(at, std::min<std::size_t>(cr - at, 255)));
    const std::string_view whole = text.substr(at, cr - at);
    at = cr + 1;
    OptionLineEnd end = cr < text.size() ? OptionLineEnd::CarriageReturn : OptionLineEnd::EndOfText;
    if (at < text.size() && text[at] == '\n') {
      ++at;
      end = OptionLineEnd::CrLf;
    }
    const bool comment = line.empty() ? last_was_comment : line[0] == ';';
    if (!line.empty()) last_was_comment = comment;
    if (!comment) ++number;
    seen.push_back({start, whole.size(),
                    static_cast<std::size_t>(std::count(whole.begin(), whole.end(), '\n')),
                    whole.ends_with('\n'), end, ctrl_z && at >= text.size(), comment ? 0 : number,
                    line});
    if (comment || number > 50) continue;
    switch (number) {
      case 1:
      case 2:
      case 3:
        config.Reserved[number - 1] = line;
        break;
      case 4:
        config.ScreenDir = line;
        break;
      case 5:
        config.YesColumn = PlainNumber(line);
        break;
      case 6:
        config.YesRow = PlainNumber(line);
        break;
      case 7:
        config.NoColumn = PlainNumber(line);
        break;
      case 8:
        config.NoRow = PlainNumber(line);
        break;
      default: {
        const int item = (number - 9) / 3 + 1;
        const int part = (number - 9) % 3;
        (part == 0 ? config.ItemLabel[item] : config.ItemHelp[item][part]) = line;
      }
    }
  }
  return config;
}

bool Same(const OptionConfig& a, const OptionConfig& b) {
  return a.Reserved == b.Reserved && a.ScreenDir == b.ScreenDir && a.YesColumn == b.YesColumn &&
         a.YesRow == b.YesRow && a.NoColumn == b.NoColumn && a.NoRow == b.NoRow &&
         a.ItemLabel == b.ItemLabel && a.ItemHelp == b.ItemHelp;
}

// Every text a setting holds is one line of at most 255 characters from before any Ctrl-Z.
void CheckTexts(const OptionConfig& config) {
  std::vector<const std::string*> texts = {&config.ScreenDir, &config.ItemLabel[0],
                                           &config.ItemHelp[0][0]};
  for (const std::string& s : config.Reserved) texts.push_back(&s);
  for (int k = 1; k <= 14; ++k) {
    texts.push_back(&config.ItemLabel[k]);
    texts.push_back(&config.ItemHelp[k][1]);
    texts.push_back(&config.ItemHelp[k][2]);
  }
  for (const std::string* s : texts) {
    if (s->size() > 255) Fail("a setting holds more than 255 characters");
    if (s->find_first_of("\r\x1A") != std::string::npos) Fail("a setting holds a CR or Ctrl-Z");
  }
  if (!config.ItemLabel[0].empty() || !config.ItemHelp[0][0].empty()) Fail("item 0 was filled");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> text(data, size);
  const OptionConfig whole = ReadInPieces(text, [] { return std::size_t{4096}; });
  CheckTexts(whole);
  std::vector<Seen> plain_lines;
  if (!Same(whole, ReadPlainly(text, plain_lines)))
    Fail("the settings differ from a plain reading");
  std::vector<Seen> seen_whole, seen_bytes;
  if (!Same(whole, ReadInPieces(
                       text, [] { return std::size_t{4096}; }, &seen_whole))) {
    Fail("watching the reading changes the settings");
  }
  if (seen_whole != plain_lines) Fail("the lines told differ from a plain reading");
  ReadInPieces(
      text, [] { return std::size_t{1}; }, &seen_bytes);
  if (seen_bytes != plain_lines) Fail("the lines told depend on the pieces (1 byte)");
  if (!Same(whole, ReadInPieces(text, [] { return std::size_t{1}; }))) {
    Fail("the settings depend on the pieces the text comes in (1 byte)");
  }
  std::uint32_t state = static_cast<std::uint32_t>(size) * 2654435761u + 1;
  const auto changing = [&state] {
    state = state * 1103515245u + 12345u;
    return std::size_t{1} + (state >> 16) % 700;
  };
  if (!Same(whole, ReadInPieces(text, changing))) {
    Fail("the settings depend on the pieces the text comes in");
  }
  return 0;
}
