// The start-up question to the caller's terminal (DOOR_CHARSET=auto), on a scripted line and
// clock: what is asked and erased byte for byte, which answers make which charset, that the
// wait is bounded, sleeps on the clock and is paid once, that keys typed meanwhile reach key
// input in order and the answer never does, however it arrives; the callers who are not asked;
// and the answer inside telnet negotiation on a real telnet link.
#include "runtime/charset_probe.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "platform/link/descriptor_link.h"
#include "platform/text_screen.h"
#include "runtime/caller_line.h"
#include "runtime/door_lifecycle.h"
#include "runtime/door_state.h"
#include "runtime/key_input.h"
#include "runtime/records.h"
#include "runtime/screen_output.h"
#include "tests/support/scripted_platform.h"

namespace {

using door::CallerCharset;
using door::DoorState;
using door::KeyReason;
using namespace std::string_literals;

constexpr auto kUtf8 = CallerCharset::Utf8;
constexpr auto kCp437 = CallerCharset::Cp437;

// What the caller's terminal sends, and when: `bytes` arrive at tick `at_tick` of the wait,
// the first tick after the question being 1 (what is on the line before it answers some other
// question).
struct Arrival {
  std::uint64_t at_tick;
  std::string bytes;
};

// Each byte of `bytes` a tick after the last, from tick `from` on.
std::vector<Arrival> ByteByByte(const std::string& bytes, std::uint64_t from = 1) {
  std::vector<Arrival> arrivals;
  for (const char c : bytes) arrivals.push_back({from++, std::string(1, c)});
  return arrivals;
}

void SleepOnClock(std::uint16_t ms) {
  platform::Current().clock->SleepMs(ms);
}

// A remote call on `p` as start-up leaves it when the question is asked: the tick running on
// the scripted clock, the short waits sleeping on it, 100 minutes left.
void StartAskedCall(scripted::Platform& p, door::GraphicsMode mode = door::GraphicsMode::Ansi,
                    std::uint16_t baud = 38400) {
  p.clock.SetTickVector(&door::DoorTimerTick);
  DoorState.SavedTimerVector = &platform::BiosTickHandler;
  DoorState.DelayProc = &SleepOnClock;
  p.StartRemoteCall(mode, baud);
  DoorState.ExitInfo.Set(door::ExitInfoRecord::MinutesLeft, 100);
  DoorState.LastMinutesLeft = 100;
}

// The terminal's bytes arrive on `p`'s line as `arrivals` say, the ticks counted from now;
// what has not come yet.
std::shared_ptr<std::deque<Arrival>> Answer(scripted::Platform& p, std::vector<Arrival> arrivals) {
  auto pending = std::make_shared<std::deque<Arrival>>(arrivals.begin(), arrivals.end());
  const std::uint64_t start = p.clock.ticks;
  p.clock.on_tick = [&p, pending, start](std::uint64_t now) {
    while (!pending->empty() && pending->front().at_tick <= now - start) {
      p.link->Type(pending->front().bytes);
      pending->pop_front();
    }
  };
  return pending;
}

// Keys as a door program reads them after the question, up to and with the first 'q'; no more
// than `most`.
std::vector<int> KeysUpToQ(std::size_t most) {
  std::vector<int> keys;
  while ((keys.empty() || keys.back() != 'q') && keys.size() < most) {
    KeyReason reason = KeyReason::None;
    keys.push_back(door::DoorReadKey(reason));
    EXPECT_EQ(reason, KeyReason::None) << "read " << keys.size();
  }
  return keys;
}

// The question goes to the caller's link alone: the cell on row 2 (the local cursor is at the
// top left), the character, the question; then both cells blank and the cursor back.
TEST(CharsetProbe, AsksOnRowTwoAndErasesWhatItWrote) {
  scripted::Platform p;
  StartAskedCall(p);
  Answer(p, {{1, "\x1b[2;2R"}});
  const platform::TextScreen before = platform::Screen();
  EXPECT_EQ(door::AskCallerCharset(), kUtf8);
  EXPECT_EQ(p.TakeSent(),
            "\x1b[2;1H\xC3\xA9\x1b[6n"
            "\x1b[2;1H  \x1b[1;1H");
  EXPECT_EQ(platform::Screen().Memory(), before.Memory());
  EXPECT_EQ(platform::Screen().Version(), before.Version()) << "the local screen was touched";
  EXPECT_EQ(platform::Screen().CursorX(), 1);
  EXPECT_EQ(platform::Screen().CursorY(), 1);
}

// Where the local cursor stands: its own cell when it is on row 2 or below with two columns of
// room, else column 1 (or row 2); the cursor goes back to where it was.
TEST(CharsetProbe, AsksWhereTheCursorIsWhenThereIsRoom) {
  const struct {
    int x, y;
    const char* asked_at;
    const char* answer;
  } cases[] = {
      {40, 12, "\x1b[12;40H", "\x1b[12;41R"},
      {79, 12, "\x1b[12;1H", "\x1b[12;2R"},
      {80, 23, "\x1b[23;1H", "\x1b[23;2R"},
      {30, 1, "\x1b[2;30H", "\x1b[2;31R"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.asked_at + 2);
    scripted::Platform p;
    StartAskedCall(p);
    platform::Screen().GotoXY(c.x, c.y);
    p.clock.on_tick = [&](std::uint64_t) { p.link->Type(c.answer); };
    EXPECT_EQ(door::AskCallerCharset(), kUtf8);
    const std::string back = "\x1b[" + std::to_string(c.y) + ";" + std::to_string(c.x) + "H";
    EXPECT_EQ(p.TakeSent(), std::string(c.asked_at) + "\xC3\xA9\x1b[6n" + c.asked_at + "  " + back);
  }
}

// One column moved is UTF-8; two, any other answer, or none at all is code page 437. Keys
// typed around the answer reach the door in order, the answer never does; each arrival is
// a tick apart, so a report split after every byte waits for its rest.
TEST(CharsetProbe, TheAnswerDecidesAndKeysAroundItAreKept) {
  const std::string utf8 = "\x1b[2;2R";
  const struct {
    const char* name;
    std::vector<Arrival> arrivals;
    CallerCharset charset;
    std::vector<int> keys;  // read afterwards, up to the 'q' that ends each case
  } cases[] = {
      {"a UTF-8 terminal", {{1, utf8 + "q"}}, kUtf8, {'q'}},
      {"an 8-bit terminal", {{1, "\x1b[2;3Rq"}}, kCp437, {'q'}},
      {"the answer a tick later", {{1, utf8}, {2, "q"}}, kUtf8, {'q'}},
      {"split after every byte", ByteByByte(utf8 + "q"), kUtf8, {'q'}},
      {"keys before it", {{1, "ab"}, {3, utf8}, {4, "q"}}, kUtf8, {'a', 'b', 'q'}},
      {"keys before and after it in one piece", {{1, "a" + utf8 + "bq"}}, kUtf8, {'a', 'b', 'q'}},
      {"keys around it, byte by byte", ByteByByte("a" + utf8 + "bq"), kUtf8, {'a', 'b', 'q'}},
      {"a cursor key just before it", {{1, "\x1b[A" + utf8 + "q"}}, kUtf8, {0, 0x48, 'q'}},
      {"ESC typed just before it", {{1, "\x1b" + utf8}, {30, "q"}}, kUtf8, {0x1B, 'q'}},
      {"Shift-F3 before it stays keys",
       {{1, "\x1b[1;2R" + utf8 + "q"}},
       kUtf8,
       {1, ';', '2', 'R', 'q'}},
      {"an answer from another row", {{1, "\x1b[5;2Rq"}}, kCp437, {'q'}},
      {"an earlier question's late answer is not taken for this one",
       {{1, "\x1b[24;1R"}, {3, utf8 + "q"}},
       kUtf8,
       {'q'}},
      {"no answer", {{30, "q"}}, kCp437, {'q'}},
      {"the answer after the wait", {{25, utf8}, {26, "q"}}, kCp437, {'q'}},
      // An answer begun is waited for to its end, up to a second more.
      {"the answer begun in the wait, ended after it",
       {{15, "\x1b[2;"}, {25, "2R"}, {26, "q"}},
       kUtf8,
       {'q'}},
      {"an answer begun and never ended is keys after all",
       {{15, "\x1b[2;"}, {60, "q"}},
       kCp437,
       {1, ';', 'q'}},
      {"ESC typed in the wait does not make it longer",
       {{3, "\x1b"}, {20, "q"}},
       kCp437,
       {0x1B, 'q'}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    scripted::Platform p;
    StartAskedCall(p);
    const auto pending = Answer(p, c.arrivals);
    EXPECT_EQ(door::AskCallerCharset(), c.charset);
    EXPECT_EQ(KeysUpToQ(c.keys.size() + 5), c.keys);
    EXPECT_TRUE(pending->empty());
    EXPECT_TRUE(DoorState.RemoteAhead.empty() && DoorState.RemoteUnsure.empty());
  }
}

// A report that was on the line before the question answers some earlier one: not this one.
TEST(CharsetProbe, AReportAlreadyOnTheLineIsNoAnswer) {
  scripted::Platform p;
  StartAskedCall(p);
  p.link->Type("\x1b[2;2R");
  EXPECT_EQ(door::AskCallerCharset(), kCp437);
}

// A terminal that never answers costs the wait once, in sleeps on the clock that wake at each
// tick (the tick runs on: the caller's time is counted), never a spin; slower lines wait for
// the question and the answer to cross the line as well.
TEST(CharsetProbe, NoAnswerCostsTheBoundedWaitInTheKernel) {
  const struct {
    std::uint16_t baud;
    std::uint32_t wait_ms;
  } cases[] = {{38400, 1005}, {2400, 1083}, {300, 1666}, {0, 1000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.baud) + " bit/s");
    scripted::Platform p;
    StartAskedCall(p, door::GraphicsMode::Ansi, c.baud);
    EXPECT_EQ(door::CharsetAnswerWaitMs(), c.wait_ms);
    if (c.baud == 0) continue;  // a local call is never asked
    EXPECT_EQ(door::AskCallerCharset(), kCp437);
    EXPECT_EQ(p.clock.elapsed_ms, c.wait_ms);
    EXPECT_TRUE(p.clock.sleeps.empty()) << "a sleep that does not wake for the answer";
    const std::uint64_t ticks = c.wait_ms * 1193182ull / 65536 / 1000;
    EXPECT_GE(p.clock.ticks, ticks);
    EXPECT_LE(p.clock.waits, ticks + 2) << "woke more often than the ticks";
  }
}

// The sysop's keys typed during the wait are kept for the first key wait; Alt-H or Alt-L ends
// the wait at once (the key wait hangs up).
TEST(CharsetProbe, TheSysopsKeysAreKeptAndAHangUpEndsTheWait) {
  scripted::Platform p;
  StartAskedCall(p);
  p.console.Press('x');
  p.console.PressExtended(0x3F);  // F5
  p.clock.on_tick = [&](std::uint64_t tick) {
    if (tick == 3) p.console.PressExtended(0x23);  // Alt-H
  };
  EXPECT_EQ(door::AskCallerCharset(), kCp437);
  EXPECT_LT(p.clock.elapsed_ms, 250u);
  EXPECT_EQ(DoorState.TypeAhead, "x\0\x3F\0\x23"s);
  EXPECT_TRUE(DoorState.LinkActive) << "the hang-up is the key wait's";
}

// A carrier that goes ends the wait too (the key wait then finds it gone).
TEST(CharsetProbe, ALostCarrierEndsTheWait) {
  scripted::Platform p;
  p.StartRemoteCall(door::GraphicsMode::Ansi);
  p.clock.on_tick = [&](std::uint64_t tick) {
    if (tick == 2) p.link->carrier = false;
  };
  EXPECT_EQ(door::AskCallerCharset(), kCp437);
  EXPECT_LT(p.clock.elapsed_ms, 250u);
}

// Plain and AVATAR callers and a local call are not asked: nothing sent, no wait.
TEST(CharsetProbe, PlainAvatarAndLocalCallersAreNotAsked) {
  for (const auto mode : {door::GraphicsMode::Plain, door::GraphicsMode::Avatar}) {
    scripted::Platform p;
    p.StartRemoteCall(mode);
    EXPECT_EQ(door::AskCallerCharset(), kCp437);
    EXPECT_EQ(p.TakeSent(), "");
    EXPECT_EQ(p.clock.elapsed_ms, 0u);
  }
  scripted::Platform local;
  local.StartLocalCall();
  DoorState.Ansi = true;
  EXPECT_EQ(door::AskCallerCharset(), kCp437);
  EXPECT_EQ(local.link->sent, "");
  EXPECT_EQ(local.clock.elapsed_ms, 0u);
}

// A telnet caller's answer with negotiation in the middle of it and around it, on a real
// telnet link: the telnet is taken out first, the answer found, the negotiation answered.
TEST(CharsetProbe, TheAnswerInsideTelnetNegotiation) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
  scripted::Platform p;
  StartAskedCall(p);
  DoorState.Link = platform::MakeSocketLink(sv[0], /*telnet=*/true);
  ASSERT_TRUE(DoorState.Link->Init());
  const std::string answer =
      "\xFF\xFD\x01"                            // IAC DO ECHO: the answer to the offer
      "\x1b[\xFF\xFB\x1F"                       // ESC [, IAC WILL NAWS
      "2;\xFF\xFA\x1F\x00\x50\x00\x19\xFF\xF0"  // 2 ;, IAC SB NAWS 80 25 IAC SE
      "2R"
      "q"s;
  p.clock.on_tick = [&](std::uint64_t tick) {
    if (tick == 1) {
      ASSERT_EQ(write(sv[1], answer.data(), answer.size()), ssize_t(answer.size()));
    }
  };
  EXPECT_EQ(door::AskCallerCharset(), kUtf8);
  EXPECT_EQ(KeysUpToQ(1), std::vector<int>{'q'});
  DoorState.Link->Deinit();
  std::string wire(256, '\0');
  const ssize_t n = read(sv[1], wire.data(), wire.size());
  ASSERT_GT(n, 0);
  wire.resize(static_cast<std::size_t>(n));
  EXPECT_NE(wire.find("\x1b[2;1H\xC3\xA9\x1b[6n"), std::string::npos);
  EXPECT_NE(wire.find("\xFF\xFE\x1F"), std::string::npos) << "NAWS refused";
  DoorState.Link.reset();
  close(sv[0]);
  close(sv[1]);
}

}  // namespace
