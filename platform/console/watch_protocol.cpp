#include "platform/console/watch_protocol.h"

#include <algorithm>
#include <charconv>

namespace platform::watch {
namespace {

constexpr std::size_t kCells = kScreenColumns * kScreenRows;
// A run of changed cells goes on over this many unchanged ones: sending them costs no more
// than the four bytes of a new run's header.
constexpr std::size_t kJoinGap = 2;
constexpr std::uint8_t kCursorVisible = 0x01;
constexpr std::size_t kScreenHeader = 4;  // flags, cursor x, cursor y, bells
constexpr std::size_t kRunHeader = 4;     // first cell, number of cells

void AppendU16(std::string& out, std::size_t value) {
  out.push_back(static_cast<char>(value & 0xFF));
  out.push_back(static_cast<char>((value >> 8) & 0xFF));
}

std::size_t U16At(std::string_view s, std::size_t at) {
  return static_cast<std::uint8_t>(s[at]) |
         static_cast<std::size_t>(static_cast<std::uint8_t>(s[at + 1])) << 8;
}

// Split NUL-separated fields.
std::vector<std::string_view> Fields(std::string_view payload) {
  std::vector<std::string_view> fields;
  while (true) {
    const std::size_t nul = payload.find('\0');
    fields.push_back(payload.substr(0, nul));
    if (nul == std::string_view::npos) return fields;
    payload.remove_prefix(nul + 1);
  }
}

template <typename T>
bool ParseNumber(std::string_view s, T& out) {
  const auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), out);
  return error == std::errc() && end == s.data() + s.size();
}

}  // namespace

void AppendFrame(std::string& out, Message type, std::string_view payload) {
  payload = payload.substr(0, kMaxPayload);
  out.push_back(static_cast<char>(type));
  AppendU16(out, payload.size());
  out.append(payload);
}

std::optional<Frame> TakeFrame(std::string& in) {
  if (in.size() < kHeaderBytes) return std::nullopt;
  const std::size_t length = U16At(in, 1);
  if (in.size() < kHeaderBytes + length) return std::nullopt;
  Frame frame{static_cast<Message>(static_cast<std::uint8_t>(in[0])),
              in.substr(kHeaderBytes, length)};
  in.erase(0, kHeaderBytes + length);
  return frame;
}

std::string EncodeHello(const Hello& hello) {
  std::string out;
  out.push_back(static_cast<char>(hello.version));
  out.push_back(static_cast<char>(hello.mode));
  out += hello.terminal;
  return out;
}

std::optional<Hello> DecodeHello(std::string_view payload) {
  if (payload.size() < 2) return std::nullopt;
  Hello hello;
  hello.version = static_cast<std::uint8_t>(payload[0]);
  const auto mode = static_cast<std::uint8_t>(payload[1]);
  if (mode > static_cast<std::uint8_t>(Mode::Take)) return std::nullopt;
  hello.mode = static_cast<Mode>(mode);
  hello.terminal = std::string(payload.substr(2));
  return hello;
}

std::string EncodeKeys(std::span<const PcKey> keys) {
  std::string out;
  for (const PcKey& key : keys) {
    out.push_back(static_cast<char>(key.ch));
    out.push_back(static_cast<char>(key.extended() ? key.scan : 0));
  }
  return out;
}

std::vector<PcKey> DecodeKeys(std::string_view payload) {
  std::vector<PcKey> keys;
  for (std::size_t i = 0; i + kKeyBytes <= payload.size(); i += kKeyBytes) {
    const auto ch = static_cast<std::uint8_t>(payload[i]);
    keys.push_back(ch == 0 ? PcKey::Extended(static_cast<std::uint8_t>(payload[i + 1]))
                           : PcKey::Char(ch));
  }
  return keys;
}

std::string EncodeBusy(const Busy& busy) {
  // A name never holds the separator (one with a NUL in it is cut there).
  return busy.who.substr(0, busy.who.find('\0')) + '\0' + std::to_string(busy.since);
}

Busy DecodeBusy(std::string_view payload) {
  const std::vector<std::string_view> fields = Fields(payload);
  Busy busy{std::string(fields[0])};
  if (fields.size() < 2 || !ParseNumber(fields[1], busy.since)) busy.since = 0;
  return busy;
}

std::string EncodeTaken(std::string_view who) {
  return std::string(who);
}

std::string DecodeTaken(std::string_view payload) {
  return std::string(payload);
}

std::string EncodeVersion(std::uint8_t version) {
  return std::string(1, static_cast<char>(version));
}

std::optional<std::uint8_t> DecodeVersion(std::string_view payload) {
  if (payload.size() != 1) return std::nullopt;
  return static_cast<std::uint8_t>(payload[0]);
}

std::string EncodeInfo(const DoorInfo& info) {
  std::string out;
  bool first = true;
  for (const std::string& field :
       {info.program, info.caller, info.node ? std::to_string(*info.node) : std::string(),
        info.link, std::to_string(info.minutes_left), std::to_string(info.since), info.watched_by,
        info.charset}) {
    if (!first) out.push_back('\0');
    first = false;
    // A field never holds the separator (a path or a name with a NUL in it is cut there).
    out.append(field.substr(0, field.find('\0')));
  }
  return out;
}

std::optional<DoorInfo> DecodeInfo(std::string_view payload) {
  const std::vector<std::string_view> fields = Fields(payload);
  if (fields.size() < 7) return std::nullopt;
  DoorInfo info;
  info.program = fields[0];
  info.caller = fields[1];
  // A door of an earlier release sent its working directory here: no node number.
  if (std::uint16_t node = 0; ParseNumber(fields[2], node)) info.node = node;
  info.link = fields[3];
  if (!ParseNumber(fields[4], info.minutes_left) || !ParseNumber(fields[5], info.since)) {
    return std::nullopt;
  }
  info.watched_by = fields[6];
  if (fields.size() > 7) info.charset = fields[7];
  return info;
}

void ScreenSender::Forget() {
  known_ = false;
}

bool ScreenSender::AppendChanges(const TextScreen& screen, std::string& out) {
  const std::uint32_t bells = screen.Bells();
  if (known_ && screen.Version() == version_ && bells == bells_) return false;
  const int cx = screen.CursorX();
  const int cy = screen.CursorY();
  const bool visible = screen.CursorVisible();

  std::string payload;
  payload.push_back(static_cast<char>(visible ? kCursorVisible : 0));
  payload.push_back(static_cast<char>(cx));
  payload.push_back(static_cast<char>(cy));
  payload.push_back(static_cast<char>(known_ ? std::min<std::uint32_t>(bells - bells_, 255) : 0));
  const bool bell = payload.back() != 0;

  bool any_cell = false;
  std::size_t i = 0;
  while (i < kCells) {
    const auto word_at = [&screen](std::size_t n) {
      return screen.Word(static_cast<int>(n % kScreenColumns) + 1,
                         static_cast<int>(n / kScreenColumns) + 1);
    };
    if (known_ && sent_[i] == word_at(i)) {
      ++i;
      continue;
    }
    // A run from i to the last changed cell before a gap longer than kJoinGap.
    std::size_t end = i + 1;
    std::size_t last_changed = i;
    while (end < kCells && end - last_changed <= kJoinGap + 1) {
      if (!known_ || sent_[end] != word_at(end)) last_changed = end;
      ++end;
    }
    end = last_changed + 1;
    AppendU16(payload, i);
    AppendU16(payload, end - i);
    for (std::size_t n = i; n < end; ++n) {
      const std::uint16_t word = word_at(n);
      AppendU16(payload, word);
      sent_[n] = word;
    }
    any_cell = true;
    i = end;
  }

  const bool cursor_changed =
      !known_ || cx != cursor_x_ || cy != cursor_y_ || visible != cursor_visible_;
  known_ = true;
  version_ = screen.Version();
  bells_ = bells;
  cursor_x_ = cx;
  cursor_y_ = cy;
  cursor_visible_ = visible;
  if (!any_cell && !cursor_changed && !bell) return false;
  AppendFrame(out, Message::Screen, payload);
  return true;
}

bool ApplyScreen(std::string_view payload, TextScreen& screen) {
  if (payload.size() < kScreenHeader) return false;
  const auto flags = static_cast<std::uint8_t>(payload[0]);
  const int cx = static_cast<std::uint8_t>(payload[1]);
  const int cy = static_cast<std::uint8_t>(payload[2]);
  const int bells = static_cast<std::uint8_t>(payload[3]);
  std::size_t at = kScreenHeader;
  while (at < payload.size()) {
    if (payload.size() - at < kRunHeader) return false;
    const std::size_t first = U16At(payload, at);
    const std::size_t count = U16At(payload, at + 2);
    at += kRunHeader;
    if (first >= kCells || count > kCells - first || (payload.size() - at) / 2 < count) {
      return false;
    }
    for (std::size_t n = first; n < first + count; ++n, at += 2) {
      screen.SetWord(static_cast<int>(n % kScreenColumns) + 1,
                     static_cast<int>(n / kScreenColumns) + 1,
                     static_cast<std::uint16_t>(U16At(payload, at)));
    }
  }
  screen.SetCursorRaw(cx, cy);
  screen.SetCursorVisible((flags & kCursorVisible) != 0);
  for (int n = 0; n < bells; ++n) screen.Write("\a");
  return true;
}

}  // namespace platform::watch
