// The telnet byte filter: what reaches key input, what is answered, what goes on the wire.
#include "platform/link/telnet.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using platform::TelnetFilter;

std::string Bytes(const std::vector<std::uint8_t>& v) {
  return std::string(v.begin(), v.end());
}
std::span<const std::uint8_t> Span(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Readable telnet: "IAC", "WILL" ... as escapes in the literals below.
#define IAC "\xFF"
#define DONT "\xFE"
#define DO "\xFD"
#define WONT "\xFC"
#define WILL "\xFB"
#define SB "\xFA"
#define SE "\xF0"
#define NOP "\xF1"
#define GA "\xF9"
#define AYT "\xF6"
#define BINARY "\x00"
#define ECHO "\x01"
#define SGA "\x03"
#define TTYPE "\x18"
#define NAWS "\x1F"

struct Result {
  std::string data;
  std::string replies;
};

// Feed `pieces` one after another to a filter (started first when `started`).
Result Filter(bool started, const std::vector<std::string>& pieces) {
  TelnetFilter filter;
  if (started) filter.Start();
  std::vector<std::uint8_t> data;
  std::vector<std::uint8_t> replies;
  for (const std::string& piece : pieces) filter.Receive(Span(piece), data, replies);
  return {Bytes(data), Bytes(replies)};
}

struct Case {
  const char* name;
  bool started;  // the session's offer (WILL ECHO, WILL SGA, WILL and DO BINARY) has gone out
  std::string in;
  std::string data;
  std::string replies;
};

// A string literal with its NUL bytes kept.
#define S(literal) std::string(literal, sizeof(literal) - 1)

const std::vector<Case>& Cases() {
  static const std::vector<Case> cases = {
      {"plain bytes", false, S("abc"), S("abc"), S("")},
      {"IAC IAC is one FFh", false, S("a" IAC IAC "b"),
       S("a\xFF"
         "b"),
       S("")},
      {"CR LF is CR", false, S("x\r\ny"), S("x\ry"), S("")},
      {"CR NUL is CR", false, S("x\r\0y"), S("x\ry"), S("")},
      {"CR CR LF is two CRs", false, S("\r\r\n"), S("\r\r"), S("")},
      {"CR then a key", false, S("\rA"), S("\rA"), S("")},
      {"LF and NUL alone stay", false, S("\n\0"), S("\n\0"), S("")},
      {"CR, a command, LF", false, S("\r" IAC NOP "\n"), S("\r"), S("")},
      {"FFh then LF after CR", false, S("\r" IAC IAC "\n"), S("\r\xFF\n"), S("")},
      {"commands are dropped", false, S("a" IAC NOP "b" IAC GA "c" IAC AYT "d"), S("abcd"), S("")},
      {"subnegotiation dropped", false,
       S(IAC SB TTYPE "\x00"
                      "ANSI" IAC SE "A"),
       S("A"), S("")},
      {"IAC SE inside subnegotiation data", false,
       S(IAC SB TTYPE "\x00"
                      "x" IAC IAC SE "y" IAC SE "A"),
       S("A"), S("")},
      {"window size with FFh in it", false, S(IAC SB NAWS "\x00" IAC IAC "\x00\x18" IAC SE "k"),
       S("k"), S("")},
      {"subnegotiation never closed", false, S(IAC SB NAWS "\x00\x50" IAC DO SGA "z"), S("z"),
       S(IAC WILL SGA)},
      {"DO of what we do is agreed", false, S(IAC DO BINARY IAC DO SGA IAC DO ECHO), S(""),
       S(IAC WILL BINARY IAC WILL SGA IAC WILL ECHO)},
      {"DO answering our offer is not answered", true, S(IAC DO ECHO IAC DO SGA), S(""), S("")},
      {"WILL of what we let the peer do is agreed", false, S(IAC WILL BINARY IAC WILL SGA), S(""),
       S(IAC DO BINARY IAC DO SGA)},
      {"client echo refused", false, S(IAC WILL ECHO), S(""), S(IAC DONT ECHO)},
      {"unknown options refused", false, S(IAC DO TTYPE IAC WILL NAWS), S(""),
       S(IAC WONT TTYPE IAC DONT NAWS)},
      {"a refusal is given once", false, S(IAC DO TTYPE IAC DO TTYPE IAC WILL NAWS IAC WILL NAWS),
       S(""), S(IAC WONT TTYPE IAC DONT NAWS)},
      {"an agreement is given once", false, S(IAC DO ECHO IAC DO ECHO IAC WILL SGA IAC WILL SGA),
       S(""), S(IAC WILL ECHO IAC DO SGA)},
      {"offer refused, then asked for", true, S(IAC DONT ECHO IAC DO ECHO), S(""),
       S(IAC WILL ECHO)},
      {"agreed, then switched off", true, S(IAC DO ECHO IAC DONT ECHO), S(""), S(IAC WONT ECHO)},
      {"WONT of what is off is not answered", false, S(IAC WONT BINARY IAC DONT TTYPE), S(""),
       S("")},
      {"peer stops what it did", false, S(IAC WILL BINARY IAC WONT BINARY), S(""),
       S(IAC DO BINARY IAC DONT BINARY)},
      {"binary accepted both ways", true, S(IAC DO BINARY IAC WILL BINARY "\xE9"), S("\xE9"),
       S("")},
      {"binary refused both ways", true, S(IAC DONT BINARY IAC WONT BINARY "\xE9"), S("\xE9"),
       S("")},
      {"binary refused, the rest agreed", true,
       S(IAC DO ECHO IAC DO SGA IAC DONT BINARY IAC WONT BINARY "\r\0"), S("\r"), S("")},
      {"binary refused, then offered by the client", true, S(IAC WONT BINARY IAC WILL BINARY),
       S(""), S(IAC DO BINARY)},
      {"binary refused, then asked of us", true, S(IAC DONT BINARY IAC DO BINARY), S(""),
       S(IAC WILL BINARY)},
      {"binary agreed, then switched off", true, S(IAC WILL BINARY IAC WONT BINARY), S(""),
       S(IAC DONT BINARY)},
      {"a client's greeting", true,
       S(IAC DO ECHO IAC DO SGA IAC WILL NAWS IAC WILL TTYPE IAC SB NAWS "\x00\x50\x00\x18" IAC SE
                                                                         "hi\r\0"),
       S("hi\r"), S(IAC DONT NAWS IAC DONT TTYPE)},
      {"binary mode given up by the client: CR NUL is CR again", true,
       S(IAC WILL BINARY IAC WONT BINARY "\r\0"), S("\r"), S(IAC DONT BINARY)},
      {"binary mode on this end only: CR NUL is still CR", true, S(IAC DO BINARY "\r\0"), S("\r"),
       S("")},
  };
  return cases;
}

TEST(TelnetInput, EveryCaseWholeSplitAndByteByByte) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    Result whole = Filter(c.started, {c.in});
    EXPECT_EQ(whole.data, c.data);
    EXPECT_EQ(whole.replies, c.replies);
    for (std::size_t split = 1; split < c.in.size(); ++split) {
      SCOPED_TRACE("split at " + std::to_string(split));
      Result parts = Filter(c.started, {c.in.substr(0, split), c.in.substr(split)});
      EXPECT_EQ(parts.data, c.data);
      EXPECT_EQ(parts.replies, c.replies);
    }
    std::vector<std::string> single;
    for (char b : c.in) single.emplace_back(1, b);
    Result bytes = Filter(c.started, single);
    EXPECT_EQ(bytes.data, c.data);
    EXPECT_EQ(bytes.replies, c.replies);
  }
}

// The client's binary transmission has no CR NUL or CR LF pair: CR, NUL 48h is CR then the Up
// key of a DOS terminal, and a LF after a CR is a key too.
TEST(TelnetInput, InBinaryModeANulOrLfAfterACrIsAKeyNotDropped) {
  for (const std::string& after : {S("\0H"), S("\n")}) {
    const Result r = Filter(true, {S(IAC WILL BINARY "\r"), after});
    EXPECT_EQ(r.data, "\r" + after);
    EXPECT_EQ(Filter(true, {S(IAC WILL BINARY "\r") + after}).data, "\r" + after);
  }
}

// Outside binary mode the pair covers only the byte right after the CR: a NUL the client sends
// after a pause is a key (here NUL 48h, Up), not Enter's partner.
TEST(TelnetInput, ANulLongAfterALoneCrIsAKeyNotDropped) {
  TelnetFilter filter;
  std::vector<std::uint8_t> data;
  std::vector<std::uint8_t> replies;
  filter.Receive(Span(S("a\r")), data, replies);
  filter.Pause();
  filter.Receive(Span(S("\0H")), data, replies);
  EXPECT_EQ(Bytes(data), S("a\r\0H"));
  filter.Receive(Span(S("\r")), data, replies);
  filter.Receive(Span(S("\n")), data, replies);  // no pause: Enter's partner
  EXPECT_EQ(Bytes(data), S("a\r\0H\r"));
}

// At the end, with the line going back to whoever had it: the binary mode this session
// switched on (an answer to the offer, or the peer's own request) is switched off again,
// once; a peer that had it on already never answered the offer, and keeps it.
TEST(TelnetStop, TheBinaryModeTheSessionSwitchedOnIsSwitchedOff) {
  const struct {
    const char* name;
    std::string in;  // after the offer
    std::string stop;
  } cases[] = {
      {"agreed both ways", S(IAC DO BINARY IAC WILL BINARY), S(IAC WONT BINARY IAC DONT BINARY)},
      {"this end only", S(IAC DO BINARY IAC WONT BINARY), S(IAC WONT BINARY)},
      {"the peer only", S(IAC DONT BINARY IAC WILL BINARY), S(IAC DONT BINARY)},
      {"refused both ways", S(IAC DONT BINARY IAC WONT BINARY), S("")},
      {"no answer: on before", S(IAC DO ECHO IAC DO SGA), S("")},
      {"agreed, then switched off", S(IAC DO BINARY IAC DONT BINARY), S("")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TelnetFilter filter;
    filter.Start();
    std::vector<std::uint8_t> data;
    std::vector<std::uint8_t> replies;
    filter.Receive(Span(c.in), data, replies);
    EXPECT_EQ(Bytes(filter.Stop()), c.stop);
    EXPECT_EQ(Bytes(filter.Stop()), "");
  }
}

TEST(TelnetStart, OffersEchoSuppressGoAheadAndBinaryOnce) {
  TelnetFilter filter;
  EXPECT_EQ(Bytes(filter.Start()), S(IAC WILL ECHO IAC WILL SGA IAC WILL BINARY IAC DO BINARY));
  EXPECT_EQ(Bytes(filter.Start()), "");
}

// A peer that repeats a request whatever we answer gets one answer, not one per repeat.
TEST(TelnetNegotiation, RepeatedRequestsNeverLoop) {
  TelnetFilter filter;
  std::vector<std::uint8_t> data;
  std::vector<std::uint8_t> replies;
  const std::string pester = S(IAC DO TTYPE IAC WILL ECHO IAC DO ECHO);
  for (int i = 0; i < 100; ++i) filter.Receive(Span(pester), data, replies);
  EXPECT_EQ(Bytes(replies), S(IAC WONT TTYPE IAC DONT ECHO IAC WILL ECHO));
  EXPECT_TRUE(data.empty());
}

// Two ends running this filter (a door talking to a door) settle after one exchange.
TEST(TelnetNegotiation, TwoServersSettle) {
  TelnetFilter a;
  TelnetFilter b;
  std::vector<std::uint8_t> to_b = a.Start();
  std::vector<std::uint8_t> to_a = b.Start();
  int rounds = 0;
  while ((!to_a.empty() || !to_b.empty()) && rounds < 10) {
    std::vector<std::uint8_t> data;
    std::vector<std::uint8_t> from_a;
    std::vector<std::uint8_t> from_b;
    a.Receive(to_a, data, from_a);
    b.Receive(to_b, data, from_b);
    EXPECT_TRUE(data.empty());
    to_b = from_a;
    to_a = from_b;
    ++rounds;
  }
  EXPECT_LT(rounds, 10);
}

TEST(TelnetOutput, FFhIsDoubled) {
  struct Row {
    std::string in;
    std::string out;
  } rows[] = {
      {S(""), S("")},
      {S("plain\r\n\0"), S("plain\r\n\0")},
      {S("\xFF"), S(IAC IAC)},
      {S("a\xFF"
         "b\xFF\xFF"),
       S("a" IAC IAC "b" IAC IAC IAC IAC)},
  };
  for (const Row& row : rows) {
    std::vector<std::uint8_t> out = {'>'};
    TelnetFilter::Escape(Span(row.in), out);
    EXPECT_EQ(Bytes(out), ">" + row.out) << row.in;
  }
}

}  // namespace
