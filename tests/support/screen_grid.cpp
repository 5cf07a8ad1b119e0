#include "tests/support/screen_grid.h"

#include <cstdio>

#include "tests/support/cp437.h"

namespace screentest {

std::string Grid::RowText(int y) const {
  std::string row;
  for (int x = 1; x <= kColumns; ++x) row += static_cast<char>(At(x, y).ch);
  return row;
}

std::uint8_t PcColour(int ansi) {
  static constexpr std::uint8_t kPcColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  return kPcColour[ansi & 7];
}

std::uint8_t PcAttribute(int fg, int bg, bool bold, bool blink) {
  const bool known_fg = fg >= 0 && fg < 16;
  const bool known_bg = bg >= 0 && bg < 16;
  int attr = (known_fg ? PcColour(fg) : 7) | (known_bg ? PcColour(bg) : 0) << 4;
  if (bold || (known_fg && fg >= 8)) attr |= 0x08;
  if (blink) attr |= 0x80;
  return static_cast<std::uint8_t>(attr);
}

Grid FromTextScreen(const platform::TextScreen& screen) {
  Grid grid;
  for (int y = 1; y <= Grid::kRows; ++y) {
    for (int x = 1; x <= Grid::kColumns; ++x)
      grid.At(x, y) = {screen.Char(x, y), screen.Attr(x, y)};
  }
  grid.cursor_x = screen.CursorX();
  grid.cursor_y = screen.CursorY();
  grid.cursor_visible = screen.CursorVisible();
  return grid;
}

std::string TextDump(const Grid& grid, int first, int last, bool utf8) {
  std::string out;
  for (int y = first; y <= last; ++y) {
    std::string row = grid.RowText(y);
    while (!row.empty() && row.back() == ' ') row.pop_back();
    if (utf8) {
      std::string text;
      for (const char c : row) text += Utf8(Cp437ToUnicode(static_cast<std::uint8_t>(c)));
      row = text;
    }
    out += row;
    if (y != last) out += '\n';
  }
  return out;
}

std::string AttrDump(const Grid& grid, int first, int last) {
  std::string out;
  char hex[3];
  for (int y = first; y <= last; ++y) {
    for (int x = 1; x <= Grid::kColumns; ++x) {
      std::snprintf(hex, sizeof hex, "%02X", grid.At(x, y).attr);
      out += hex;
    }
    if (y != last) out += '\n';
  }
  return out;
}

namespace {

std::string Show(const Cell& c) {
  char hex[3];
  std::snprintf(hex, sizeof hex, "%02X", c.attr);
  return "'" + Utf8(Cp437ToUnicode(c.ch)) + "' " + hex;
}

}  // namespace

std::string Differences(const Grid& a, const Grid& b, int first, int last, bool compare_cursor,
                        int max_listed) {
  std::string out;
  int listed = 0;
  int total = 0;
  for (int y = first; y <= last; ++y) {
    for (int x = 1; x <= Grid::kColumns; ++x) {
      const Cell& p = a.At(x, y);
      const Cell& q = b.At(x, y);
      const bool same =
          p.ch == q.ch && (p.ch == ' ' ? (p.attr & 0x70) == (q.attr & 0x70) : p.attr == q.attr);
      if (same) continue;
      ++total;
      if (listed++ < max_listed) {
        out += "(" + std::to_string(x) + "," + std::to_string(y) + ") " + Show(p) + " vs " +
               Show(q) + "\n";
      }
    }
  }
  if (total > max_listed) out += "... " + std::to_string(total) + " cells differ\n";
  if (compare_cursor && (a.cursor_x != b.cursor_x || a.cursor_y != b.cursor_y)) {
    out += "cursor (" + std::to_string(a.cursor_x) + "," + std::to_string(a.cursor_y) + ") vs (" +
           std::to_string(b.cursor_x) + "," + std::to_string(b.cursor_y) + ")\n";
  }
  return out;
}

}  // namespace screentest
