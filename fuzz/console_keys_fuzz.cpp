// The console's key decoding, fed anything a terminal (or someone pasting into it) may send.
//
// Input: byte 0 chooses the terminal's own key strings (none, an xterm entry, a Linux console
// entry); the rest is a list of reads, each a byte n (low nibble: n + 1 bytes follow; high
// nibble times 8: the milliseconds since the read before) and its bytes.
//
// Read with those pauses, every key must be a real key (an extended key has a scan code) and
// no more keys may come than bytes went in; once the escape time has passed nothing may stay
// held. Read with no time passing, the keys must not depend on how the bytes were cut into
// reads: one byte at a time gives the same keys as many bytes at once.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/console/terminal_keys.h"

namespace {

using platform::KeyDecoder;
using platform::KeyStrings;
using platform::PcKey;
namespace scan = platform::scan;

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "console_keys_fuzz: %s\n", what.c_str());
  std::abort();
}

const KeyStrings kTerminals[] = {
    {},
    {{"\x1bOA", PcKey::Extended(scan::kUp)},
     {"\x1bOB", PcKey::Extended(scan::kDown)},
     {"\x1bOH", PcKey::Extended(scan::kHome)},
     {"\x1bOF", PcKey::Extended(scan::kEnd)},
     {"\x1bOP", PcKey::Extended(scan::kF1)},
     {"\x1b[15~", PcKey::Extended(scan::kF1 + 4)},
     {"\x1b[2~", PcKey::Extended(scan::kInsert)},
     {"\x1b[3~", PcKey::Extended(scan::kDelete)},
     {"\x1b[Z", PcKey::Extended(scan::kBackTab)}},
    {{"\x1b[[A", PcKey::Extended(scan::kF1)},
     {"\x1b[[E", PcKey::Extended(scan::kF1 + 4)},
     {"\x1b[1~", PcKey::Extended(scan::kHome)},
     {"\x1b[4~", PcKey::Extended(scan::kEnd)},
     {"\x1b[A", PcKey::Extended(scan::kUp)}},
};

struct Read {
  std::uint64_t pause_ms;
  std::span<const std::uint8_t> bytes;
};

// Take every key that is ready at `now`.
void Drain(KeyDecoder& decoder, std::uint64_t now, std::vector<PcKey>& keys) {
  for (int guard = 0; guard < 100000; ++guard) {
    const std::optional<PcKey> key = decoder.Next(now);
    if (!key) return;
    if (key->extended() && key->scan == 0) Fail("an extended key without a scan code");
    keys.push_back(*key);
  }
  Fail("the decoder keeps giving keys");
}

std::vector<PcKey> WithoutTime(const KeyStrings& terminal, std::span<const std::uint8_t> all,
                               std::size_t read_size) {
  KeyDecoder decoder(terminal);
  std::vector<PcKey> keys;
  for (std::size_t at = 0; at < all.size(); at += read_size) {
    decoder.Feed(all.subspan(at, std::min(read_size, all.size() - at)), 0);
    Drain(decoder, 0, keys);
  }
  Drain(decoder, 1000, keys);
  if (decoder.Holding()) Fail("bytes held after the escape time");
  return keys;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return -1;
  const KeyStrings& terminal = kTerminals[data[0] % 3];

  std::vector<Read> reads;
  std::vector<std::uint8_t> all;
  for (std::size_t i = 1; i < size;) {
    const std::uint8_t head = data[i++];
    const std::size_t n = std::min<std::size_t>((head & 15) + 1, size - i);
    reads.push_back({static_cast<std::uint64_t>(head >> 4) * 8, {data + i, n}});
    all.insert(all.end(), data + i, data + i + n);
    i += n;
  }

  // As a terminal types, with pauses.
  KeyDecoder decoder(terminal);
  std::vector<PcKey> keys;
  std::uint64_t now = 1;
  for (const Read& read : reads) {
    now += read.pause_ms;
    Drain(decoder, now, keys);
    decoder.Feed(read.bytes, now);
    Drain(decoder, now, keys);
  }
  Drain(decoder, now + KeyDecoder::kEscapeTimeoutMs, keys);
  if (decoder.Holding()) Fail("bytes held after the escape time");
  if (keys.size() > all.size()) Fail("more keys than bytes");

  // Cut differently, with no time passing: the same keys. Reads of 128 bytes: with what an
  // unfinished sequence holds (never more than 32 bytes) they stay within what the decoder
  // holds.
  const std::vector<PcKey> one_by_one = WithoutTime(terminal, all, 1);
  if (WithoutTime(terminal, all, KeyDecoder::kMaxHeld / 2) != one_by_one) {
    Fail("the keys depend on how the bytes were cut into reads");
  }

  // The recogniser on its own: a match never claims more bytes than it was given.
  const std::span<const std::uint8_t> bytes(all);
  if (!bytes.empty()) {
    const platform::KeyMatchResult m = platform::DecodeKey(bytes, false, terminal);
    if (m.match == platform::KeyMatch::NoMatch) Fail("DecodeKey gave no match");
    if (m.match == platform::KeyMatch::Complete && (m.length == 0 || m.length > bytes.size())) {
      Fail("a match of a wrong length");
    }
  }
  return 0;
}
