// The PC text screen in memory and the local console's operations over it.
#include "platform/text_screen.h"

#include <algorithm>

namespace platform {

namespace {

constexpr std::uint8_t kBlank = ' ';

// CR, LF, BS and BEL: the bytes the console acts on rather than draws.
constexpr bool IsControl(std::uint8_t b) {
  return b <= 0x0D && ((1u << 0x0D | 1u << 0x0A | 1u << 0x08 | 1u << 0x07) >> b & 1u) != 0;
}

bool OnScreen(int x, int y) {
  return x >= 1 && x <= kScreenColumns && y >= 1 && y <= kScreenRows;
}

}  // namespace

std::uint8_t TextScreen::Char(int x, int y) const {
  return OnScreen(x, y) ? memory_[CellOffset(x, StoredRow(y))] : 0;
}

std::uint8_t TextScreen::Attr(int x, int y) const {
  return OnScreen(x, y) ? memory_[CellOffset(x, StoredRow(y)) + 1] : 0;
}

std::uint16_t TextScreen::Word(int x, int y) const {
  return static_cast<std::uint16_t>(Char(x, y) | (Attr(x, y) << 8));
}

void TextScreen::SetWord(int x, int y, std::uint16_t word) {
  if (!OnScreen(x, y)) return;
  const int at = CellOffset(x, StoredRow(y));
  const auto ch = static_cast<std::uint8_t>(word & 0xFF);
  const auto attr = static_cast<std::uint8_t>(word >> 8);
  if (memory_[at] == ch && memory_[at + 1] == attr) return;
  memory_[at] = ch;
  memory_[at + 1] = attr;
  ++version_;
}

std::uint8_t TextScreen::Byte(int offset) const {
  return offset >= 0 && offset < kScreenBytes ? memory_[StoredOffset(offset)] : 0;
}

void TextScreen::SetByte(int offset, std::uint8_t value) {
  if (offset < 0 || offset >= kScreenBytes) return;
  std::uint8_t& stored = memory_[StoredOffset(offset)];
  if (stored == value) return;
  stored = value;
  ++version_;
}

const std::array<std::uint8_t, kScreenBytes>& TextScreen::Memory() const {
  PutRingInOrder();
  return memory_;
}

void TextScreen::PutRingInOrder() const {
  if (top_ == 0) return;
  constexpr int kRowBytes = kScreenColumns * 2;
  std::rotate(memory_.begin(), memory_.begin() + top_ * kRowBytes,
              memory_.begin() + window_bottom_ * kRowBytes);
  top_ = 0;
}

void TextScreen::GotoXY(int x, int y) {
  if (x < 1 || x > kScreenColumns || y < 1 || y > window_bottom_) return;
  if (x == cursor_x_ && y == cursor_y_) return;
  cursor_x_ = x;
  cursor_y_ = y;
  ++version_;
}

void TextScreen::SetCursorRaw(int x, int y) {
  if (!OnScreen(x, y)) return;
  if (x == cursor_x_ && y == cursor_y_) return;
  cursor_x_ = x;
  cursor_y_ = y;
  ++version_;
}

void TextScreen::SetWindowBottom(int row) {
  PutRingInOrder();  // the ring is the window's rows
  row = std::clamp(row, 1, kScreenRows);
  window_bottom_ = row;
  if (cursor_y_ > row) {
    cursor_y_ = row;
    ++version_;
  }
}

void TextScreen::Write(std::string_view text) {
  if (text.empty()) return;
  std::size_t at = 0;
  while (at < text.size()) {
    const auto b = static_cast<std::uint8_t>(text[at]);
    if (!IsControl(b)) {
      std::size_t glyphs = at + 1;
      while (glyphs < text.size() && !IsControl(static_cast<std::uint8_t>(text[glyphs]))) ++glyphs;
      PutGlyphs(text.substr(at, glyphs - at));
      at = glyphs;
      continue;
    }
    ++at;
    switch (b) {
      case 0x0D:
        cursor_x_ = 1;
        break;
      case 0x0A:
        LineFeed();
        break;
      case 0x08:
        if (cursor_x_ > 1) --cursor_x_;
        break;
      default:  // 0x07
        ++bells_;
        break;
    }
  }
  ++version_;
}

void TextScreen::WriteGlyphs(std::string_view glyphs) {
  if (glyphs.empty()) return;
  PutGlyphs(glyphs);
  ++version_;
}

void TextScreen::PutGlyphs(std::string_view glyphs) {
  // Row by row: the cells up to column 80, then the wrap.
  while (!glyphs.empty()) {
    const std::size_t room = static_cast<std::size_t>(kScreenColumns - cursor_x_ + 1);
    const std::size_t n = std::min(room, glyphs.size());
    std::uint8_t* cell = Cell(cursor_x_, cursor_y_);
    for (std::size_t i = 0; i < n; ++i) {
      cell[2 * i] = static_cast<std::uint8_t>(glyphs[i]);
      cell[2 * i + 1] = attr_;
    }
    glyphs.remove_prefix(n);
    cursor_x_ += static_cast<int>(n);
    if (cursor_x_ > kScreenColumns) {
      cursor_x_ = 1;
      LineFeed();
    }
  }
}

void TextScreen::LineFeed() {
  // A line feed or a wrap on the window's last row (or below it, where only a BIOS cursor move
  // can have put the cursor) scrolls the window and leaves the cursor on its last row.
  if (cursor_y_ >= window_bottom_) {
    Scroll(1, 1, kScreenColumns, window_bottom_, 1, attr_);
    cursor_y_ = window_bottom_;
  } else {
    ++cursor_y_;
  }
}

void TextScreen::ClearWindow() {
  top_ = 0;  // every row of the window is blank, wherever it was stored
  for (int y = 1; y <= window_bottom_; ++y) {
    for (int x = 1; x <= kScreenColumns; ++x) {
      const int at = CellOffset(x, y);
      memory_[at] = kBlank;
      memory_[at + 1] = attr_;
    }
  }
  cursor_x_ = 1;
  cursor_y_ = 1;
  ++version_;
}

void TextScreen::Scroll(int x1, int y1, int x2, int y2, int n, std::uint8_t fill_attr) {
  x1 = std::max(x1, 1);
  y1 = std::max(y1, 1);
  x2 = std::min(x2, kScreenColumns);
  y2 = std::min(y2, kScreenRows);
  if (x1 > x2 || y1 > y2) return;
  const int height = y2 - y1 + 1;
  // As with the BIOS, a count of 0 or one that covers the whole rectangle clears it.
  if (n == 0 || n >= height || -n >= height) n = height;
  auto copy_row = [this, x1, x2](int from, int to) {
    std::copy(memory_.begin() + CellOffset(x1, from), memory_.begin() + CellOffset(x2, from) + 2,
              memory_.begin() + CellOffset(x1, to));
  };
  auto blank_row = [this, x1, x2, fill_attr](int y) {
    std::uint8_t* cell = &memory_[CellOffset(x1, y)];
    for (int x = x1; x <= x2; ++x, cell += 2) {
      cell[0] = kBlank;
      cell[1] = fill_attr;
    }
  };
  // The whole window scrolled up (text reaching its last row): the ring turns, and only the
  // rows that come in are written.
  if (n > 0 && x1 == 1 && x2 == kScreenColumns && y1 == 1 && y2 == window_bottom_) {
    top_ = (top_ + n) % window_bottom_;
    for (int y = y2 - n + 1; y <= y2; ++y) blank_row(StoredRow(y));
    ++version_;
    return;
  }
  PutRingInOrder();  // any other rectangle: the rows where they belong, then moved
  if (n > 0) {
    for (int y = y1; y + n <= y2; ++y) copy_row(y + n, y);
    for (int y = std::max(y1, y2 - n + 1); y <= y2; ++y) blank_row(y);
  } else {
    const int m = -n;
    for (int y = y2; y - m >= y1; --y) copy_row(y - m, y);
    for (int y = y1; y < y1 + m && y <= y2; ++y) blank_row(y);
  }
  ++version_;
}

void TextScreen::SetCursorVisible(bool visible) {
  if (visible == cursor_visible_) return;
  cursor_visible_ = visible;
  ++version_;
}

namespace detail {
constinit TextScreen g_screen;
}  // namespace detail

}  // namespace platform
