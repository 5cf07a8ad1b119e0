// The ANSI screen file display. The file's escape sequences are never passed through: they are
// interpreted here and replayed through the output operations, so that the local screen stays
// the model of the caller's and each caller gets the screen in their own graphics mode.
//
//   EscapeSequence, ApplySgr, ActOnSequence  one ESC [ sequence: its parameters, then its effect
//   PlainRun                                 how much text can go out in one DoorWrite
//   Pass                                     the single pass over the file: text, ESC, sequence
//   AnsiScreenPass, ShowAnsiBytes            the pass fed a piece at a time, or all at once
//   DoorShowAnsi                             the file found, read through one fixed buffer
#include "runtime/ansi_display.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "platform/dos_files.h"
#include "platform/text_screen.h"
#include "runtime/door_state.h"
#include "runtime/fossil.h"
#include "runtime/halt.h"
#include "runtime/screen_output.h"
#include "runtime/status_line.h"

namespace door {
namespace {

constexpr std::size_t kMaxNameLength = 79;
constexpr std::size_t kMaxParameters = 11;
constexpr std::uint8_t kEsc = 0x1B;
constexpr std::uint8_t kFormFeed = 0x0C;
constexpr std::uint8_t kEndOfText = 0x1A;  // Ctrl-Z: DOS end of text; a SAUCE record follows it
constexpr std::size_t kReadChunk = 64 * 1024;

// One escape sequence as read so far: the parameters after "[", the first eleven kept.
struct EscapeSequence {
  std::uint8_t params[kMaxParameters] = {};
  std::size_t current = 0;  // index of the parameter being read; kMaxParameters and up: dropped
  bool current_has_digit = false;

  std::uint8_t Param(std::size_t i) const { return i < kMaxParameters ? params[i] : 0; }

  // The digits from `pos` on, added to the current parameter (kept to one byte, as it
  // always was); the bytes taken.
  std::size_t AddDigits(std::span<const std::uint8_t> bytes, std::size_t pos) {
    current_has_digit = true;
    std::uint8_t value = current < kMaxParameters ? params[current] : 0;
    const std::size_t start = pos;
    for (; pos < bytes.size() && bytes[pos] >= '0' && bytes[pos] <= '9'; ++pos) {
      value = static_cast<std::uint8_t>(value * 10 + (bytes[pos] - '0'));
    }
    if (current < kMaxParameters) params[current] = value;
    return pos - start;
  }
  void NextParameter() {
    if (current < kMaxParameters) ++current;
    current_has_digit = false;
  }
  // The parameters an SGR takes: up to the current one, which counts only when it has a digit.
  std::size_t SgrCount() const {
    if (current >= kMaxParameters) return kMaxParameters;
    return current + (current_has_digit ? 1 : 0);
  }
};

// The remembered cursor position of ESC[s; column 0 means none.
struct SavedCursor {
  int column = 0;
  int row = 0;
};

// SgrTable by code: every parameter value a sequence can hold (one byte), each found at once.
// Codes not in the table change nothing.
struct SgrEffect {
  std::uint8_t and_mask = 0xFF;
  std::uint8_t or_value = 0x00;
};
constexpr std::array<SgrEffect, 256> kSgrByCode = [] {
  std::array<SgrEffect, 256> effects{};
  for (const SgrRow& row : SgrTable) effects[row.code] = {row.and_mask, row.or_value};
  return effects;
}();

std::uint8_t ApplySgr(std::uint8_t attr, std::uint8_t code) {
  const SgrEffect effect = kSgrByCode[code];
  return static_cast<std::uint8_t>((attr & effect.and_mask) | effect.or_value);
}

// Act on the final letter of a sequence. Row and column are the local cursor's.
void ActOnSequence(const EscapeSequence& seq, std::uint8_t letter, SavedCursor& saved) {
  const platform::TextScreen& screen = platform::Screen();
  const int x = screen.CursorX();
  const int y = screen.CursorY();
  const int n = seq.Param(0) == 0 ? 1 : seq.Param(0);
  switch (letter) {
    case 'm': {  // SGR, select graphic rendition: the colours
      std::uint8_t attr = CurrentAttr();
      for (std::size_t i = 0; i < seq.SgrCount(); ++i) attr = ApplySgr(attr, seq.Param(i));
      DoorSetColor(attr);
      break;
    }
    case 'A':  // CUU, cursor up n rows, stopping at row 1
      DoorGotoXY(x, std::max(y - n, 1));
      break;
    case 'B':  // CUD, cursor down n rows, stopping at the window's last row
      DoorGotoXY(x, std::min(y + n, WindowLastRow()));
      break;
    case 'C':  // CUF, cursor forward n columns, stopping at column 80
      DoorGotoXY(std::min(x + n, platform::kScreenColumns), y);
      break;
    case 'D':  // CUB, cursor back n columns, stopping at column 1
      DoorGotoXY(std::max(x - n, 1), y);
      break;
    case 'H': {  // CUP, cursor position: row;column, each 1 when left out or 0
      const int row = seq.Param(0) == 0 ? 1 : seq.Param(0);
      const int column = seq.Param(1) == 0 ? 1 : seq.Param(1);
      DoorGotoXY(column, row);
      break;
    }
    case 'J':  // ED, erase in display: any form clears the whole screen
      DoorClearScreen();
      break;
    case 's':  // SCOSC, save the cursor position
      saved = {x, y};
      break;
    case 'u':  // SCORC, restore the saved position, once
      if (saved.column != 0) {
        DoorGotoXY(saved.column, saved.row);
        saved = {};
      }
      break;
    default:
      break;  // erase-line, the f form of cursor positioning and the rest: dropped
  }
}

bool IsLetter(std::uint8_t b) {
  return (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z');
}

// Bytes that end a run of plain text: ESC, form feed, Ctrl-Z, and the controls the local
// console acts on rather than drawing them (CR, LF, BS, BEL).
constexpr bool EndsPlainRun(std::uint8_t b) {
  constexpr std::uint32_t kEnders = 1u << kEsc | 1u << kFormFeed | 1u << kEndOfText | 1u << 0x0D |
                                    1u << 0x0A | 1u << 0x08 | 1u << 0x07;
  return b <= kEsc && (kEnders >> b & 1u) != 0;
}

// How many plain bytes from `pos` on can go out in one DoorWrite with exactly the effect of one
// DoorWrite per byte: glyphs only, and none landing on column 80, where a single write may wrap
// or (on row 23 under a status page) be put straight into video memory.
std::size_t PlainRun(std::span<const std::uint8_t> bytes, std::size_t pos) {
  const int column = platform::Screen().CursorX();
  const int last = platform::kScreenColumns;
  const std::size_t room = column < last ? static_cast<std::size_t>(last - column) : 0;
  const std::size_t last_end = std::min(bytes.size(), pos + room);
  std::size_t end = pos;
  while (end < last_end && !EndsPlainRun(bytes[end])) ++end;
  return end - pos;
}

}  // namespace

// Where the pass stands between pieces. Everything from the first Ctrl-Z on is not screen text
// (a SAUCE record lives there).
class AnsiScreenPass::Pass {
 public:
  bool Feed(std::span<const std::uint8_t> bytes) {
    std::size_t pos = 0;
    while (pos < bytes.size()) {
      const std::uint8_t b = bytes[pos];
      if (b == kEndOfText) {
        ended_ = true;  // a sequence cut off here is dropped
        break;
      }
      switch (state_) {
        case State::Text:
          pos += Text(bytes, pos);
          break;
        case State::Escape:
          // ESC [ starts a sequence; a lone ESC is dropped and the byte after it is text.
          if (b == '[') {
            seq_ = {};
            state_ = State::Sequence;
            ++pos;
          } else {
            state_ = State::Text;
          }
          break;
        case State::Sequence:
          pos += Sequence(bytes, pos);
          break;
      }
    }
    return !ended_;
  }

 private:
  enum class State { Text, Escape, Sequence };

  // Text from `pos` on; the bytes taken.
  std::size_t Text(std::span<const std::uint8_t> bytes, std::size_t pos) {
    const std::uint8_t b = bytes[pos];
    if (b == kEsc) {
      state_ = State::Escape;
      return 1;
    }
    if (b == kFormFeed) {
      DoorClearScreen();
      return 1;
    }
    const std::string_view text(reinterpret_cast<const char*>(&bytes[pos]),
                                std::max<std::size_t>(PlainRun(bytes, pos), 1));
    // A run holds glyphs only; a single byte may be a control, or land on column 80.
    if (text.size() > 1 || !EndsPlainRun(bytes[pos])) {
      DoorWriteGlyphs(text);
    } else {
      DoorWrite(text);
    }
    return text.size();
  }

  // The sequence from `pos` on, as far as this piece holds it (up to its letter, or a Ctrl-Z
  // for the caller to see); the bytes taken. Bytes other than digits, ";" and letters are
  // skipped.
  std::size_t Sequence(std::span<const std::uint8_t> bytes, std::size_t pos) {
    const std::size_t start = pos;
    while (pos < bytes.size()) {
      const std::uint8_t b = bytes[pos];
      if (b >= '0' && b <= '9') {
        pos += seq_.AddDigits(bytes, pos);
        continue;
      }
      if (b == kEndOfText) break;
      ++pos;
      if (b == ';') {
        seq_.NextParameter();
      } else if (IsLetter(b)) {
        ActOnSequence(seq_, b, saved_);
        state_ = State::Text;
        break;
      }
    }
    return pos - start;
  }

  State state_ = State::Text;
  EscapeSequence seq_;
  SavedCursor saved_;
  bool ended_ = false;
};

AnsiScreenPass::AnsiScreenPass() : pass_(std::make_unique<Pass>()) {}
AnsiScreenPass::~AnsiScreenPass() = default;

bool AnsiScreenPass::Feed(std::span<const std::uint8_t> bytes) {
  // The pieces of one piece of the file go out back to back: the link need not look at the
  // clock for each of them.
  struct Streaming {
    Streaming() { FossilStreaming(true); }
    ~Streaming() { FossilStreaming(false); }
    Streaming(const Streaming&) = delete;
    Streaming& operator=(const Streaming&) = delete;
  } streaming;
  return pass_->Feed(bytes);
}

void ShowAnsiBytes(std::span<const std::uint8_t> bytes) {
  AnsiScreenPass pass;
  pass.Feed(bytes);
}

std::string AnsiScreenPath(std::string_view name) {
  std::string path(name.substr(0, kMaxNameLength));
  if (path.find('.') == std::string::npos) {
    path += ".ANS";
    path.resize(std::min(path.size(), kMaxNameLength));
  }
  return path;
}

bool DoorShowAnsi(std::string_view name) {
  const std::string path = AnsiScreenPath(name);
  const platform::OpenResult opened = platform::DosOpen(path, platform::OpenMode::Read);
  if (opened.fd < 0) return true;

  // One fixed buffer, whatever the size of the file: the pass stops reading at the Ctrl-Z.
  std::vector<std::uint8_t> block(kReadChunk);
  AnsiScreenPass pass;
  for (;;) {
    const platform::ReadResult read = platform::DosRead(opened.fd, block);
    if (read.dos_error != platform::DosOk) {
      platform::DosClose(opened.fd);
      RunTimeIoError(read.dos_error, path);
    }
    const bool more = pass.Feed(std::span(block).first(read.count));
    if (!more || read.count < block.size()) break;  // DosRead fills up to end of file
  }
  if (const int close_error = platform::DosClose(opened.fd); close_error != 0)
    RunTimeIoError(close_error, path);
  return false;
}

}  // namespace door
