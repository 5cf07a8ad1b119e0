// The decoding of the caller's bytes in DoorReadKey, on a scripted line.
//
// Input: byte 0 chooses the caller's speed (bits 0-1: 300, 1200, 2400, 38400 bit/s), how the
// bytes arrive (bit 2: all at once, or in pieces with pauses between them), whether a
// status page is shown (bit 3), the caller's charset (bit 4: code page 437 or UTF-8) and
// whether the start-up question is asked of the caller's terminal first (bit 5). The
// rest is what the caller sends; in pieces, each piece is a byte n (low nibble: n + 1 bytes
// follow; high nibble: the ticks that pass before they come) and then its bytes. Once every
// byte is on the line the sysop types a key, which ends the run when it is read: a UTF-8
// character cut short or one code page 437 lacks is no key, so the line alone may end in
// nothing to read.
//
// Whatever the caller sends, the keys must be read without a fault, and a caller must never
// act as the sysop's keyboard: no hang-up, lock-out, quit, status page, time change or
// next-on from the line, and the link stays up. When all bytes are there at once, the keys
// read must be exactly those that the decoding rules give for them (below): cursor position
// reports taken out of the stream first, then the keys decoded; the question asked before
// (with everything already on the line, so that none of it is its answer) changes nothing.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <span>
#include <string>
#include <vector>

#include "platform/cp437.h"
#include "runtime/caller_line.h"
#include "runtime/charset_probe.h"
#include "runtime/door_state.h"
#include "runtime/key_input.h"
#include "runtime/records.h"
#include "tests/support/scripted_platform.h"

namespace {

using door::DoorState;
using door::ExitInfoRecord;

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "remote_keys_fuzz: %s\n", what.c_str());
  std::abort();
}

// A UTF-8 character from its lead byte `b` on, taking its further bytes from in[i...]: its
// code page 437 byte (80h-FFh), or 0 when it is none or broken (then what it took is dropped).
std::uint8_t Utf8Key(std::uint8_t b, std::span<const std::uint8_t> in, std::size_t& i) {
  const int more = b >= 0xC2 && b <= 0xDF   ? 1
                   : b >= 0xE0 && b <= 0xEF ? 2
                   : b >= 0xF0 && b <= 0xF4 ? 3
                                            : -1;
  if (more < 0) return 0;
  char32_t c = b & (0x3F >> more);
  for (int n = 0; n < more; ++n) {
    if (i >= in.size()) return 0;
    const std::uint8_t next = in[i++];
    if ((next & 0xC0) != 0x80) return 0;
    c = c << 6 | (next & 0x3F);
  }
  // An overlong form (a character written in more bytes than it needs) is broken too.
  constexpr char32_t kLeast[] = {0, 0x80, 0x800, 0x10000};
  if (c < kLeast[more] || c > 0x10FFFF) return 0;
  const int glyph = platform::UnicodeToCp437(c);
  return glyph >= 0x80 ? static_cast<std::uint8_t>(glyph) : 0;
}

// The length of the cursor position report at in[i...]: ESC [, one to four digits of a row of
// 2 or more, ";", one to four digits, "R"; 0 when none begins there.
std::size_t ReportAt(std::span<const std::uint8_t> in, std::size_t i) {
  const std::size_t start = i;
  if (i + 2 > in.size() || in[i] != 0x1B || in[i + 1] != '[') return 0;
  i += 2;
  long row = 0;
  for (const std::uint8_t end : {';', 'R'}) {
    long value = 0;
    std::size_t digits = 0;
    for (; i < in.size() && in[i] >= '0' && in[i] <= '9' && digits < 5; ++i, ++digits) {
      value = value * 10 + (in[i] - '0');
    }
    if (digits == 0 || digits > 4 || i >= in.size() || in[i] != end) return 0;
    if (end == ';') row = value;
    ++i;
  }
  return row >= 2 ? i - start : 0;
}

// The caller's bytes with every position report taken out, from the left; the bytes on either
// side of one join up.
std::vector<std::uint8_t> WithoutReports(std::span<const std::uint8_t> in) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i < in.size();) {
    if (const std::size_t report = ReportAt(in, i); report > 0) {
      i += report;
    } else {
      out.push_back(in[i++]);
    }
  }
  return out;
}

// The keys a door program reads for bytes that are all waiting on the line (reports taken
// out). A byte held as the pending key is returned as it is; a pending 0 is no key at all.
std::vector<std::uint8_t> Decoded(std::span<const std::uint8_t> in, bool utf8) {
  std::vector<std::uint8_t> keys;
  std::size_t i = 0;
  const auto pending = [&keys](std::uint8_t b) {
    if (b != 0) keys.push_back(b);
  };
  while (i < in.size()) {
    const std::uint8_t b = in[i++];
    if (utf8 && b >= 0x80) {
      pending(Utf8Key(b, in, i));
    } else if (b == 0x00) {
      keys.push_back(0);
      pending(i < in.size() ? in[i++] : 0x52);  // nothing more: Insert
    } else if (b == 0x7F) {
      keys.push_back(0);
      keys.push_back(0x53);  // Delete
    } else if (b == 0x1B) {
      keys.push_back(0x1B);
      if (i >= in.size()) continue;
      std::uint8_t second = in[i++];
      if (utf8 && second >= 0x80) second = Utf8Key(second, in, i);
      if ((second != '[' && second != 'O') || i >= in.size()) {
        pending(second);
        continue;
      }
      const std::uint8_t final_byte = in[i++];
      std::uint8_t code = 0;
      for (const door::AnsiKey& key :
           second == '[' ? std::span<const door::AnsiKey>(door::AnsiKeyTable)
                         : std::span<const door::AnsiKey>(door::ApplicationKeyTable)) {
        if (key.final_byte == final_byte) code = key.scan_code;
      }
      if (code == 0 && second == 'O') {
        keys.push_back('O');  // ESC, "O", then the byte read as the next one from the line
        --i;
        continue;
      }
      keys.back() = code != 0 ? 0 : 1;
      pending(code);
    } else {
      keys.push_back(b);
    }
  }
  return keys;
}

struct Piece {
  std::uint64_t at_tick;
  std::string bytes;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return -1;
  static constexpr std::uint16_t kSpeeds[] = {300, 1200, 2400, 38400};
  const std::uint8_t settings = data[0];
  const bool in_pieces = (settings & 4) != 0;
  const std::uint8_t status_page = (settings & 8) != 0 ? 0 : 9;
  const bool utf8 = (settings & 16) != 0;
  const bool asked = (settings & 32) != 0;
  const std::span<const std::uint8_t> rest(data + 1, size - 1);

  scripted::Platform platform;
  platform.StartRemoteCall(door::GraphicsMode::Ansi, kSpeeds[settings & 3], status_page);
  platform.clock.max_ticks = 1'000'000;  // a wait that never ends is a finding, not a hang
  ExitInfoRecord& info = DoorState.ExitInfo;
  info.Set(ExitInfoRecord::MinutesLeft, 60);
  info.Set(door::UserRecord::Security, 100);
  DoorState.Charset = utf8 ? door::CallerCharset::Utf8 : door::CallerCharset::Cp437;
  scripted::Link& link = *platform.link;
  // The sysop's key that ends the run, typed once the line has brought everything.
  constexpr std::uint8_t kLast = 'q';
  bool typed_last = false;

  std::deque<Piece> pieces;
  std::size_t sent = 0;
  if (in_pieces) {
    std::uint64_t tick = 0;
    for (std::size_t i = 0; i < rest.size();) {
      const std::uint8_t head = rest[i++];
      tick += head >> 4;
      const std::size_t n = std::min<std::size_t>((head & 15) + 1, rest.size() - i);
      if (n == 0) break;  // a read waits for a byte: only pieces that bring some
      pieces.push_back({tick, std::string(reinterpret_cast<const char*>(&rest[i]), n)});
      sent += n;
      i += n;
    }
  } else {
    link.Type(std::string(reinterpret_cast<const char*>(rest.data()), rest.size()));
    sent = rest.size();
  }
  platform.clock.on_tick = [&](std::uint64_t now) {
    while (!pieces.empty() && pieces.front().at_tick <= now) {
      link.Type(pieces.front().bytes);
      pieces.pop_front();
    }
    if (pieces.empty() && link.incoming.empty() && door::CallerBytesKept() == 0 && !typed_last) {
      platform.console.Press(kLast);
      typed_last = true;
    }
  };
  platform.clock.on_tick(0);
  if (asked) {
    const std::size_t line = link.incoming.size();
    door::AskCallerCharset();
    if (link.sent.find("\x1b[6n") == std::string::npos) Fail("the question was not asked");
    if (!in_pieces && door::CallerBytesKept() + link.incoming.size() > line) {
      Fail("more bytes kept than the caller sent");
    }
  }

  std::vector<std::uint8_t> keys;
  while (true) {
    door::KeyReason reason = door::KeyReason::None;
    const std::uint8_t key = door::DoorReadKey(reason);
    if (reason != door::KeyReason::None) {
      Fail("a read ended with reason " + std::to_string(static_cast<int>(reason)));
    }
    // The sysop's key is read as soon as it is there, and it is the last.
    if (typed_last && platform.console.keys.empty()) {
      if (key != kLast) Fail("the sysop's key was not read as itself");
      break;
    }
    keys.push_back(key);
    if (keys.size() > 2 * sent + 2) Fail("more keys than the caller's bytes can give");
  }
  if (!link.incoming.empty() || door::CallerBytesKept() != 0 || DoorState.PendingKey != 0) {
    Fail("the sysop's key came before the caller's keys");
  }

  if (!DoorState.LinkActive || !link.dtr.empty()) Fail("the caller's bytes dropped the line");
  if (info.Get(door::UserRecord::Security) != 100) Fail("the caller's bytes locked them out");
  if (info.Get(ExitInfoRecord::NextOn)) Fail("the caller's bytes set next-on");
  if (info.Get(ExitInfoRecord::MinutesLeft) != 60) Fail("the caller's bytes changed the time");
  if (DoorState.StatusPage != status_page) Fail("the caller's bytes changed the status page");
  if (DoorState.PopupShown != 0) Fail("the caller's bytes brought up a popup");
  if (!in_pieces && keys != Decoded(WithoutReports(rest), utf8)) {
    Fail("keys not as the decoding rules give them");
  }
  return 0;
}
