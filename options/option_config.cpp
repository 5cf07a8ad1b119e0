#include "options/option_config.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <span>

#include "platform/dos_files.h"
#include "runtime/halt.h"

namespace door {
namespace {

constexpr std::size_t kMaxLineLength = 255;  // a string of the DOS code page
constexpr int kSettingLines = 50;
constexpr char kCarriageReturn = '\x0D';
constexpr char kLineFeed = '\x0A';
constexpr char kCtrlZ = '\x1A';  // end of the text

// DOS text lines, read through one small fixed buffer: however large the file and however
// long its lines, no more than the buffer and one 255-character line is ever held.
class DosTextReader {
 public:
  explicit DosTextReader(const OptionTextRead& read) : read_(read) {}

  // The next line, cut to 255 characters, into `line`; false once the text has ended (end of
  // file or Ctrl-Z). A line ends at CR, and a LF directly after that CR belongs to the line
  // end; a LF anywhere else is an ordinary character. `facts`, when given, gets what the line
  // was in the file (its text not filled in).
  bool ReadLine(std::string& line, OptionLine* facts = nullptr) {
    line.clear();
    if (!TextLeft()) return false;
    if (facts != nullptr) {
      *facts = OptionLine{};
      facts->offset = Offset();
    }
    while (TextLeft()) {
      const char* begin = &buffer_[position_];
      const std::size_t left = length_ - position_;
      const void* cr = std::memchr(begin, kCarriageReturn, left);
      const std::size_t take =
          cr == nullptr ? left : static_cast<std::size_t>(static_cast<const char*>(cr) - begin);
      if (line.size() < kMaxLineLength)
        line.append(begin, std::min(take, kMaxLineLength - line.size()));
      if (facts != nullptr) {
        facts->length += take;
        facts->line_feeds += static_cast<std::size_t>(std::count(begin, begin + take, kLineFeed));
        if (take > 0) facts->ends_in_line_feed = begin[take - 1] == kLineFeed;
      }
      position_ += take;
      if (cr != nullptr) {
        ++position_;
        const bool crlf = TextLeft() && buffer_[position_] == kLineFeed;
        if (crlf) ++position_;
        if (facts != nullptr) {
          facts->end = crlf ? OptionLineEnd::CrLf : OptionLineEnd::CarriageReturn;
          facts->ctrl_z = !TextLeft() && ctrl_z_;
        }
        return true;
      }
    }
    if (facts != nullptr) facts->ctrl_z = ctrl_z_;
    return true;  // the last line needs no line end
  }

 private:
  // True while unread text is in the buffer, refilling it when it has run out. The buffer
  // never holds anything from a Ctrl-Z on: the file is not read past it.
  bool TextLeft() {
    if (position_ < length_) return true;
    if (text_ended_) return false;
    const std::size_t count = read_(
        std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(buffer_.data()), buffer_.size()));
    consumed_ += length_;
    position_ = 0;
    length_ = std::min(count, buffer_.size());
    if (length_ == 0) text_ended_ = true;
    if (const void* z = std::memchr(buffer_.data(), kCtrlZ, length_)) {
      length_ = static_cast<std::size_t>(static_cast<const char*>(z) - buffer_.data());
      text_ended_ = true;
      ctrl_z_ = true;
    }
    return position_ < length_;
  }

  // Where in the file the next byte is.
  std::size_t Offset() const { return consumed_ + position_; }

  const OptionTextRead& read_;
  std::array<char, 4096> buffer_;
  std::size_t position_ = 0;
  std::size_t length_ = 0;
  std::size_t consumed_ = 0;  // bytes of the file before the buffer's first
  bool text_ended_ = false;
  bool ctrl_z_ = false;
};

// The number settings among lines 1..8; every other line is text.
std::uint8_t* NumberSetting(OptionConfig& config, int number) {
  switch (number) {
    case 5:
      return &config.YesColumn;
    case 6:
      return &config.YesRow;
    case 7:
      return &config.NoColumn;
    case 8:
      return &config.NoRow;
    default:
      return nullptr;
  }
}

// The text setting of line `number` (1..50, not a number setting).
std::string& TextSetting(OptionConfig& config, int number) {
  if (number <= 3) return config.Reserved[number - 1];
  if (number == 4) return config.ScreenDir;
  // Lines 9..50: fourteen groups of label, help line 1, help line 2.
  const int item = (number - 9) / 3 + 1;
  const int part = (number - 9) % 3;
  return part == 0 ? config.ItemLabel[item] : config.ItemHelp[item][part];
}

void StoreSetting(OptionConfig& config, int number, const std::string& line) {
  if (std::uint8_t* value = NumberSetting(config, number))
    *value = NumberValue(line);
  else
    TextSetting(config, number) = line;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

NumberLine ReadNumberLine(std::string_view line) {
  std::size_t i = 0;
  while (i < line.size() && line[i] == ' ') ++i;
  bool negative = false;
  if (i < line.size() && (line[i] == '+' || line[i] == '-')) {
    negative = line[i] == '-';
    ++i;
  }
  std::uint64_t magnitude = 0;
  if (i < line.size() && line[i] == '$') {
    const std::string_view digits = line.substr(i + 1);
    if (digits.empty() || digits.size() > 8) return {};
    for (char c : digits) {
      const int digit = HexDigit(c);
      if (digit < 0) return {};
      magnitude = magnitude * 16 + static_cast<std::uint64_t>(digit);
    }
  } else {
    const std::string_view digits = line.substr(i);
    if (digits.empty()) return {};
    constexpr std::uint64_t kNegativeLimit = 2147483648u;  // -2^31 is the smallest value
    for (char c : digits) {
      if (c < '0' || c > '9') return {};
      magnitude = magnitude * 10 + static_cast<std::uint64_t>(c - '0');
      if (magnitude > kNegativeLimit) return {};
    }
    if (!negative && magnitude == kNegativeLimit) return {};
  }
  // Two's complement of 32 bits, of which the low 8 are kept.
  const std::uint32_t value = static_cast<std::uint32_t>(negative ? 0 - magnitude : magnitude);
  return {.valid = true, .reduced = value > 0xFF, .value = static_cast<std::uint8_t>(value & 0xFF)};
}

std::uint8_t NumberValue(std::string_view line) {
  const NumberLine number = ReadNumberLine(line);
  return number.valid ? number.value : 0;
}

void ReadOptionText(const OptionTextRead& read, OptionConfig& config, const OptionLineSeen& seen) {
  config = OptionConfig{};
  DosTextReader reader(read);
  std::string line;
  line.reserve(kMaxLineLength);
  OptionLine facts;
  OptionLine* const wanted = seen ? &facts : nullptr;
  int setting_lines = 0;
  // An empty line takes the kind of the last non-empty line; before any, it is a setting.
  bool last_was_comment = false;
  while (reader.ReadLine(line, wanted)) {
    const bool comment = line.empty() ? last_was_comment : line.front() == ';';
    if (!line.empty()) last_was_comment = comment;
    // Lines after the fiftieth are read to the end and ignored; the count stops growing
    // before it could wrap, however many lines there are.
    if (!comment && setting_lines < std::numeric_limits<int>::max()) ++setting_lines;
    if (!comment && setting_lines <= kSettingLines) StoreSetting(config, setting_lines, line);
    if (seen) {
      facts.setting = comment ? 0 : setting_lines;
      facts.text = line;
      seen(facts);
    }
  }
}

int ReadOptionFile(std::string_view path, OptionConfig& config, const OptionLineSeen& seen) {
  config = OptionConfig{};
  const platform::OpenResult opened = platform::DosOpen(path, platform::OpenMode::Read);
  if (opened.dos_error != 0) return opened.dos_error;

  int error = platform::DosOk;
  const OptionTextRead read_file = [&](std::span<std::uint8_t> buffer) -> std::size_t {
    if (error != platform::DosOk) return 0;
    const platform::ReadResult read = platform::DosRead(opened.fd, buffer);
    error = read.dos_error;
    return error == platform::DosOk ? read.count : 0;  // a failed read ends the text
  };
  ReadOptionText(read_file, config, seen);
  platform::DosClose(opened.fd);
  return error;
}

void ReadOptionConfig(std::string_view path, OptionConfig& config) {
  if (const int error = ReadOptionFile(path, config); error != platform::DosOk) {
    RunTimeIoError(error, path);
  }
}

std::string YesNoScreenName(const OptionConfig& config) {
  return config.ScreenDir + "\\YesNo.ans";
}

}  // namespace door
