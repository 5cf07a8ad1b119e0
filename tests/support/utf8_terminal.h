// What the sysop sees: a real terminal emulator (libvterm) taking UTF-8, as the sysop's console
// program writes it, with what a console must give back when it ends (the alternate screen
// left, the cursor shown, the default pen).
//
//   screentest::Utf8Terminal terminal;           // 25 x 80, or Utf8Terminal(rows, columns)
//   terminal.Feed(door.TakeConsoleOutput());
//   terminal.Row(1);                             // "Hello", UTF-8, no blanks at its end
//   terminal.Snapshot().At(1, 1).ch;             // 'H', as code page 437
//   terminal.alt_screen; terminal.DefaultPen();  // after the restore: false, true
//
// For bytes that a BBS caller's terminal receives (code page 437) see vterm_screen.h.
// Bold is the bright bit of an ANSI colour (colour n + 8), as on the PC screen.
#pragma once

#include <string>
#include <string_view>

#include "tests/support/screen_grid.h"

struct VTerm;
struct VTermScreen;
struct VTermState;

namespace screentest {

class Utf8Terminal {
 public:
  explicit Utf8Terminal(int rows = 25, int columns = 80);
  ~Utf8Terminal();
  Utf8Terminal(const Utf8Terminal&) = delete;
  Utf8Terminal& operator=(const Utf8Terminal&) = delete;

  // Bytes as the terminal receives them; a sequence or character may be split across calls.
  void Feed(std::string_view bytes);
  void Resize(int rows, int columns);

  // The character in column x of row y (1-based); a blank cell is U' '.
  char32_t At(int x, int y) const;
  // Row y (1-based) as UTF-8 text, without the blanks at its end.
  std::string Row(int y) const;
  // What the terminal shows, as code page 437 and PC attributes (FFh for a cell with a default
  // colour, which a console never leaves on a cell it drew; a character with no code page 437
  // glyph is '?'). Cells outside the terminal stay blank.
  Grid Snapshot() const;
  // The pen is the terminal's default: default colours, neither bold nor blinking.
  bool DefaultPen() const;

  // Kept up to date by the terminal.
  bool cursor_visible = true;
  bool alt_screen = false;
  int bells = 0;
  int scrolled = 0;  // lines scrolled off the top

 private:
  VTerm* vt_;
  VTermScreen* screen_;
  VTermState* state_;
  int rows_;
  int columns_;
};

}  // namespace screentest
