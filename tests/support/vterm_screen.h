// What the caller sees: a real terminal emulator (libvterm), 80 x 25, fed the bytes the caller
// received, read back as a screentest::Grid of code page 437 characters and PC attributes.
//
//   scripted::Platform p;
//   p.StartRemoteCall(door::GraphicsMode::Ansi);
//   door::DoorWrite("Hello");
//   screentest::VtermScreen caller;
//   caller.Feed(p.TakeSent());
//   screentest::Grid seen = caller.Snapshot();   // seen.At(1, 1).ch == 'H'
//
// The terminal behaves as a BBS caller's ANSI terminal:
// - bytes 80h-FFh are code page 437 glyphs (they are turned into their Unicode characters
//   before libvterm sees them, so 9Bh is the glyph, not a C1 control);
// - ESC[2J also homes the cursor and a form feed (0Ch) clears the screen and homes the cursor,
//   as ANSI.SYS and BBS terminals do (libvterm alone, a VT terminal, does neither);
// - other controls (CR, LF, BS, BEL, ESC sequences) are the terminal's, as libvterm has them.
//   Like any VT terminal it wraps late: after a glyph in column 80 the cursor stays there until
//   the next glyph, where the PC console has already moved to the next row.
// Built with Terminal::Vt it is libvterm as it is instead, a VT-family terminal in UTF-8, as a
// caller with DOOR_CHARSET=utf-8 has: every byte goes to libvterm unchanged. Terminal::Vt8Bit
// is libvterm in its 8-bit mode, every byte unchanged too: each byte is a character of its own
// (80h-9Fh are C1 controls, A0h-FFh show as the ASCII character 80h below them), so a character
// sent in UTF-8 takes a column per byte. It shows no code page 437 glyph: for a caller's screen
// of code page 437 text use PcAnsi, whose bytes are one column each as well.
// The terminal answers what libvterm answers (a cursor position report to ESC [ 6 n, the
// device attributes): see answering_terminal.h.
// Colours: ANSI colours 0-7 map back to PC colour numbers (1 red -> 4, 3 yellow -> 6 brown,
// 4 blue -> 1, 6 cyan -> 3), bold is the bright bit, blink bit 7; the default colours are 07h.
// Erased cells keep only the background they were erased in (see screentest::Differences).
#pragma once

#include <cstdint>
#include <mutex>
#include <string_view>

#include "tests/support/answering_terminal.h"
#include "tests/support/screen_grid.h"

struct VTerm;
struct VTermScreen;

namespace screentest {

class VtermScreen : public AnsweringTerminal {
 public:
  enum class Terminal { PcAnsi, Vt, Vt8Bit };

  explicit VtermScreen(Terminal terminal = Terminal::PcAnsi);
  ~VtermScreen() override;
  VtermScreen(const VtermScreen&) = delete;
  VtermScreen& operator=(const VtermScreen&) = delete;

  // Feed bytes as the terminal receives them; a sequence may be split across calls.
  void Feed(std::string_view bytes) override;
  Grid Snapshot() const override;
  int Bells() const;

  // Used by the libvterm callbacks.
  void SetCursorVisible(bool visible) { cursor_visible_ = visible; }
  void Bell() { ++bells_; }
  void Output(std::string_view bytes) { Answer(bytes); }

 private:
  void Write(std::string_view bytes);

  mutable std::mutex mutex_;  // libvterm is fed on one thread while another may look
  Terminal terminal_;
  VTerm* vt_;
  VTermScreen* screen_;
  bool cursor_visible_ = true;
  int bells_ = 0;
  int csi_state_ = 0;  // progress through ESC [ 2 J
};

}  // namespace screentest
