// DoorReadKey against a scripted keyboard, line and clock. The real timer tick runs on the
// scripted clock, so the inactivity count and the minutes left move as in a real run: one
// Wait() is one tick, and on_tick makes things happen at given moments.
#include "runtime/key_input.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <deque>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/services.h"
#include "platform/text_screen.h"
#include "runtime/door_lifecycle.h"
#include "runtime/door_state.h"
#include "runtime/halt.h"
#include "runtime/records.h"
#include "runtime/screen_output.h"
#include "runtime/status_line.h"
#include "tests/support/scripted_platform.h"

namespace {

using door::DoorState;
using door::ExitInfoRecord;
using door::KeyReason;
using door::RaConfigRecord;
using namespace std::string_literals;

constexpr std::uint8_t kAltH = 0x23, kAltL = 0x26, kAltN = 0x31, kAltQ = 0x10;
constexpr std::uint8_t kCtrlPgUp = 0x84, kCtrlPgDn = 0x76;
constexpr std::uint8_t kF1 = 0x3B, kF5 = 0x3F, kF9 = 0x43, kF10 = 0x44;

// The delay key input is given in a real run: a sleep on the clock.
void SleepOnClock(std::uint16_t ms) {
  platform::Current().clock->SleepMs(ms);
}

std::string Row(int y) {
  std::string row;
  for (int x = 1; x <= platform::kScreenColumns; ++x) row += char(platform::Screen().Char(x, y));
  return row;
}

std::string ScreenText() {
  std::string text;
  for (int y = 1; y <= platform::kScreenRows; ++y) text += Row(y) + "\n";
  return text;
}

bool OnScreen(const std::string& text) {
  return ScreenText().find(text) != std::string::npos;
}

std::uint16_t MinutesLeft() {
  return DoorState.ExitInfo.Get(ExitInfoRecord::MinutesLeft);
}

// Minutes left as key input has already seen them, so that a test starts without a change.
void SetMinutesLeft(std::uint16_t minutes) {
  DoorState.ExitInfo.Set(ExitInfoRecord::MinutesLeft, minutes);
  DoorState.LastMinutesLeft = minutes;
}

bool HungUp(const scripted::Platform& p) {
  for (bool high : p.link->dtr)
    if (!high) return true;
  return false;
}

class KeyInput : public ::testing::Test {
 protected:
  KeyInput() {
    p.clock.SetTickVector(&door::DoorTimerTick);
    DoorState.SavedTimerVector = &platform::BiosTickHandler;
    DoorState.DelayProc = &SleepOnClock;
  }

  // A remote ANSI call at `baud` with 100 minutes left and an inactivity setting of 300.
  void StartCall(std::uint16_t baud = 38400, std::uint8_t status_page = 9) {
    p.StartRemoteCall(door::GraphicsMode::Ansi, baud, status_page);
    DoorState.ExitInfo.Set(door::UserRecord::Security, 100);
    SetMinutesLeft(100);
  }

  void Queue(const std::string& local, const std::string& remote) {
    for (char c : local) p.console.Press(static_cast<std::uint8_t>(c));
    p.link->Type(remote);
  }

  std::uint8_t Read() { return door::DoorReadKey(reason); }

  scripted::Platform p;
  KeyReason reason = KeyReason::None;
};

// --- keys and bytes into one stream ------------------------------------------------------

struct StreamCase {
  const char* name;
  std::string local;       // console keys as the BIOS gives them (0, scan for an extended key)
  std::string remote;      // bytes on the line, all there at once
  std::vector<int> reads;  // what successive calls return, each with no reason
};

const StreamCase kStreamCases[] = {
    {"LocalKey", "a", "", {'a'}},
    {"LocalUp", "\0\x48"s, "", {0, 0x48}},
    {"LocalExtendedKeyNotTheSysops", "\0\x74"s, "", {0, 0x74}},
    {"LocalKeysComeBeforeRemoteBytes", "a", "b", {'a', 'b'}},
    {"RemoteByte", "", "q", {'q'}},
    {"RemoteEscBracketA", "", "\x1b[A", {0, 0x48}},
    {"RemoteEscBracketK", "", "\x1b[K", {0, 0x4F}},
    {"RemoteEscBracketUnknownIsOne", "", "\x1b[Z", {1}},
    {"RemoteEscAndByte", "", "\x1bx", {0x1B, 'x'}},
    {"RemoteEscAlone", "", "\x1b", {0x1B}},
    {"RemoteEscBracketAlone", "", "\x1b[", {0x1B, '['}},
    {"RemoteDelIsDelete", "", "\x7f", {0, 0x53}},
    {"RemoteNulAloneIsInsert", "", "\0"s, {0, 0x52}},
    {"RemoteNulAndByte", "", "\0\x3b"s, {0, 0x3B}},
    {"RemoteNulThenAPositionReportThenAByte", "", "\0\x1b[2;2Rq"s, {0, 'q'}},
};

void PrintTo(const StreamCase& c, std::ostream* os) {
  *os << c.name;
}

class KeyStream : public KeyInput, public ::testing::WithParamInterface<StreamCase> {};

TEST_P(KeyStream, ReadsAsExpected) {
  StartCall();
  Queue(GetParam().local, GetParam().remote);
  std::vector<int> got;
  for (std::size_t i = 0; i < GetParam().reads.size(); ++i) {
    got.push_back(Read());
    EXPECT_EQ(reason, KeyReason::None) << "read " << i;
  }
  EXPECT_EQ(got, GetParam().reads);
  EXPECT_EQ(DoorState.PendingKey, 0) << "nothing more is owed to the door";
  EXPECT_TRUE(p.console.keys.empty());
  EXPECT_TRUE(p.link->incoming.empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, KeyStream, ::testing::ValuesIn(kStreamCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(KeyInput, PendingKeyReturnsAtOnceAndTouchesNothingElse) {
  StartCall();
  p.link->carrier = false;  // not looked at
  DoorState.PendingKey = 0x48;
  DoorState.InactivitySeconds = 7;
  reason = KeyReason::TimeUp;
  EXPECT_EQ(Read(), 0x48);
  EXPECT_EQ(reason, KeyReason::TimeUp);
  EXPECT_EQ(DoorState.PendingKey, 0);
  EXPECT_EQ(DoorState.InactivitySeconds, 7);
  EXPECT_TRUE(DoorState.LinkActive);
  EXPECT_EQ(p.clock.ticks, 0u);
}

// --- the short waits for the rest of a sequence ----------------------------------------

struct ShortWaitCase {
  std::uint16_t baud;
  std::uint32_t ms;
};

void PrintTo(const ShortWaitCase& c, std::ostream* os) {
  *os << c.baud << " bit/s";
}

class ShortWaits : public KeyInput, public ::testing::WithParamInterface<ShortWaitCase> {};

// After ESC the waits go on in 1 ms sleeps until they add up to a network gap of 10 ms.
TEST_P(ShortWaits, FiveWaitsOfOneCharacterTimeThenANetworkGap) {
  StartCall(GetParam().baud);
  Queue("", "\x1b");
  EXPECT_EQ(Read(), 0x1B);
  std::vector<std::uint32_t> expected(5, GetParam().ms);
  for (std::uint32_t waited = 5 * GetParam().ms; waited < 10; ++waited) expected.push_back(1);
  EXPECT_EQ(p.clock.sleeps, expected);
}

// 2400 / speed ms, a half rounded up; speed 0 (no line in use) must not divide by zero.
INSTANTIATE_TEST_SUITE_P(Speeds, ShortWaits,
                         ::testing::Values(ShortWaitCase{300, 8}, ShortWaitCase{1200, 2},
                                           ShortWaitCase{2400, 1}, ShortWaitCase{4800, 1},
                                           ShortWaitCase{7200, 0}, ShortWaitCase{9600, 0},
                                           ShortWaitCase{0, 0}),
                         [](const auto& info) { return std::to_string(info.param.baud); });

// Bytes that come during the waits (slow lines) are still put together into one key.
int g_delays = 0;
std::function<void(int)> g_on_delay;
void DelayAndDeliver(std::uint16_t ms) {
  if (g_on_delay) g_on_delay(++g_delays);
  SleepOnClock(ms);
}

TEST_F(KeyInput, SequenceBytesArrivingDuringTheShortWaits) {
  StartCall(1200);
  DoorState.DelayProc = &DelayAndDeliver;
  g_delays = 0;
  g_on_delay = [&](int n) {
    if (n == 2) p.link->Type("[");  // during the second wait for the byte after ESC
    if (n == 3) p.link->Type("A");  // during the first wait for the third byte
    if (n == 8) p.link->Type(";");  // during the fifth and last wait after NUL
  };
  Queue("", "\x1b");
  EXPECT_EQ(Read(), 0);
  EXPECT_EQ(Read(), 0x48);
  EXPECT_EQ(p.clock.sleeps, std::vector<std::uint32_t>(3, 2));

  p.clock.sleeps.clear();
  Queue("", "\0"s);
  EXPECT_EQ(Read(), 0);
  EXPECT_EQ(Read(), ';');
  EXPECT_EQ(p.clock.sleeps.size(), 5u);
  g_on_delay = nullptr;
}

// --- escape sequences however they arrive ----------------------------------------------

// The packets a key's bytes come in after the first, each `gap_ms` after the last: a packet
// lands while the decoder sleeps (a 0 ms sleep included, as a relay's next packet lands
// just after a look found the line empty).
struct Arrivals {
  std::deque<std::string> later;
  std::uint32_t gap_ms = 0;
  std::uint32_t since_last_ms = 0;
} g_arrivals;

void DeliverNextPacket() {
  if (g_arrivals.later.empty()) return;
  static_cast<scripted::Link*>(DoorState.Link.get())->Type(g_arrivals.later.front());
  g_arrivals.later.pop_front();
  g_arrivals.since_last_ms = 0;
}

void DelayWhilePacketsArrive(std::uint16_t ms) {
  SleepOnClock(ms);
  g_arrivals.since_last_ms += ms;
  if (g_arrivals.since_last_ms >= g_arrivals.gap_ms) DeliverNextPacket();
}

// The ways `bytes` can come over the line: whole, in two packets split after each byte, and
// one byte a packet.
std::vector<std::vector<std::string>> Splits(const std::string& bytes) {
  std::vector<std::vector<std::string>> splits = {{bytes}};
  for (std::size_t at = 1; at < bytes.size(); ++at)
    splits.push_back({bytes.substr(0, at), bytes.substr(at)});
  if (bytes.size() > 2) {
    std::vector<std::string> each;
    for (const char c : bytes) each.emplace_back(1, c);
    splits.push_back(each);
  }
  return splits;
}

std::string Describe(const std::vector<std::string>& packets) {
  std::string text;
  for (const std::string& packet : packets) {
    if (!text.empty()) text += " | ";
    for (const char c : packet) {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%02X", static_cast<unsigned char>(c));
      text += text.empty() || text.back() == ' ' ? hex : std::string(" ") + hex;
    }
  }
  return text;
}

struct EscapeCase {
  const char* name;
  std::string bytes;
  std::vector<int> reads;
  door::CallerCharset charset = door::CallerCharset::Cp437;
};

constexpr door::CallerCharset kUtf8 = door::CallerCharset::Utf8;

const EscapeCase kEscapeCases[] = {
    {"EscBracketA", "\x1b[A", {0, 0x48}},
    {"EscBracketB", "\x1b[B", {0, 0x50}},
    {"EscBracketC", "\x1b[C", {0, 0x4D}},
    {"EscBracketD", "\x1b[D", {0, 0x4B}},
    {"EscOA", "\x1bOA", {0, 0x48}},
    {"EscOB", "\x1bOB", {0, 0x50}},
    {"EscOC", "\x1bOC", {0, 0x4D}},
    {"EscOD", "\x1bOD", {0, 0x4B}},
    {"EscOHIsHome", "\x1bOH", {0, 0x47}},
    {"EscOFIsEnd", "\x1bOF", {0, 0x4F}},
    // Any other byte after ESC O: ESC, "O", then the byte, as for ESC and anything but "[".
    {"EscOPIsF1OfAVtTerminal", "\x1bOP", {0x1B, 'O', 'P'}},
    {"EscOMIsKeypadEnter", "\x1bOM", {0x1B, 'O', 'M'}},
    {"EscOThenACursorKey", "\x1bO\x1b[A", {0x1B, 'O', 0, 0x48}},
    {"EscOAlone", "\x1bO", {0x1B, 'O'}},
    {"EscAlone", "\x1b", {0x1B}},
    {"EscAndByte", "\x1bx", {0x1B, 'x'}},
    // Characters typed in UTF-8: their code page 437 byte, or nothing.
    {"Cp437HighByte", "\x82", {0x82}},
    {"Utf8EAcute", "\xC3\xA9", {0x82}, kUtf8},
    {"Utf8FullBlock", "\xE2\x96\x88", {0xDB}, kUtf8},
    {"Utf8NoBreakSpace", "\xC2\xA0", {0xFF}, kUtf8},
    {"Utf8Ascii", "a", {'a'}, kUtf8},
    {"Utf8EuroDropped",
     "\xE2\x82\xAC"
     "a",
     {'a'},
     kUtf8},
    {"Utf8ControlRangeGlyphDropped",
     "\xE2\x98\xBA"
     "b",
     {'b'},
     kUtf8},
    {"Utf8FourBytesDropped",
     "\xF0\x9F\x98\x80"
     "c",
     {'c'},
     kUtf8},
    {"Utf8StrayContinuationDropped",
     "\x80"
     "d",
     {'d'},
     kUtf8},
    {"Utf8CutShortDroppedWithItsBreaker",
     "\xC3"
     "ef",
     {'f'},
     kUtf8},
    // An overlong form (E9h in three bytes, or four) is no character, whatever it would decode
    // to.
    {"Utf8OverlongDropped",
     "\xE0\x83\xA9"
     "h",
     {'h'},
     kUtf8},
    {"Utf8OverlongFourBytesDropped",
     "\xF0\x80\x83\xA9"
     "i",
     {'i'},
     kUtf8},
    {"Utf8EscAndEAcute", "\x1b\xC3\xA9", {0x1B, 0x82}, kUtf8},
    {"Utf8EscAndEuro",
     "\x1b\xE2\x82\xAC"
     "g",
     {0x1B, 'g'},
     kUtf8},
    {"Utf8EscBracketA", "\x1b[A", {0, 0x48}, kUtf8},
    // Cursor position reports (ESC [ row ; column R, row 2 or more) are answers, never keys,
    // whether asked for or not; F3 with modifiers (row 1) and other sequences stay keys.
    {"ReportDropped", "\x1b[5;12Rq", {'q'}},
    {"ReportWithKeysAround", "a\x1b[12;80Rb", {'a', 'b'}},
    {"ReportOfFourDigitsDropped", "\x1b[9999;9999Rq", {'q'}},
    {"TwoReportsDropped", "\x1b[2;2R\x1b[2;3Rq", {'q'}},
    {"ReportThenACursorKey", "\x1b[2;2R\x1b[A", {0, 0x48}},
    {"EscThenAReport", "\x1b\x1b[2;2Rq", {0x1B, 'q'}},
    {"EscBracketThenAReport", "\x1b[\x1b[2;2R", {0x1B, '['}},
    {"ShiftF3IsKeys", "\x1b[1;2R", {1, ';', '2', 'R'}},
    {"CtrlUpIsKeys", "\x1b[1;5A", {1, ';', '5', 'A'}},
    {"RowOfFiveDigitsIsKeys", "\x1b[12345;1R", {1, '2', '3', '4', '5', ';', '1', 'R'}},
    {"ReportCutShortIsKeys", "\x1b[2;1x", {1, ';', '1', 'x'}},
    {"ReportWithoutAColumnIsKeys", "\x1b[2;R", {1, ';', 'R'}},
    {"Utf8EscThenAReport", "\x1b\x1b[2;2Rq", {0x1B, 'q'}, kUtf8},
    {"Utf8CharacterAroundAReport", "\xC3\x1b[2;2R\xA9", {0x82}, kUtf8},
};

void PrintTo(const EscapeCase& c, std::ostream* os) {
  *os << c.name;
}

class EscapeSequences : public ::testing::TestWithParam<EscapeCase> {};

// Whole, split after every byte and one byte a packet, with gaps of 0-5 ms between the
// packets, at a slow and a fast line: the same keys every time.
TEST_P(EscapeSequences, DecodeAsOneKeyHoweverTheBytesArrive) {
  for (const std::uint16_t baud : {2400, 38400}) {
    for (const std::vector<std::string>& packets : Splits(GetParam().bytes)) {
      for (std::uint32_t gap = 0; gap <= (packets.size() > 1 ? 5u : 0u); ++gap) {
        SCOPED_TRACE(std::to_string(baud) + " bit/s, " + Describe(packets) + ", gap " +
                     std::to_string(gap) + " ms");
        scripted::Platform fresh;
        fresh.StartRemoteCall(door::GraphicsMode::Ansi, baud);
        DoorState.DelayProc = &DelayWhilePacketsArrive;
        DoorState.Charset = GetParam().charset;
        // A key wait lasts a tick at least, longer than any gap: the next packet is there.
        fresh.clock.on_tick = [](std::uint64_t) { DeliverNextPacket(); };
        SetMinutesLeft(100);
        g_arrivals = {};
        g_arrivals.later.assign(packets.begin() + 1, packets.end());
        g_arrivals.gap_ms = gap;
        fresh.link->Type(packets.front());
        KeyReason reason = KeyReason::None;
        std::vector<int> got;
        for (std::size_t i = 0; i < GetParam().reads.size(); ++i) {
          got.push_back(door::DoorReadKey(reason));
          EXPECT_EQ(reason, KeyReason::None);
        }
        EXPECT_EQ(got, GetParam().reads);
        EXPECT_EQ(DoorState.PendingKey, 0);
        EXPECT_TRUE(DoorState.RemoteAhead.empty()) << "a byte is still owed to the door";
        EXPECT_TRUE(DoorState.RemoteUnsure.empty());
        EXPECT_TRUE(fresh.link->incoming.empty());
        EXPECT_TRUE(g_arrivals.later.empty());
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Keys, EscapeSequences, ::testing::ValuesIn(kEscapeCases),
                         [](const auto& info) { return std::string(info.param.name); });

// --- the sysop's keys that the door never sees -----------------------------------------

struct SysopCase {
  const char* name;
  std::uint8_t scan;
  std::uint16_t minutes_before, minutes_after;
  std::uint8_t seconds_to_minute_before, seconds_to_minute_after;
  bool next_on_before, next_on_after;
  std::uint8_t page_after;  // the call starts on page 5
  const char* status_text;  // shown on rows 24-25 afterwards ("" = not checked)
};

const SysopCase kSysopCases[] = {
    {"F1", kF1, 10, 10, 60, 60, false, false, 0, "Time: 10 mins"},
    {"F5ShowsPage4", kF5, 10, 10, 60, 60, false, false, 4, "Msgs posted"},
    {"F9Help", kF9, 10, 10, 60, 60, false, false, 8, "[H]angup"},
    {"F10TurnsTheLineOff", kF10, 10, 10, 60, 60, false, false, 9, ""},
    {"AltNSetsNextOn", kAltN, 10, 10, 60, 60, false, true, 0, "[SN]"},
    {"AltNClearsNextOn", kAltN, 10, 10, 60, 60, true, false, 0, ""},
    {"CtrlPgUpAddsAMinute", kCtrlPgUp, 10, 11, 60, 60, false, false, 0, "Time: 11 mins"},
    {"CtrlPgUpUpTo32000", kCtrlPgUp, 31999, 32000, 60, 60, false, false, 0, ""},
    {"CtrlPgUpAt32000ChangesNothing", kCtrlPgUp, 32000, 32000, 60, 60, false, false, 5, ""},
    {"CtrlPgDnTakesAMinute", kCtrlPgDn, 10, 9, 60, 60, false, false, 0, "Time: 9 mins"},
    {"CtrlPgDnAt0ChangesNothing", kCtrlPgDn, 0, 0, 60, 60, false, false, 5, ""},
    {"CtrlPgDnOneSecondBeforeTheTickMinute", kCtrlPgDn, 10, 9, 1, 2, false, false, 0, ""},
};

void PrintTo(const SysopCase& c, std::ostream* os) {
  *os << c.name;
}

class SysopKeys : public KeyInput, public ::testing::WithParamInterface<SysopCase> {};

TEST_P(SysopKeys, ActAndNeverReachTheDoor) {
  const SysopCase& c = GetParam();
  StartCall(38400, 5);
  SetMinutesLeft(c.minutes_before);
  DoorState.SecondsToMinute = c.seconds_to_minute_before;
  DoorState.ExitInfo.Set(ExitInfoRecord::NextOn, c.next_on_before);
  p.console.PressExtended(c.scan);
  p.console.Press('z');

  EXPECT_EQ(Read(), 'z');
  EXPECT_EQ(reason, KeyReason::None);
  EXPECT_EQ(DoorState.PendingKey, 0);
  EXPECT_EQ(MinutesLeft(), c.minutes_after);
  EXPECT_EQ(DoorState.SecondsToMinute, c.seconds_to_minute_after);
  EXPECT_EQ(DoorState.ExitInfo.Get(ExitInfoRecord::NextOn), c.next_on_after);
  EXPECT_EQ(DoorState.StatusPage, c.page_after);
  if (*c.status_text != '\0') {
    EXPECT_NE((Row(24) + Row(25)).find(c.status_text), std::string::npos) << Row(24) << Row(25);
  }
  EXPECT_TRUE(DoorState.LinkActive);
  if (*c.status_text != '\0') {
    EXPECT_EQ(p.TakeSent().find(c.status_text), std::string::npos)
        << "the status line is never sent to the caller";
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, SysopKeys, ::testing::ValuesIn(kSysopCases),
                         [](const auto& info) { return std::string(info.param.name); });

// --- the sysop's keys that end the read -------------------------------------------------

struct EndingCase {
  const char* name;
  std::uint8_t scan;
  KeyReason reason;
  bool hangs_up;
  std::uint16_t security_after;
  std::uint8_t popup;
  const char* caller_sees;
};

const EndingCase kEndingCases[] = {
    {"AltHHangsUp", kAltH, KeyReason::HangUp, true, 100, 0, ""},
    {"AltLLocksOut", kAltL, KeyReason::LockOut, true, 0, 5, "You're locked out!"},
    {"AltQQuits", kAltQ, KeyReason::Quit, false, 100, 0, ""},
};

void PrintTo(const EndingCase& c, std::ostream* os) {
  *os << c.name;
}

class EndingKeys : public KeyInput, public ::testing::WithParamInterface<EndingCase> {};

TEST_P(EndingKeys, End255WithTheirReason) {
  const EndingCase& c = GetParam();
  StartCall();
  door::DoorSetColor(0x1E);
  p.TakeSent();
  p.console.PressExtended(c.scan);
  p.console.Press('z');  // never read: the read ends first

  EXPECT_EQ(Read(), 255);
  EXPECT_EQ(reason, c.reason);
  EXPECT_EQ(DoorState.PendingKey, 0);
  EXPECT_EQ(p.console.keys.size(), 1u);
  EXPECT_EQ(HungUp(p), c.hangs_up);
  EXPECT_EQ(DoorState.LinkActive, !c.hangs_up);
  EXPECT_EQ(DoorState.ExitInfo.Get(door::UserRecord::Security), c.security_after);
  EXPECT_EQ(DoorState.PopupShown, c.popup);
  const std::string sent = p.TakeSent();
  if (*c.caller_sees != '\0') {
    EXPECT_NE(sent.find(c.caller_sees), std::string::npos) << sent;
    EXPECT_TRUE(OnScreen(c.caller_sees));
  }
  EXPECT_EQ(door::CurrentAttr(), 0x1E) << "the colour of the call's start is put back";
}

INSTANTIATE_TEST_SUITE_P(Cases, EndingKeys, ::testing::ValuesIn(kEndingCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A popup left by a read that ended goes with the next key only while popups sit at the
// cursor (the warning, popup 1, always goes: see the inactivity tests).
class LeftPopup : public KeyInput, public ::testing::WithParamInterface<bool> {};

TEST_P(LeftPopup, GoesWithTheNextKeyOnlyAtTheCursor) {
  const bool at_cursor = GetParam();
  StartCall();
  if (!at_cursor) {
    DoorState.PopupColumn = 10;
    DoorState.PopupRow = 5;
  }
  p.console.PressExtended(kAltL);
  EXPECT_EQ(Read(), 255);
  ASSERT_EQ(DoorState.PopupShown, 5);
  p.console.Press('k');
  EXPECT_EQ(Read(), 'k');
  EXPECT_EQ(reason, KeyReason::None);
  EXPECT_EQ(DoorState.PopupShown, at_cursor ? 0 : 5);
  EXPECT_EQ(OnScreen("You're locked out!"), !at_cursor);
}

INSTANTIATE_TEST_SUITE_P(Places, LeftPopup, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "AtCursor" : "FixedPlace"; });

// --- inactivity -------------------------------------------------------------------------

TEST_F(KeyInput, InactivityWarnsAt280CountedSecondsAndEndsAt300) {
  StartCall();
  int warned_after = -1;
  std::int16_t previous = 300;
  p.clock.on_tick = [&](std::uint64_t) {
    // The popup seen now was drawn by the pass after the previous tick.
    if (warned_after < 0 && DoorState.PopupShown == 1) warned_after = 300 - previous;
    previous = DoorState.InactivitySeconds;
  };

  EXPECT_EQ(Read(), 255);
  EXPECT_EQ(reason, KeyReason::Inactive);
  EXPECT_EQ(warned_after, 280);
  EXPECT_EQ(DoorState.InactivitySeconds, 0);
  EXPECT_EQ(DoorState.PopupShown, 6);
  EXPECT_TRUE(OnScreen("You waited to long!"));
  EXPECT_FALSE(OnScreen("WARNING"));
  EXPECT_NE(p.TakeSent().find("You waited to long!"), std::string::npos);
  EXPECT_TRUE(HungUp(p));
  EXPECT_FALSE(DoorState.LinkActive);
  // The wait slept once per pass, with the screen mirrored first.
  EXPECT_GT(p.clock.waits, 5000u);
  EXPECT_GE(static_cast<std::uint64_t>(p.console.refreshes), p.clock.waits);
}

class KeyDuringWarning : public KeyInput, public ::testing::WithParamInterface<bool> {};

TEST_P(KeyDuringWarning, RemovesItAndIsReturned) {
  StartCall();
  if (!GetParam()) {
    DoorState.PopupColumn = 10;
    DoorState.PopupRow = 5;
  }
  door::DoorWrite("Before");
  const std::string before = ScreenText();
  bool pressed = false;
  p.clock.on_tick = [&](std::uint64_t) {
    if (!pressed && DoorState.PopupShown == 1) {
      EXPECT_TRUE(OnScreen("WARNING! Press a key!"));
      p.link->Type("k");
      pressed = true;
    }
  };
  EXPECT_EQ(Read(), 'k');
  EXPECT_EQ(reason, KeyReason::None);
  EXPECT_TRUE(pressed);
  EXPECT_EQ(DoorState.PopupShown, 0);
  EXPECT_EQ(ScreenText(), before);
  EXPECT_TRUE(DoorState.LinkActive);

  // The next read counts from its own start again.
  p.clock.on_tick = nullptr;
  p.console.Press('n');
  EXPECT_EQ(Read(), 'n');
  EXPECT_EQ(DoorState.InactivitySeconds, 300);
}

INSTANTIATE_TEST_SUITE_P(Places, KeyDuringWarning, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "AtCursor" : "FixedPlace"; });

// A setting of 0 or less turns the time-out off instead of ending every read at once.
class InactivityOff : public KeyInput, public ::testing::WithParamInterface<int> {};

TEST_P(InactivityOff, NoWarningAndNoTimeOut) {
  StartCall();
  DoorState.RaConfig.Set(RaConfigRecord::InactivitySeconds, static_cast<std::int16_t>(GetParam()));
  SetMinutesLeft(1000);
  int most_popup = 0;
  p.clock.on_tick = [&](std::uint64_t tick) {
    most_popup = std::max<int>(most_popup, DoorState.PopupShown);
    if (tick == 8000) p.link->Type("k");  // about 440 seconds
  };
  EXPECT_EQ(Read(), 'k');
  EXPECT_EQ(reason, KeyReason::None);
  EXPECT_EQ(most_popup, 0);
  EXPECT_TRUE(DoorState.LinkActive);
  EXPECT_TRUE(p.link->dtr.empty());
}

INSTANTIATE_TEST_SUITE_P(Settings, InactivityOff, ::testing::Values(0, -5), [](const auto& info) {
  return info.param == 0 ? std::string("Zero") : std::string("Negative");
});

// --- minutes left -----------------------------------------------------------------------

TEST_F(KeyInput, MinutesThreeToTwoWarnsAndTimeAddedBackRemovesIt) {
  StartCall(38400, 0);
  SetMinutesLeft(3);
  int stage = 0;
  p.clock.on_tick = [&](std::uint64_t) {
    if (stage == 0 && DoorState.PopupShown == 3) {
      EXPECT_EQ(MinutesLeft(), 2);
      EXPECT_TRUE(OnScreen("2 Minutes left!"));
      EXPECT_NE(Row(25).find("Time: 2 mins"), std::string::npos) << Row(25);
      p.console.PressExtended(kCtrlPgUp);
      stage = 1;
    } else if (stage == 1) {
      EXPECT_EQ(DoorState.PopupShown, 0) << "Ctrl-PgUp to 3 minutes removes the warning";
      EXPECT_FALSE(OnScreen("2 Minutes left!"));
      EXPECT_EQ(MinutesLeft(), 3);
      p.console.Press('k');
      stage = 2;
    }
  };
  EXPECT_EQ(Read(), 'k');
  EXPECT_EQ(reason, KeyReason::None);
  EXPECT_EQ(stage, 2);
}

TEST_F(KeyInput, MinutesRunningOutWarnTwiceThenEndWithoutHangingUp) {
  StartCall();
  DoorState.ExitInfo.Set(ExitInfoRecord::MinutesLeft, 2);
  DoorState.LastMinutesLeft =
      door::kMinutesNotSeen;  // as at start: the first read acts on 2 at once
  DoorState.RaConfig.Set(RaConfigRecord::InactivitySeconds, 1000);
  std::vector<int> popups;
  p.clock.on_tick = [&](std::uint64_t) {
    if (popups.empty() || popups.back() != DoorState.PopupShown)
      popups.push_back(DoorState.PopupShown);
  };
  EXPECT_EQ(Read(), 255);
  EXPECT_EQ(reason, KeyReason::TimeUp);
  EXPECT_EQ(popups, (std::vector<int>{3, 2}));
  EXPECT_EQ(DoorState.PopupShown, 4);
  EXPECT_TRUE(OnScreen("No more time left!"));
  EXPECT_FALSE(DoorState.LinkActive);
  EXPECT_TRUE(p.link->dtr.empty()) << "time up does not hang up";

  // Time up is told once; local keys go on, and the popup at the cursor goes with one.
  p.clock.on_tick = [&](std::uint64_t tick) {
    if (tick % 100 == 0) p.console.Press('k');
  };
  EXPECT_EQ(Read(), 'k');
  EXPECT_EQ(reason, KeyReason::None);
  EXPECT_EQ(DoorState.PopupShown, 0);
}

// --- sleeping through the ticks between the moments -------------------------------------

struct SleepCase {
  const char* name;
  bool console;       // a sysop sees the screen
  std::uint8_t page;  // the status page shown
};

const SleepCase kSleepCases[] = {
    {"ClockPage", true, 3},  // its HH:MM changes every minute
    {"TimePage", true, 0},   // its time figure changes with the minutes left
    {"NoConsole", false, 9},
};

void PrintTo(const SleepCase& c, std::ostream* os) {
  *os << c.name;
}

// One key wait from the same start, 3 minutes left and an inactivity setting of 140 seconds
// (the warning at 120 counted seconds, with the minute that leaves 1): what the caller and
// the sysop had been shown after each tick, an entry whenever it changed.
struct WaitRecord {
  std::vector<std::string> shown;  // "tick: caller's bytes, popup, sysop's screen"
  KeyReason reason = KeyReason::None;
  std::uint64_t waits = 0;
};

WaitRecord WaitForTheTimeOut(const SleepCase& c, bool sleep_through) {
  scripted::Platform p;
  p.clock.SetTickVector(&door::DoorTimerTick);
  p.clock.sleep_through = sleep_through;
  DoorState.SavedTimerVector = &platform::BiosTickHandler;
  DoorState.DelayProc = &SleepOnClock;
  p.console.present = c.console;
  p.StartRemoteCall(door::GraphicsMode::Ansi, 38400, c.page);
  DoorState.RaConfig.Set(RaConfigRecord::InactivitySeconds, 140);
  SetMinutesLeft(3);
  DoorState.ClockHour = 12;
  DoorState.ClockMinute = 0;
  DoorState.ClockSecond = 30;
  if (c.page < door::kStatusLineOff) door::DoorStatusLine(c.page);

  WaitRecord record;
  std::string last;
  p.clock.on_tick = [&](std::uint64_t tick) {
    std::string now = std::to_string(p.link->sent.size()) + " bytes, popup " +
                      std::to_string(DoorState.PopupShown) + ", screen ";
    now.append(p.console.shown.begin(), p.console.shown.end());
    if (now != last) record.shown.push_back(std::to_string(tick) + ": " + now);
    last = now;
  };
  EXPECT_EQ(door::DoorReadKey(record.reason), 255);
  record.waits = p.clock.waits;
  return record;
}

class SleepingThrough : public ::testing::TestWithParam<SleepCase> {};

// The idle wait sleeps from one due moment to the next (the clock serves the ticks between
// when it wakes): the popups, the caller's bytes and the sysop's screen change at the same
// ticks as when it wakes at every tick.
TEST_P(SleepingThrough, TheWarningsComeAtTheSameTicksAsWhenTheWaitWakesEveryTick) {
  const WaitRecord every_tick = WaitForTheTimeOut(GetParam(), false);
  const WaitRecord slept = WaitForTheTimeOut(GetParam(), true);
  EXPECT_EQ(every_tick.reason, KeyReason::Inactive);
  EXPECT_EQ(slept.reason, KeyReason::Inactive);
  EXPECT_GE(every_tick.shown.size(), 4u) << "the two warnings, the time-out, a minute at least";
  EXPECT_EQ(slept.shown, every_tick.shown);
  EXPECT_GT(every_tick.waits, 2500u);
  EXPECT_LT(slept.waits, 12u) << "a wake for each due moment, not each tick";
}

INSTANTIATE_TEST_SUITE_P(Cases, SleepingThrough, ::testing::ValuesIn(kSleepCases),
                         [](const auto& info) { return std::string(info.param.name); });

// With the inactivity time-out off and no time limit nothing is due: one sleep until the key.
TEST_F(KeyInput, WithNothingDueTheWaitSleepsUntilTheKey) {
  StartCall();
  DoorState.RaConfig.Set(RaConfigRecord::InactivitySeconds, 0);
  SetMinutesLeft(0);
  p.console.present = false;
  p.clock.sleep_through = true;
  p.clock.on_tick = [&](std::uint64_t tick) {
    if (tick == 8000) p.link->Type("k");
  };
  EXPECT_EQ(Read(), 'k');
  EXPECT_EQ(reason, KeyReason::None);
  EXPECT_EQ(p.clock.waited, std::vector<std::uint32_t>{platform::kNoTickDue});
  EXPECT_EQ(p.clock.ticks, 8000u);
}

}  // namespace

namespace platform {
void PrintTo(SendWaitAnswer answer, std::ostream* os) {
  *os << (answer == SendWaitAnswer::Wait    ? "Wait"
          : answer == SendWaitAnswer::Later ? "Later"
                                            : "GiveUp");
}
}  // namespace platform

namespace {

// A send that waits for room takes a mark as it begins and asks at each wake: it stops only
// for a limit that comes due while it waits, or for the sysop's hang-up; the keys typed
// meanwhile are kept, whole and in order, for the key wait.
TEST_F(KeyInput, ASendWaitingForRoomStopsForALimitThatComesDueOrTheSysopsHangUp) {
  using platform::SendWaitAnswer;
  const struct {
    const char* what;
    std::uint16_t minutes_at_mark, minutes_now;
    std::int16_t inactivity_seconds_left;
    std::string typed;  // console keys while it waits (0 and the scan code for an extended key)
    bool link_in_use;
    SendWaitAnswer answer;
  } cases[] = {
      {"time left", 5, 5, 300, "", true, SendWaitAnswer::Wait},
      {"the time runs out while it waits", 1, 0, 300, "", true, SendWaitAnswer::GiveUp},
      {"the time was up before it began", 0, 0, 300, "", true, SendWaitAnswer::Wait},
      {"inactivity run out outside a key wait", 5, 5, 0, "", true, SendWaitAnswer::Wait},
      {"Alt-H typed", 5, 5, 300, "\0\x23"s, true, SendWaitAnswer::GiveUp},
      {"Alt-L typed behind other keys", 5, 5, 300, "a\0\x3b\0\x26"s, true, SendWaitAnswer::GiveUp},
      {"the sysop's other keys and a letter", 5, 5, 300, "\0\x3f\0\x31\0\x84\0\x10x"s, true,
       SendWaitAnswer::Wait},
      {"a line key input no longer uses", 0, 0, 300, "", false, SendWaitAnswer::Later},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    StartCall();
    SetMinutesLeft(c.minutes_at_mark);
    DoorState.InactivitySeconds = c.inactivity_seconds_left;
    DoorState.LinkActive = c.link_in_use;
    const std::uint32_t mark = door::DoorSendWaitMark();
    SetMinutesLeft(c.minutes_now);
    for (char k : c.typed) p.console.Press(static_cast<std::uint8_t>(k));
    EXPECT_EQ(door::DoorSendWait(mark), c.answer);
    std::string kept = DoorState.TypeAhead;
    kept.append(p.console.keys.begin(), p.console.keys.end());
    EXPECT_EQ(kept, c.typed) << "the keys are the key wait's";
    DoorState.TypeAhead.clear();
    p.console.keys.clear();
  }
}

// The key wait takes the keys typed while a send waited first, and acts on them as always.
TEST_F(KeyInput, KeysTypedWhileASendWaitedAreReadInOrderByTheKeyWait) {
  StartCall();
  const std::uint32_t mark = door::DoorSendWaitMark();
  p.console.Press('a');
  p.console.PressExtended(kAltH);
  EXPECT_EQ(door::DoorSendWait(mark), platform::SendWaitAnswer::GiveUp);
  p.console.Press('b');  // typed after the send
  EXPECT_EQ(Read(), 'a');
  EXPECT_EQ(reason, KeyReason::None);
  EXPECT_EQ(Read(), 255);
  EXPECT_EQ(reason, KeyReason::HangUp);
  EXPECT_TRUE(HungUp(p));
  EXPECT_EQ(Read(), 'b');
  EXPECT_TRUE(DoorState.TypeAhead.empty());
}

// --- the carrier ------------------------------------------------------------------------

TEST_F(KeyInput, CarrierLossEndsTheReadThenOnlyLocalKeysCount) {
  StartCall();
  p.clock.on_tick = [&](std::uint64_t tick) {
    if (tick == 5) p.link->carrier = false;
  };
  EXPECT_EQ(Read(), 255);
  EXPECT_EQ(reason, KeyReason::CarrierLost);
  EXPECT_FALSE(DoorState.LinkActive);
  EXPECT_TRUE(p.link->dtr.empty());

  p.link->Type("r");
  p.clock.on_tick = [&](std::uint64_t tick) {
    if (tick == 50) p.console.Press('l');
  };
  EXPECT_EQ(Read(), 'l');
  EXPECT_EQ(reason, KeyReason::None);
  EXPECT_EQ(p.link->incoming.size(), 1u) << "the line is no longer read";
}

// --- several reasons in one pass: the later check's stands ------------------------------

struct SamePassCase {
  const char* name;
  std::function<void(scripted::Platform&)> setup;
  KeyReason expected;
};

const SamePassCase kSamePassCases[] = {
    {"AltQThenCarrierLost",
     [](scripted::Platform& p) {
       p.console.PressExtended(kAltQ);
       p.link->carrier = false;
     },
     KeyReason::CarrierLost},
    {"CarrierLostThenTimeUp",
     [](scripted::Platform& p) {
       p.link->carrier = false;
       DoorState.ExitInfo.Set(ExitInfoRecord::MinutesLeft, 0);
       DoorState.LastMinutesLeft = door::kMinutesNotSeen;
     },
     KeyReason::TimeUp},
    {"AltHThenTimeUp",
     [](scripted::Platform& p) {
       p.console.PressExtended(kAltH);
       DoorState.ExitInfo.Set(ExitInfoRecord::MinutesLeft, 0);
       DoorState.LastMinutesLeft = door::kMinutesNotSeen;
     },
     KeyReason::TimeUp},
    {"CarrierLostThenInactive",
     [](scripted::Platform& p) {
       DoorState.RaConfig.Set(RaConfigRecord::InactivitySeconds, 1);
       p.clock.on_tick = [&p](std::uint64_t) {
         if (DoorState.InactivitySeconds <= 0) p.link->carrier = false;
       };
     },
     KeyReason::Inactive},
    {"InactiveThenTimeUp",
     [](scripted::Platform&) {
       DoorState.RaConfig.Set(RaConfigRecord::InactivitySeconds, 1);
       DoorState.SecondsToMinute = 1;
       SetMinutesLeft(1);
     },
     KeyReason::TimeUp},
};

void PrintTo(const SamePassCase& c, std::ostream* os) {
  *os << c.name;
}

class SamePass : public KeyInput, public ::testing::WithParamInterface<SamePassCase> {};

TEST_P(SamePass, TheLaterReasonStands) {
  StartCall();
  GetParam().setup(p);
  EXPECT_EQ(Read(), 255);
  EXPECT_EQ(reason, GetParam().expected);
  EXPECT_FALSE(DoorState.LinkActive);
}

INSTANTIATE_TEST_SUITE_P(Cases, SamePass, ::testing::ValuesIn(kSamePassCases),
                         [](const auto& info) { return std::string(info.param.name); });

// --- nobody at the console and no caller on the line ------------------------------------

void MarkExitProcedure() {
  std::fprintf(stderr, "exit procedure ran\n");
}

using KeyInputDeathTest = KeyInput;

TEST_F(KeyInputDeathTest, HeadlessLocalCallEndsTheProgramThroughTheExitProcedure) {
  p.StartLocalCall();
  SetMinutesLeft(100);
  p.console.present = false;
  door::CurrentExitProc() = &MarkExitProcedure;
  EXPECT_EXIT(Read(), ::testing::ExitedWithCode(0), "exit procedure ran");
}

TEST_F(KeyInputDeathTest, HeadlessRemoteCallEndsAtTheWaitAfterTheCarrierLoss) {
  StartCall();
  p.console.present = false;
  p.link->carrier = false;
  EXPECT_EXIT(
      {
        const int first = Read();
        std::fprintf(stderr, "first read %d reason %d\n", first, static_cast<int>(reason));
        Read();
      },
      ::testing::ExitedWithCode(0), "first read 255 reason 3");
}

TEST_F(KeyInput, HeadlessRemoteCallWaitsForTheCaller) {
  StartCall();
  p.console.present = false;
  p.clock.on_tick = [&](std::uint64_t tick) {
    if (tick == 30) p.link->Type("x");
  };
  EXPECT_EQ(Read(), 'x');
  EXPECT_EQ(reason, KeyReason::None);
}

}  // namespace
