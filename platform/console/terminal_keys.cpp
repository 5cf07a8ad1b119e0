// The key decoder's tables and recognisers.
//
// The file, in order:
//   - the keys a terminal names and their PC scan codes with each modifier (Base, kScans,
//     KeyFor);
//   - the sequences that name them: CSI <n> ~ (kTildeKeys), CSI and SS3 letters (kLetterKeys),
//     rxvt's arrows, the keypad in application mode (kKeypadKeys);
//   - parameters and modifiers, CsiKey and Ss3Key;
//   - the recognisers: MatchCsi, MatchSs3, the terminal's own strings (MatchTerminal), UTF-8
//     (MatchUtf8); then MatchEscapeSequence and DecodeKey, which pick among them;
//   - KeyDecoder: bytes held until a key is whole or the escape time has passed.
#include "platform/console/terminal_keys.h"

#include <array>
#include <string_view>

#include "platform/cp437.h"

namespace platform {

namespace {

constexpr std::uint8_t kEsc = 0x1B;

// Modifier bits as xterm counts them (its parameter is 1 + these).
constexpr int kShift = 1;
constexpr int kAlt = 2;
constexpr int kCtrl = 4;
constexpr int kMeta = 8;

// The keys a terminal sends sequences for, and the PC scan code of each with its modifiers.
enum class Base {
  None,
  Up,
  Down,
  Left,
  Right,
  Home,
  End,
  PgUp,
  PgDn,
  Ins,
  Del,
  F1,
  F2,
  F3,
  F4,
  F5,
  F6,
  F7,
  F8,
  F9,
  F10,
  F11,
  F12,
  BackTab
};

struct Scans {
  Base base;
  std::uint8_t plain, shift, ctrl, alt;
};

constexpr std::array<Scans, 23> kScans = {{
    // the key, then its scan code alone, with Shift, with Ctrl and with Alt
    {Base::Up, scan::kUp, scan::kUp, scan::kCtrlUp, scan::kAltUp},
    {Base::Down, scan::kDown, scan::kDown, scan::kCtrlDown, scan::kAltDown},
    {Base::Left, scan::kLeft, scan::kLeft, scan::kCtrlLeft, scan::kAltLeft},
    {Base::Right, scan::kRight, scan::kRight, scan::kCtrlRight, scan::kAltRight},
    {Base::Home, scan::kHome, scan::kHome, scan::kCtrlHome, scan::kAltHome},
    {Base::End, scan::kEnd, scan::kEnd, scan::kCtrlEnd, scan::kAltEnd},
    {Base::PgUp, scan::kPgUp, scan::kPgUp, scan::kCtrlPgUp, scan::kAltPgUp},
    {Base::PgDn, scan::kPgDn, scan::kPgDn, scan::kCtrlPgDn, scan::kAltPgDn},
    {Base::Ins, scan::kInsert, scan::kInsert, scan::kCtrlInsert, scan::kAltInsert},
    {Base::Del, scan::kDelete, scan::kDelete, scan::kCtrlDelete, scan::kAltDelete},
    {Base::F1, scan::kF1, scan::kShiftF1, scan::kCtrlF1, scan::kAltF1},
    {Base::F2, scan::kF1 + 1, scan::kShiftF1 + 1, scan::kCtrlF1 + 1, scan::kAltF1 + 1},
    {Base::F3, scan::kF1 + 2, scan::kShiftF1 + 2, scan::kCtrlF1 + 2, scan::kAltF1 + 2},
    {Base::F4, scan::kF1 + 3, scan::kShiftF1 + 3, scan::kCtrlF1 + 3, scan::kAltF1 + 3},
    {Base::F5, scan::kF1 + 4, scan::kShiftF1 + 4, scan::kCtrlF1 + 4, scan::kAltF1 + 4},
    {Base::F6, scan::kF1 + 5, scan::kShiftF1 + 5, scan::kCtrlF1 + 5, scan::kAltF1 + 5},
    {Base::F7, scan::kF1 + 6, scan::kShiftF1 + 6, scan::kCtrlF1 + 6, scan::kAltF1 + 6},
    {Base::F8, scan::kF1 + 7, scan::kShiftF1 + 7, scan::kCtrlF1 + 7, scan::kAltF1 + 7},
    {Base::F9, scan::kF1 + 8, scan::kShiftF1 + 8, scan::kCtrlF1 + 8, scan::kAltF1 + 8},
    {Base::F10, scan::kF1 + 9, scan::kShiftF1 + 9, scan::kCtrlF1 + 9, scan::kAltF1 + 9},
    {Base::F11, scan::kF11, scan::kShiftF11, scan::kCtrlF11, scan::kAltF11},
    {Base::F12, scan::kF12, scan::kShiftF12, scan::kCtrlF12, scan::kAltF12},
    {Base::BackTab, scan::kBackTab, scan::kBackTab, scan::kBackTab, scan::kBackTab},
}};

// The PC key for `base` pressed with `mods`; Ctrl wins over Alt, Alt over Shift, as only one
// of them has a scan code of its own.
std::optional<PcKey> KeyFor(Base base, int mods) {
  for (const Scans& s : kScans) {
    if (s.base != base) continue;
    if (mods & kCtrl) return PcKey::Extended(s.ctrl);
    if (mods & (kAlt | kMeta)) return PcKey::Extended(s.alt);
    if (mods & kShift) return PcKey::Extended(s.shift);
    return PcKey::Extended(s.plain);
  }
  return std::nullopt;
}

// CSI <n> ~ (and rxvt's CSI <n> ^ / $ / @): the key by its number.
struct TildeKey {
  int number;
  Base base;
  int mods;  // modifiers the number itself implies
};

constexpr std::array<TildeKey, 28> kTildeKeys = {{
    {1, Base::Home, 0},  // Linux console, screen, tmux
    {2, Base::Ins, 0},
    {3, Base::Del, 0},
    {4, Base::End, 0},  // Linux console, screen, tmux
    {5, Base::PgUp, 0},
    {6, Base::PgDn, 0},
    {7, Base::Home, 0},  // rxvt
    {8, Base::End, 0},   // rxvt
    {11, Base::F1, 0},   // rxvt, PuTTY
    {12, Base::F2, 0},
    {13, Base::F3, 0},
    {14, Base::F4, 0},
    {15, Base::F5, 0},
    {17, Base::F6, 0},
    {18, Base::F7, 0},
    {19, Base::F8, 0},
    {20, Base::F9, 0},
    {21, Base::F10, 0},
    {23, Base::F11, 0},
    {24, Base::F12, 0},
    {25, Base::F3, kShift},  // rxvt and the Linux console send Shift-F3..F10 as F13..F20
    {26, Base::F4, kShift},
    {28, Base::F5, kShift},
    {29, Base::F6, kShift},
    {31, Base::F7, kShift},
    {32, Base::F8, kShift},
    {33, Base::F9, kShift},
    {34, Base::F10, kShift},
}};

// Final bytes of CSI and SS3 sequences that name a key by a letter.
struct LetterKey {
  std::uint8_t final_byte;
  Base base;
};

constexpr std::array<LetterKey, 10> kLetterKeys = {{
    {'A', Base::Up},
    {'B', Base::Down},
    {'C', Base::Right},
    {'D', Base::Left},
    {'H', Base::Home},
    {'F', Base::End},
    {'P', Base::F1},
    {'Q', Base::F2},
    {'R', Base::F3},
    {'S', Base::F4},
}};

// rxvt: CSI a..d are Shift-arrows, SS3 a..d Ctrl-arrows.
constexpr std::array<Base, 4> kRxvtArrows = {Base::Up, Base::Down, Base::Right, Base::Left};

// SS3 keypad keys in application mode: the character each one types.
struct KeypadKey {
  std::uint8_t final_byte;
  std::uint8_t ch;
};

constexpr std::array<KeypadKey, 18> kKeypadKeys = {{
    {'M', 0x0D},  // Enter
    {'X', '='},
    {'j', '*'},
    {'k', '+'},
    {'l', ','},
    {'m', '-'},
    {'n', '.'},
    {'o', '/'},
    {'p', '0'},
    {'q', '1'},
    {'r', '2'},
    {'s', '3'},
    {'t', '4'},
    {'u', '5'},
    {'v', '6'},
    {'w', '7'},
    {'x', '8'},
    {'y', '9'},
}};

// A sequence longer than this is no key; it is dropped.
constexpr std::size_t kMaxSequence = 32;

Base LetterBase(std::uint8_t final_byte) {
  for (const LetterKey& k : kLetterKeys) {
    if (k.final_byte == final_byte) return k.base;
  }
  return Base::None;
}

// The numeric parameters of a sequence ("5;5" -> 5, 5). False when they hold anything but
// digits and semicolons (private markers, sub-parameters): no key has those.
bool ParseParams(std::string_view text, std::array<int, 4>& params, int& count) {
  count = 0;
  params.fill(0);
  if (text.empty()) return true;
  int value = 0;
  bool any = false;
  for (char c : text) {
    if (c >= '0' && c <= '9') {
      if (value < 10000) value = value * 10 + (c - '0');
      any = true;
    } else if (c == ';') {
      if (count < 4) params[count] = any ? value : 0;
      ++count;
      value = 0;
      any = false;
    } else {
      return false;
    }
  }
  if (count < 4) params[count] = any ? value : 0;
  ++count;
  return true;
}

// xterm's modifier parameter (2 = Shift, 3 = Alt, 5 = Ctrl, ...) as modifier bits.
int Modifiers(int param) {
  return param > 1 ? param - 1 : 0;
}

std::optional<PcKey> CsiKey(std::string_view params_text, std::string_view intermediates,
                            std::uint8_t final_byte) {
  std::array<int, 4> p{};
  int count = 0;
  if (!intermediates.empty() || !ParseParams(params_text, p, count)) return std::nullopt;
  const int mods = count >= 2 ? Modifiers(p[1]) : 0;
  int rxvt_mods = -1;
  switch (final_byte) {
    case '~':
      rxvt_mods = 0;
      break;
    case '^':
      rxvt_mods = kCtrl;
      break;  // rxvt Ctrl
    case '$':
      rxvt_mods = kShift;
      break;  // rxvt Shift
    case '@':
      rxvt_mods = kCtrl | kShift;
      break;  // rxvt Ctrl-Shift
    default:
      break;
  }
  if (rxvt_mods >= 0) {
    for (const TildeKey& k : kTildeKeys) {
      if (k.number == p[0]) return KeyFor(k.base, k.mods | rxvt_mods | mods);
    }
    return std::nullopt;
  }
  if (final_byte == 'Z') return KeyFor(Base::BackTab, 0);
  if (final_byte >= 'a' && final_byte <= 'd') {
    return KeyFor(kRxvtArrows[final_byte - 'a'], kShift);
  }
  const Base base = LetterBase(final_byte);
  if (base == Base::None) return std::nullopt;
  return KeyFor(base, mods);
}

std::optional<PcKey> Ss3Key(std::string_view params_text, std::uint8_t final_byte) {
  std::array<int, 4> p{};
  int count = 0;
  if (!ParseParams(params_text, p, count)) return std::nullopt;
  // Old xterm sends the modifier as the only parameter (ESC O 5 P), others as the second.
  const int mods = params_text.empty() ? 0 : Modifiers(count >= 2 ? p[1] : p[0]);
  if (final_byte >= 'a' && final_byte <= 'd') {
    return KeyFor(kRxvtArrows[final_byte - 'a'], kCtrl);
  }
  for (const KeypadKey& k : kKeypadKeys) {
    if (k.final_byte == final_byte) return PcKey::Char(k.ch);
  }
  const Base base = LetterBase(final_byte);
  if (base == Base::None) return std::nullopt;
  return KeyFor(base, mods);
}

std::string_view AsText(std::span<const std::uint8_t> bytes, std::size_t from, std::size_t to) {
  return {reinterpret_cast<const char*>(bytes.data()) + from, to - from};
}

KeyMatchResult Complete(std::size_t length, std::optional<PcKey> key) {
  return {KeyMatch::Complete, length, key};
}

KeyMatchResult NeedMore() {
  return {KeyMatch::NeedMore, 0, std::nullopt};
}

bool IsParam(std::uint8_t b) {
  return b >= 0x30 && b <= 0x3F;
}
bool IsIntermediate(std::uint8_t b) {
  return b >= 0x20 && b <= 0x2F;
}
bool IsFinal(std::uint8_t b) {
  return b >= 0x40 && b <= 0x7E;
}

// ESC [ ... : a control sequence.
KeyMatchResult MatchCsi(std::span<const std::uint8_t> bytes) {
  const std::size_t n = bytes.size();
  if (n < 3) return NeedMore();
  if (bytes[2] == '[') {  // Linux console F1..F5: ESC [ [ A..E
    if (n < 4) return NeedMore();
    const std::uint8_t b = bytes[3];
    if (b >= 'A' && b <= 'E') return Complete(4, KeyFor(Base(int(Base::F1) + (b - 'A')), 0));
    return Complete(IsFinal(b) ? 4 : 3, std::nullopt);
  }
  // Looked at up to kMaxSequence bytes, however many have come: an overlong sequence is then
  // dropped the same way whatever reads it arrived in.
  std::size_t i = 2;
  while (i < n && i < kMaxSequence && IsParam(bytes[i])) ++i;
  if (i >= kMaxSequence) return Complete(kMaxSequence, std::nullopt);
  const std::size_t params_end = i;
  // rxvt ends Shift-keys with '$', which is an intermediate byte anywhere else.
  if (i < n && bytes[i] == '$' && i > 2) {
    return Complete(i + 1, CsiKey(AsText(bytes, 2, params_end), {}, '$'));
  }
  while (i < n && i < kMaxSequence && IsIntermediate(bytes[i])) ++i;
  if (i >= kMaxSequence) return Complete(kMaxSequence, std::nullopt);
  if (i == n) return NeedMore();
  if (!IsFinal(bytes[i])) return Complete(i, std::nullopt);  // broken off: drop what came
  return Complete(i + 1,
                  CsiKey(AsText(bytes, 2, params_end), AsText(bytes, params_end, i), bytes[i]));
}

// ESC O ... : a single-shift sequence (cursor and function keys, keypad).
KeyMatchResult MatchSs3(std::span<const std::uint8_t> bytes) {
  const std::size_t n = bytes.size();
  if (n < 3) return NeedMore();
  std::size_t i = 2;
  while (i < n && i < kMaxSequence && IsParam(bytes[i])) ++i;
  if (i >= kMaxSequence) return Complete(kMaxSequence, std::nullopt);
  if (i == n) return NeedMore();
  if (!IsFinal(bytes[i])) {
    // ESC O followed by something else was Alt-O.
    if (i == 2) return Complete(2, PcKey::Extended(AltScanCode('O')));
    return Complete(i, std::nullopt);
  }
  return Complete(i + 1, Ss3Key(AsText(bytes, 2, i), bytes[i]));
}

// The terminal's own key strings: a full match, or whether `bytes` could still become one.
KeyMatchResult MatchTerminal(std::span<const std::uint8_t> bytes, const KeyStrings& terminal) {
  const std::string_view have = AsText(bytes, 0, bytes.size());
  KeyMatchResult best;
  for (const KeyString& k : terminal) {
    if (k.bytes.empty()) continue;
    if (have.starts_with(k.bytes)) {
      if (best.match != KeyMatch::Complete || k.bytes.size() > best.length) {
        best = Complete(k.bytes.size(), k.key);
      }
    } else if (best.match == KeyMatch::NoMatch && std::string_view(k.bytes).starts_with(have)) {
      best = NeedMore();
    }
  }
  return best;
}

// Decode one UTF-8 character into its code page 437 byte.
KeyMatchResult MatchUtf8(std::span<const std::uint8_t> bytes, bool timed_out) {
  // Not UTF-8: a terminal in an 8-bit character set; take the byte as it is.
  const KeyMatchResult raw = Complete(1, PcKey::Char(bytes[0]));
  const Utf8Char decoded = DecodeUtf8(bytes);
  if (decoded.status == Utf8Char::Status::Incomplete) return timed_out ? raw : NeedMore();
  if (decoded.status == Utf8Char::Status::Invalid) return raw;
  const int ch = UnicodeToCp437(decoded.code_point);
  // Characters below 80h come as single bytes; a glyph of the control range is no key.
  if (ch < 0x80) return Complete(decoded.length, std::nullopt);
  return Complete(decoded.length, PcKey::Char(static_cast<std::uint8_t>(ch)));
}

}  // namespace

KeyMatchResult MatchEscapeSequence(std::span<const std::uint8_t> bytes,
                                   const KeyStrings& terminal) {
  if (bytes.empty() || bytes[0] != kEsc) return {};
  const KeyMatchResult own = MatchTerminal(bytes, terminal);
  if (own.match == KeyMatch::Complete) return own;
  if (bytes.size() < 2) return NeedMore();
  KeyMatchResult built_in;
  const std::uint8_t second = bytes[1];
  if (second == '[') {
    built_in = MatchCsi(bytes);
  } else if (second == 'O') {
    built_in = MatchSs3(bytes);
  } else if (const std::uint8_t alt = AltScanCode(second); alt != 0) {
    built_in = Complete(2, PcKey::Extended(alt));  // ESC + letter or digit: Alt
  }
  // A terminal string that the bytes so far begin wins over a built-in guess.
  if (built_in.match != KeyMatch::Complete && own.match == KeyMatch::NeedMore) return own;
  return built_in;
}

KeyMatchResult DecodeKey(std::span<const std::uint8_t> bytes, bool timed_out,
                         const KeyStrings& terminal) {
  if (bytes.empty()) return NeedMore();
  const std::uint8_t b = bytes[0];
  if (b == kEsc) {
    const KeyMatchResult m = MatchEscapeSequence(bytes, terminal);
    if (m.match == KeyMatch::Complete) return m;
    if (m.match == KeyMatch::NoMatch) return Complete(1, PcKey::Char(kEsc));
    if (!timed_out) return m;
    // Nothing more came: settle what we have.
    if (bytes.size() == 1) return Complete(1, PcKey::Char(kEsc));
    if (bytes.size() == 2 && bytes[1] == 'O') return Complete(2, PcKey::Extended(AltScanCode('O')));
    if (bytes.size() == 2 && bytes[1] == '[') return Complete(1, PcKey::Char(kEsc));
    return Complete(bytes.size(), std::nullopt);
  }
  if (b >= 0x80) return MatchUtf8(bytes, timed_out);
  if (b == 0x7F) return Complete(1, PcKey::Char(0x08));  // Backspace
  if (b == 0x00) return Complete(1, PcKey::Extended(scan::kNul));
  return Complete(1, PcKey::Char(b));
}

void KeyDecoder::Feed(std::span<const std::uint8_t> bytes, std::uint64_t now_ms) {
  if (bytes.empty()) return;
  const std::size_t room = Room();
  const std::size_t take = bytes.size() < room ? bytes.size() : room;
  held_.insert(held_.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(take));
  last_byte_ms_ = now_ms;
}

std::optional<PcKey> KeyDecoder::Next(std::uint64_t now_ms) {
  const bool timed_out = now_ms >= last_byte_ms_ && now_ms - last_byte_ms_ >= kEscapeTimeoutMs;
  while (!held_.empty()) {
    const KeyMatchResult r = DecodeKey(held_, timed_out, terminal_);
    if (r.match == KeyMatch::NeedMore) return std::nullopt;
    held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(r.length));
    if (r.key) return r.key;
  }
  return std::nullopt;
}

}  // namespace platform
