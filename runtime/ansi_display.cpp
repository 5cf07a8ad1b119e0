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
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "platform/dos_files.h"
#include "platform/text_screen.h"
#include "runtime/door_state.h"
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

  void AddDigit(std::uint8_t digit) {
    current_has_digit = true;
    if (current < kMaxParameters)
      params[current] = static_cast<std::uint8_t>(params[current] * 10 + digit);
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

std::uint8_t ApplySgr(std::uint8_t attr, std::uint8_t code) {
  for (const SgrRow& row : SgrTable) {
    if (row.code == code) return static_cast<std::uint8_t>((attr & row.and_mask) | row.or_value);
  }
  return attr;  // codes not in the table change nothing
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

// Bytes the local console acts on as controls rather than drawing them.
bool IsConsoleControl(std::uint8_t b) {
  return b == 0x0D || b == 0x0A || b == 0x08 || b == 0x07;
}

// How many plain bytes from `pos` on can go out in one DoorWrite with exactly the effect of one
// DoorWrite per byte: glyphs only, and none landing on column 80, where a single write may wrap
// or (on row 23 under a status page) be put straight into video memory.
std::size_t PlainRun(std::span<const std::uint8_t> bytes, std::size_t pos) {
  const int column = platform::Screen().CursorX();
  const int last = platform::kScreenColumns;
  const std::size_t room = column < last ? static_cast<std::size_t>(last - column) : 0;
  std::size_t end = pos;
  while (end < bytes.size() && end - pos < room) {
    const std::uint8_t b = bytes[end];
    if (b == kEsc || b == kFormFeed || b == kEndOfText || IsConsoleControl(b)) break;
    ++end;
  }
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
          if (b >= '0' && b <= '9') {
            seq_.AddDigit(static_cast<std::uint8_t>(b - '0'));
          } else if (b == ';') {
            seq_.NextParameter();
          } else if (IsLetter(b)) {
            ActOnSequence(seq_, b, saved_);
            state_ = State::Text;
          }
          ++pos;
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
    const std::size_t run = std::max<std::size_t>(PlainRun(bytes, pos), 1);
    DoorWrite(std::string_view(reinterpret_cast<const char*>(&bytes[pos]), run));
    return run;
  }

  State state_ = State::Text;
  EscapeSequence seq_;
  SavedCursor saved_;
  bool ended_ = false;
};

AnsiScreenPass::AnsiScreenPass() : pass_(std::make_unique<Pass>()) {}
AnsiScreenPass::~AnsiScreenPass() = default;

bool AnsiScreenPass::Feed(std::span<const std::uint8_t> bytes) {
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
