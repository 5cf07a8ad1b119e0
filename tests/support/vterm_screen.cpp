#include "tests/support/vterm_screen.h"

#include <vterm.h>

#include <string>

#include "tests/support/cp437.h"

namespace screentest {

namespace {

int SetTermProp(VTermProp prop, VTermValue* value, void* user) {
  if (prop == VTERM_PROP_CURSORVISIBLE)
    static_cast<VtermScreen*>(user)->SetCursorVisible(value->boolean);
  return 1;
}

int Bell(void* user) {
  static_cast<VtermScreen*>(user)->Bell();
  return 1;
}

const VTermScreenCallbacks kCallbacks = {
    nullptr,      // damage
    nullptr,      // moverect
    nullptr,      // movecursor
    SetTermProp,  // settermprop
    Bell,         // bell
    nullptr,      // resize
    nullptr,      // sb_pushline
    nullptr,      // sb_popline
};

void WriteBack(const char* bytes, std::size_t length, void* user) {
  static_cast<VtermScreen*>(user)->Output(std::string_view(bytes, length));
}

// The ANSI colour number of `c`, or -1 for the default colour (256 colours and RGB too:
// nothing the door sends).
int AnsiColour(const VTermColor& c) {
  if (VTERM_COLOR_IS_DEFAULT_FG(&c) || VTERM_COLOR_IS_DEFAULT_BG(&c)) return -1;
  return VTERM_COLOR_IS_INDEXED(&c) ? c.indexed.idx : -1;
}

}  // namespace

VtermScreen::VtermScreen(Terminal terminal)
    : terminal_(terminal), vt_(vterm_new(Grid::kRows, Grid::kColumns)) {
  vterm_set_utf8(vt_, terminal == Terminal::Vt8Bit ? 0 : 1);
  vterm_output_set_callback(vt_, WriteBack, this);
  screen_ = vterm_obtain_screen(vt_);
  vterm_screen_set_callbacks(screen_, &kCallbacks, this);
  vterm_screen_reset(screen_, 1);
}

VtermScreen::~VtermScreen() {
  vterm_free(vt_);
}

int VtermScreen::Bells() const {
  std::lock_guard lock(mutex_);
  return bells_;
}

void VtermScreen::Write(std::string_view bytes) {
  if (!bytes.empty()) vterm_input_write(vt_, bytes.data(), bytes.size());
}

void VtermScreen::Feed(std::string_view bytes) {
  std::lock_guard lock(mutex_);
  if (terminal_ != Terminal::PcAnsi) {
    Write(bytes);
    return;
  }
  std::string out;
  for (const char c : bytes) {
    const auto b = static_cast<std::uint8_t>(c);
    if (b == 0x0C) {
      out += "\x1b[2J\x1b[H";
      csi_state_ = 0;
      continue;
    }
    out += b < 0x80 ? std::string(1, c) : Utf8(Cp437ToUnicode(b));
    // Follow ESC [ 2 J so that the cursor can be homed after it.
    static constexpr char kClear[] = "\x1b[2J";
    if (c == kClear[csi_state_]) {
      if (++csi_state_ == 4) {
        out += "\x1b[H";
        csi_state_ = 0;
      }
    } else {
      csi_state_ = c == '\x1b' ? 1 : 0;
    }
  }
  Write(out);
}

Grid VtermScreen::Snapshot() const {
  std::lock_guard lock(mutex_);
  Grid grid;
  for (int y = 1; y <= Grid::kRows; ++y) {
    for (int x = 1; x <= Grid::kColumns; ++x) {
      VTermScreenCell cell;
      vterm_screen_get_cell(screen_, VTermPos{y - 1, x - 1}, &cell);
      const int ch = UnicodeToCp437(cell.chars[0]);
      grid.At(x, y) = {static_cast<std::uint8_t>(ch < 0 ? '?' : ch),
                       PcAttribute(AnsiColour(cell.fg), AnsiColour(cell.bg), cell.attrs.bold != 0,
                                   cell.attrs.blink != 0)};
    }
  }
  VTermPos pos;
  vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
  grid.cursor_x = pos.col + 1;
  grid.cursor_y = pos.row + 1;
  grid.cursor_visible = cursor_visible_;
  return grid;
}

}  // namespace screentest
