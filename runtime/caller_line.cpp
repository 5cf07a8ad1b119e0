// The caller's line with position reports taken out: bytes read off the line go into
// DoorState.RemoteUnsure, and sorting moves them on to DoorState.RemoteAhead (for key input)
// or drops the reports among them. Only a byte that begins a report (ESC) and what follows it
// ever waits there, for as long as a key's sequence would wait for its next byte; so key input
// sees the same bytes at the same moments as without the sorting, reports apart.
#include "runtime/caller_line.h"

#include <algorithm>
#include <cmath>

#include "runtime/door_lifecycle.h"
#include "runtime/fossil.h"
#include "runtime/records.h"

namespace door {
namespace {

constexpr std::uint8_t kEsc = 0x1B;

// The pause between looks for the next byte of a sequence: the time of one character at the
// caller's speed (2400 / bit rate ms, a half rounded up). A speed of 0 is a local call, where
// no byte ever comes, so there is nothing to wait for.
std::uint16_t ShortWaitMs() {
  std::uint16_t baud = DoorState.ExitInfo.Get(ExitInfoRecord::BaudRate);
  if (baud == 0) return 0;
  return static_cast<std::uint16_t>(std::floor(2400.0 / baud + 0.5));
}

void Delay(std::uint16_t ms) {
  if (DoorState.DelayProc != nullptr) {
    DoorState.DelayProc(ms);
  } else {
    DoorDelayMs(ms);
  }
}

// How long the rest of an escape sequence may take to come after its ESC: a short network
// gap. A relay that forwards a byte at a time, or a packet boundary inside the sequence, parts
// its bytes by about this much at any speed, where the character-time waits alone end after
// 5 ms (2400 bit/s) or at once (7200 bit/s and more).
constexpr std::uint16_t kNetworkGapMs = 10;

// Wait until `ready()`: five short waits, then (with `network_gap`) on in 1 ms sleeps until
// the waits add up to a network gap. True when it became ready.
template <typename Ready>
bool WaitForByte(bool network_gap, Ready ready) {
  const std::uint16_t ms = ShortWaitMs();
  for (int tries = 0; tries < 5 && !ready(); ++tries) Delay(ms);
  if (network_gap) {
    for (std::uint32_t waited = 5u * ms; waited < kNetworkGapMs && !ready(); ++waited) Delay(1);
  }
  return ready();
}

void PullLineByte() {
  DoorState.RemoteUnsure.push_back(FossilReadChar());
  DoorState.RemoteQuietAfter = false;
}

void PassOn() {
  DoorState.RemoteAhead.push_back(DoorState.RemoteUnsure.front());
  DoorState.RemoteUnsure.pop_front();
}

// Sort the unsure bytes: a byte that cannot begin a report goes on to key input, a whole
// report is taken out; the beginning of one stays.
void Sort() {
  std::deque<std::uint8_t>& unsure = DoorState.RemoteUnsure;
  while (!unsure.empty()) {
    if (unsure.front() != kEsc) {
      PassOn();
      continue;
    }
    // ESC [, two numbers and what ends each: what is looked at fits on the stack.
    std::uint8_t bytes[2 + 2 * (kReportDigits + 1)];
    const std::size_t n = std::min(unsure.size(), sizeof bytes);
    std::copy_n(unsure.begin(), n, bytes);
    std::size_t length = 0;
    PositionReport report;
    switch (MatchPositionReport(std::span(bytes, n), length, report)) {
      case ReportMatch::NoMatch:
        PassOn();
        break;
      case ReportMatch::Complete:
        DoorState.PositionReportTaken = report;
        unsure.erase(unsure.begin(), unsure.begin() + static_cast<std::ptrdiff_t>(length));
        break;
      case ReportMatch::NeedMore:
        return;
    }
  }
}

bool IsDigit(std::uint8_t b) {
  return b >= '0' && b <= '9';
}

// A further byte: one kept, or one the line brings within the waits. A line found quiet for a
// network gap right after the last byte read off it has none to bring for that byte (those
// waits are over already).
bool FurtherByte(std::uint8_t& out, bool network_gap) {
  const bool waited =
      DoorState.RemoteAhead.empty() && DoorState.RemoteUnsure.empty() && DoorState.RemoteQuietAfter;
  if (waited || !WaitForByte(network_gap, CallerByteReady)) return false;
  out = ReadCallerByte();
  return true;
}

}  // namespace

ReportMatch MatchPositionReport(std::span<const std::uint8_t> bytes, std::size_t& length,
                                PositionReport& report) {
  constexpr std::uint8_t kIntroducer[] = {kEsc, '['};
  std::size_t i = 0;
  for (const std::uint8_t b : kIntroducer) {
    if (i == bytes.size()) return ReportMatch::NeedMore;
    if (bytes[i++] != b) return ReportMatch::NoMatch;
  }
  int numbers[2] = {0, 0};
  constexpr std::uint8_t kEnds[2] = {';', 'R'};
  for (int n = 0; n < 2; ++n) {
    std::size_t digits = 0;
    for (; i < bytes.size() && IsDigit(bytes[i]); ++i) {
      if (++digits > kReportDigits) return ReportMatch::NoMatch;
      numbers[n] = numbers[n] * 10 + (bytes[i] - '0');
    }
    if (i == bytes.size()) return ReportMatch::NeedMore;
    if (digits == 0 || bytes[i++] != kEnds[n]) return ReportMatch::NoMatch;
    // Row 1 is F3 with modifiers: told at its ";" already, so that the key is not held back.
    if (n == 0 && numbers[0] < kFirstReportRow) return ReportMatch::NoMatch;
  }
  length = i;
  report = {numbers[0], numbers[1]};
  return ReportMatch::Complete;
}

bool CallerByteReady() {
  if (!DoorState.LinkActive) return false;
  while (DoorState.RemoteAhead.empty()) {
    if (DoorState.RemoteUnsure.empty()) {
      if (!FossilCharReady()) return false;
      PullLineByte();
    } else if (WaitForByte(true, FossilCharReady)) {
      PullLineByte();  // the next byte of what may be a report
    } else {
      // Nothing came within a sequence's waits: what began like a report is bytes after all.
      PassOn();
      DoorState.RemoteQuietAfter = true;
    }
    Sort();
  }
  return true;
}

std::uint8_t ReadCallerByte() {
  if (!CallerByteReady()) return 0;
  const std::uint8_t b = DoorState.RemoteAhead.front();
  DoorState.RemoteAhead.pop_front();
  return b;
}

bool ReadCallerFurtherByte(std::uint8_t& out) {
  return FurtherByte(out, false);
}

bool ReadCallerSequenceByte(std::uint8_t& out) {
  return FurtherByte(out, true);
}

void UnreadCallerByte(std::uint8_t byte) {
  DoorState.RemoteAhead.push_front(byte);
}

void TakeCallerBytesNow() {
  if (!DoorState.LinkActive) return;
  // A caller who keeps sending cannot hold this up: the rest is taken at the next look.
  constexpr int kMostAtOnce = 512;
  for (int n = 0; n < kMostAtOnce && FossilCharReady(); ++n) PullLineByte();
  Sort();
}

bool CallerReportBegun() {
  const std::deque<std::uint8_t>& unsure = DoorState.RemoteUnsure;
  return unsure.size() >= 3 && IsDigit(unsure[2]);
}

std::size_t CallerBytesKept() {
  return DoorState.RemoteAhead.size() + DoorState.RemoteUnsure.size();
}

}  // namespace door
