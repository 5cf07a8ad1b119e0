// The PC text screen in memory and the local console's operations over it.
#include "platform/text_screen.h"

#include <algorithm>

namespace platform {

namespace {

constexpr std::uint8_t kBlank = ' ';

bool OnScreen(int x, int y) {
  return x >= 1 && x <= kScreenColumns && y >= 1 && y <= kScreenRows;
}

}  // namespace

TextScreen::TextScreen() {
  // A cleared PC screen: spaces in light grey on black.
  for (int i = 0; i < kScreenBytes; i += 2) {
    memory_[i] = kBlank;
    memory_[i + 1] = 0x07;
  }
}

std::uint8_t TextScreen::Char(int x, int y) const {
  return OnScreen(x, y) ? memory_[CellOffset(x, y)] : 0;
}

std::uint8_t TextScreen::Attr(int x, int y) const {
  return OnScreen(x, y) ? memory_[CellOffset(x, y) + 1] : 0;
}

std::uint16_t TextScreen::Word(int x, int y) const {
  return static_cast<std::uint16_t>(Char(x, y) | (Attr(x, y) << 8));
}

void TextScreen::SetWord(int x, int y, std::uint16_t word) {
  if (!OnScreen(x, y)) return;
  const int at = CellOffset(x, y);
  const auto ch = static_cast<std::uint8_t>(word & 0xFF);
  const auto attr = static_cast<std::uint8_t>(word >> 8);
  if (memory_[at] == ch && memory_[at + 1] == attr) return;
  memory_[at] = ch;
  memory_[at + 1] = attr;
  ++version_;
}

std::uint8_t TextScreen::Byte(int offset) const {
  return offset >= 0 && offset < kScreenBytes ? memory_[offset] : 0;
}

void TextScreen::SetByte(int offset, std::uint8_t value) {
  if (offset < 0 || offset >= kScreenBytes) return;
  if (memory_[offset] == value) return;
  memory_[offset] = value;
  ++version_;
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
  row = std::clamp(row, 1, kScreenRows);
  window_bottom_ = row;
  if (cursor_y_ > row) {
    cursor_y_ = row;
    ++version_;
  }
}

void TextScreen::Write(std::string_view text) {
  if (text.empty()) return;
  // A line feed or a wrap on the window's last row (or below it, where only a BIOS cursor move
  // can have put the cursor) scrolls the window and leaves the cursor on its last row.
  auto line_feed = [this] {
    if (cursor_y_ >= window_bottom_) {
      Scroll(1, 1, kScreenColumns, window_bottom_, 1, attr_);
      cursor_y_ = window_bottom_;
    } else {
      ++cursor_y_;
    }
  };
  for (const char c : text) {
    const auto b = static_cast<std::uint8_t>(c);
    switch (b) {
      case 0x0D:
        cursor_x_ = 1;
        break;
      case 0x0A:
        line_feed();
        break;
      case 0x08:
        if (cursor_x_ > 1) --cursor_x_;
        break;
      case 0x07:
        ++bells_;
        break;
      default: {
        const int at = CellOffset(cursor_x_, cursor_y_);
        memory_[at] = b;
        memory_[at + 1] = attr_;
        if (++cursor_x_ > kScreenColumns) {
          cursor_x_ = 1;
          line_feed();
        }
        break;
      }
    }
  }
  ++version_;
}

void TextScreen::ClearWindow() {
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
    for (int x = x1; x <= x2; ++x) {
      memory_[CellOffset(x, y)] = kBlank;
      memory_[CellOffset(x, y) + 1] = fill_attr;
    }
  };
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

TextScreen& Screen() {
  static TextScreen screen;
  return screen;
}

}  // namespace platform
