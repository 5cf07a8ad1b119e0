// Decoding what a terminal's keyboard sends into PC keys: ordinary characters, and extended
// keys as the BIOS gives them (0, then the scan code). Knows the escape sequences of xterm,
// tmux/screen, rxvt and the Linux console, plus any key strings the terminal's terminfo entry
// names. Pure: no globals, no clock of its own (the caller says what time it is).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "platform/pc_keys.h"

namespace platform {

// A key string the terminal's description gives (terminfo kcuu1, kf1, ...) and its key.
struct KeyString {
  std::string bytes;
  PcKey key;
};
using KeyStrings = std::vector<KeyString>;

// What the recogniser made of the bytes at the front of the input.
enum class KeyMatch {
  Complete,  // `length` bytes form one key (or a sequence to drop when `key` is empty)
  NoMatch,   // the bytes start no sequence: the first byte stands alone
  NeedMore,  // the bytes so far begin a sequence that is not complete yet
};

struct KeyMatchResult {
  KeyMatch match = KeyMatch::NoMatch;
  std::size_t length = 0;
  std::optional<PcKey> key;
};

// Recognise the escape sequence at the front of `bytes` (which starts with ESC). `terminal`
// holds extra key strings that take precedence over the built-in table.
KeyMatchResult MatchEscapeSequence(std::span<const std::uint8_t> bytes, const KeyStrings& terminal);

// One step of decoding: the key at the front of `bytes` and how many bytes it takes. With
// `timed_out` (no further byte came within the escape time) an incomplete sequence is settled
// at once: a lone ESC is the ESC key, ESC O is Alt-O, ESC [ is ESC then '[', anything longer
// is dropped. Never NoMatch; NeedMore only without `timed_out`.
KeyMatchResult DecodeKey(std::span<const std::uint8_t> bytes, bool timed_out,
                         const KeyStrings& terminal);

// The keyboard decoder: bytes in as they are read, PC keys out. Time is given in milliseconds
// of any monotonic clock.
class KeyDecoder {
 public:
  // A lone ESC is the ESC key once this long has passed without a further byte.
  static constexpr std::uint64_t kEscapeTimeoutMs = 50;
  // Input held while a sequence is incomplete is limited to this many bytes.
  static constexpr std::size_t kMaxHeld = 256;

  explicit KeyDecoder(KeyStrings terminal = {}) : terminal_(std::move(terminal)) {}

  // Bytes beyond the room left (Room()) are dropped: read no more than that.
  void Feed(std::span<const std::uint8_t> bytes, std::uint64_t now_ms);
  // How many more bytes Feed() takes now.
  std::size_t Room() const { return held_.size() < kMaxHeld ? kMaxHeld - held_.size() : 0; }
  // The next key, or nothing while no complete key is there (yet).
  std::optional<PcKey> Next(std::uint64_t now_ms);
  // Bytes are held (an incomplete sequence waiting for its next byte or for the time-out).
  bool Holding() const { return !held_.empty(); }

 private:
  KeyStrings terminal_;
  std::vector<std::uint8_t> held_;
  std::uint64_t last_byte_ms_ = 0;
};

}  // namespace platform
