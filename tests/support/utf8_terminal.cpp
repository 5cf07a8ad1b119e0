#include "tests/support/utf8_terminal.h"

#include <vterm.h>

#include <algorithm>
#include <cstdint>

#include "tests/support/cp437.h"

namespace screentest {

Utf8Terminal::Utf8Terminal(int rows, int columns) : rows_(rows), columns_(columns) {
  vt_ = vterm_new(rows, columns);
  vterm_set_utf8(vt_, 1);
  screen_ = vterm_obtain_screen(vt_);
  state_ = vterm_obtain_state(vt_);
  static const VTermScreenCallbacks callbacks = [] {
    VTermScreenCallbacks c{};
    c.settermprop = [](VTermProp prop, VTermValue* value, void* user) {
      auto* self = static_cast<Utf8Terminal*>(user);
      if (prop == VTERM_PROP_CURSORVISIBLE) self->cursor_visible = value->boolean;
      if (prop == VTERM_PROP_ALTSCREEN) self->alt_screen = value->boolean;
      return 1;
    };
    c.bell = [](void* user) {
      ++static_cast<Utf8Terminal*>(user)->bells;
      return 1;
    };
    c.sb_pushline = [](int, const VTermScreenCell*, void* user) {
      ++static_cast<Utf8Terminal*>(user)->scrolled;
      return 1;
    };
    return c;
  }();
  vterm_screen_set_callbacks(screen_, &callbacks, this);
  vterm_screen_enable_altscreen(screen_, 1);
  vterm_screen_reset(screen_, 1);
  vterm_state_set_bold_highbright(state_, 1);
}

Utf8Terminal::~Utf8Terminal() {
  vterm_free(vt_);
}

void Utf8Terminal::Feed(std::string_view bytes) {
  vterm_input_write(vt_, bytes.data(), bytes.size());
}

void Utf8Terminal::Resize(int rows, int columns) {
  rows_ = rows;
  columns_ = columns;
  vterm_set_size(vt_, rows, columns);
}

char32_t Utf8Terminal::At(int x, int y) const {
  VTermScreenCell cell{};
  vterm_screen_get_cell(screen_, VTermPos{y - 1, x - 1}, &cell);
  return cell.chars[0] == 0 ? U' ' : cell.chars[0];
}

std::string Utf8Terminal::Row(int y) const {
  std::string row;
  for (int x = 1; x <= columns_; ++x) row += Utf8(At(x, y));
  while (!row.empty() && row.back() == ' ') row.pop_back();
  return row;
}

Grid Utf8Terminal::Snapshot() const {
  Grid grid;
  for (int y = 1; y <= std::min(rows_, Grid::kRows); ++y) {
    for (int x = 1; x <= std::min(columns_, Grid::kColumns); ++x) {
      VTermScreenCell cell{};
      vterm_screen_get_cell(screen_, VTermPos{y - 1, x - 1}, &cell);
      const int ch = cell.chars[0] == 0 ? ' ' : UnicodeToCp437(cell.chars[0]);
      std::uint8_t attr = 0xFF;
      if (VTERM_COLOR_IS_INDEXED(&cell.fg) && !VTERM_COLOR_IS_DEFAULT_FG(&cell.fg) &&
          VTERM_COLOR_IS_INDEXED(&cell.bg) && !VTERM_COLOR_IS_DEFAULT_BG(&cell.bg) &&
          cell.bg.indexed.idx < 8) {
        attr = PcAttribute(cell.fg.indexed.idx, cell.bg.indexed.idx, cell.attrs.bold != 0,
                           cell.attrs.blink != 0);
      }
      grid.At(x, y) = {static_cast<std::uint8_t>(ch < 0 ? '?' : ch), attr};
    }
  }
  VTermPos pos{};
  vterm_state_get_cursorpos(state_, &pos);
  grid.cursor_x = pos.col + 1;
  grid.cursor_y = pos.row + 1;
  grid.cursor_visible = cursor_visible;
  return grid;
}

bool Utf8Terminal::DefaultPen() const {
  VTermValue fg{}, bg{}, bold{}, blink{};
  vterm_state_get_penattr(state_, VTERM_ATTR_FOREGROUND, &fg);
  vterm_state_get_penattr(state_, VTERM_ATTR_BACKGROUND, &bg);
  vterm_state_get_penattr(state_, VTERM_ATTR_BOLD, &bold);
  vterm_state_get_penattr(state_, VTERM_ATTR_BLINK, &blink);
  return VTERM_COLOR_IS_DEFAULT_FG(&fg.color) && VTERM_COLOR_IS_DEFAULT_BG(&bg.color) &&
         !bold.boolean && !blink.boolean;
}

}  // namespace screentest
