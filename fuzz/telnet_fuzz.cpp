// The telnet filter of `telnet:` links, fed anything a peer may send.
//
// Input: byte 0 seeds where the bytes are cut into packets; the rest is what the peer sends.
// The data and answers must not depend on the packet boundaries, no byte may be made up
// (data and answers never outgrow the input), every answer must be a well-formed option
// command, two filters answering each other must fall silent, the end of the session gives
// back binary mode at most, once, and any data sent through
// Escape must come out of a fresh filter as it went in (with Enter's CR LF and CR NUL as CR).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "platform/link/telnet.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using platform::TelnetFilter;
namespace telnet = platform::telnet;

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "telnet_fuzz: %s\n", what.c_str());
  std::abort();
}

void CheckAnswers(const Bytes& replies) {
  if (replies.size() % 3 != 0) Fail("an answer of the wrong length");
  for (std::size_t i = 0; i < replies.size(); i += 3) {
    if (replies[i] != telnet::kIac || replies[i + 1] < telnet::kWill ||
        replies[i + 1] > telnet::kDont) {
      Fail("an answer that is not IAC WILL/WONT/DO/DONT option");
    }
  }
}

// What a door reads for data sent as it is: Enter's CR LF and CR NUL are one CR.
Bytes AsRead(std::span<const std::uint8_t> data) {
  Bytes out;
  bool after_cr = false;
  for (std::uint8_t b : data) {
    if (after_cr && (b == '\n' || b == 0)) {
      after_cr = false;
      continue;
    }
    after_cr = b == '\r';
    out.push_back(b);
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return -1;
  const std::span<const std::uint8_t> in(data + 1, size - 1);

  // All at once.
  TelnetFilter whole;
  Bytes whole_data;
  Bytes whole_replies;
  whole.Receive(in, whole_data, whole_replies);
  CheckAnswers(whole_replies);
  if (whole_data.size() > in.size() || whole_replies.size() > in.size()) {
    Fail("more data or answers than bytes received");
  }

  // In packets of 1 to 16 bytes.
  TelnetFilter packets;
  Bytes packet_data;
  Bytes packet_replies;
  std::uint32_t state = data[0] * 2654435761u + 1;
  for (std::size_t at = 0; at < in.size();) {
    state = state * 1103515245u + 12345u;
    const std::size_t n = std::min<std::size_t>(1 + (state >> 16) % 16, in.size() - at);
    packets.Receive(in.subspan(at, n), packet_data, packet_replies);
    at += n;
  }
  if (packet_data != whole_data || packet_replies != whole_replies) {
    Fail("the result depends on the packet boundaries");
  }

  // Two ends answering each other fall silent.
  TelnetFilter other;
  Bytes to_other = whole.Start();
  Bytes to_whole;
  const Bytes other_start = other.Start();
  to_whole.insert(to_whole.end(), other_start.begin(), other_start.end());
  for (int round = 0; !to_other.empty() || !to_whole.empty(); ++round) {
    if (round > 1000) Fail("two ends keep negotiating");
    Bytes ignored;
    Bytes answers_from_other;
    Bytes answers_from_whole;
    other.Receive(to_other, ignored, answers_from_other);
    whole.Receive(to_whole, ignored, answers_from_whole);
    CheckAnswers(answers_from_other);
    CheckAnswers(answers_from_whole);
    to_whole = answers_from_other;
    to_other = answers_from_whole;
  }

  // What the end of the session gives back is well-formed, about binary mode only, and given
  // once.
  const Bytes back_at_stop = whole.Stop();
  CheckAnswers(back_at_stop);
  for (std::size_t i = 2; i < back_at_stop.size(); i += 3) {
    if (back_at_stop[i] != telnet::kBinary) Fail("the end gives back another option");
  }
  if (back_at_stop.size() > 6 || !whole.Stop().empty()) Fail("the end gives back too much");

  // Data escaped for the wire comes back as it went in.
  Bytes wire;
  TelnetFilter::Escape(in, wire);
  TelnetFilter fresh;
  Bytes back;
  Bytes replies;
  fresh.Receive(wire, back, replies);
  if (!replies.empty()) Fail("escaped data was taken as a command");
  if (back != AsRead(in)) Fail("escaped data did not come back as sent");
  return 0;
}
