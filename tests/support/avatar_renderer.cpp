#include "tests/support/avatar_renderer.h"

#include <algorithm>
#include <vector>

namespace screentest {

namespace {

std::vector<int> Numbers(const std::string& params) {
  std::vector<int> out;
  int value = -1;
  for (const char c : params) {
    if (c >= '0' && c <= '9') {
      value = (value < 0 ? 0 : value * 10) + (c - '0');
    } else if (c == ';') {
      out.push_back(value);
      value = -1;
    }
  }
  out.push_back(value);
  return out;
}

}  // namespace

AvatarRenderer::AvatarRenderer() {
  grid_.cells.fill(Cell{' ', 0x07});
}

void AvatarRenderer::ClearRect(int x1, int y1, int x2, int y2) {
  for (int y = y1; y <= y2; ++y) {
    for (int x = x1; x <= x2; ++x) grid_.At(x, y) = {' ', attr_};
  }
}

void AvatarRenderer::LineFeed() {
  if (grid_.cursor_y < Grid::kRows) {
    ++grid_.cursor_y;
    return;
  }
  std::copy(grid_.cells.begin() + Grid::kColumns, grid_.cells.end(), grid_.cells.begin());
  ClearRect(1, Grid::kRows, Grid::kColumns, Grid::kRows);
}

void AvatarRenderer::Put(std::uint8_t ch) {
  if (wrap_pending_) {
    wrap_pending_ = false;
    grid_.cursor_x = 1;
    LineFeed();
  }
  grid_.At(grid_.cursor_x, grid_.cursor_y) = {ch, attr_};
  if (grid_.cursor_x == Grid::kColumns) {
    wrap_pending_ = true;
  } else {
    ++grid_.cursor_x;
  }
}

void AvatarRenderer::Sgr() {
  for (int n : Numbers(params_)) {
    if (n <= 0) {
      attr_ = 0x07;
    } else if (n == 1) {
      attr_ |= 0x08;
    } else if (n == 5) {
      attr_ |= 0x80;
    } else if (n == 22) {
      attr_ &= 0xF7;
    } else if (n == 25) {
      attr_ &= 0x7F;
    } else if (n >= 30 && n <= 37) {
      attr_ = static_cast<std::uint8_t>((attr_ & 0xF8) | PcColour(n - 30));
    } else if (n >= 40 && n <= 47) {
      attr_ = static_cast<std::uint8_t>((attr_ & 0x8F) | PcColour(n - 40) << 4);
    }
  }
}

void AvatarRenderer::Csi(char final) {
  const std::vector<int> n = Numbers(params_);
  const int first = n[0] < 1 ? 1 : n[0];
  int& x = grid_.cursor_x;
  int& y = grid_.cursor_y;
  if (final != 'm') wrap_pending_ = false;
  switch (final) {
    case 'm':
      Sgr();
      break;
    case 'H':
    case 'f':
      y = std::clamp(first, 1, Grid::kRows);
      x = std::clamp(n.size() > 1 && n[1] > 0 ? n[1] : 1, 1, Grid::kColumns);
      break;
    case 'A':
      y = std::max(1, y - first);
      break;
    case 'B':
      y = std::min(Grid::kRows, y + first);
      break;
    case 'C':
      x = std::min(Grid::kColumns, x + first);
      break;
    case 'D':
      x = std::max(1, x - first);
      break;
    case 'K':
      ClearRect(x, y, Grid::kColumns, y);
      break;
    case 'J':
      if (n[0] == 2) {
        ClearRect(1, 1, Grid::kColumns, Grid::kRows);
        x = y = 1;
      }
      break;
    default:
      break;
  }
}

void AvatarRenderer::Feed(std::string_view bytes) {
  for (const char c : bytes) {
    const auto b = static_cast<std::uint8_t>(c);
    switch (state_) {
      case State::Text:
        switch (b) {
          case 0x00:
            break;
          case 0x07:
            ++bells_;
            break;
          case 0x08:
            wrap_pending_ = false;
            if (grid_.cursor_x > 1) --grid_.cursor_x;
            break;
          case 0x0A:
            wrap_pending_ = false;
            LineFeed();
            break;
          case 0x0C:
            wrap_pending_ = false;
            attr_ = 0x03;
            ClearRect(1, 1, Grid::kColumns, Grid::kRows);
            grid_.cursor_x = grid_.cursor_y = 1;
            break;
          case 0x0D:
            wrap_pending_ = false;
            grid_.cursor_x = 1;
            break;
          case 0x16:
            state_ = State::Avt;
            break;
          case 0x19:
            state_ = State::RepeatChar;
            break;
          case 0x1B:
            state_ = State::Esc;
            break;
          default:
            Put(b);
            break;
        }
        break;
      case State::Avt:
        state_ = State::Text;
        if (b != 0x01 && b != 0x02 && b != 0x08) wrap_pending_ = false;
        switch (b) {
          case 0x01:
            state_ = State::AvtAttr;
            break;
          case 0x02:
            attr_ |= 0x80;
            break;
          case 0x03:
            grid_.cursor_y = std::max(1, grid_.cursor_y - 1);
            break;
          case 0x04:
            grid_.cursor_y = std::min(Grid::kRows, grid_.cursor_y + 1);
            break;
          case 0x05:
            grid_.cursor_x = std::max(1, grid_.cursor_x - 1);
            break;
          case 0x06:
            grid_.cursor_x = std::min(Grid::kColumns, grid_.cursor_x + 1);
            break;
          case 0x07:
            ClearRect(grid_.cursor_x, grid_.cursor_y, Grid::kColumns, grid_.cursor_y);
            break;
          case 0x08:
            state_ = State::AvtRow;
            break;
          default:
            break;
        }
        break;
      case State::AvtAttr:
        attr_ = b & 0x7F;
        state_ = State::Text;
        break;
      case State::AvtRow:
        pending_ = b;
        state_ = State::AvtColumn;
        break;
      case State::AvtColumn:
        wrap_pending_ = false;
        grid_.cursor_y = std::clamp(static_cast<int>(pending_), 1, Grid::kRows);
        grid_.cursor_x = std::clamp(static_cast<int>(b), 1, Grid::kColumns);
        state_ = State::Text;
        break;
      case State::RepeatChar:
        pending_ = b;
        state_ = State::RepeatCount;
        break;
      case State::RepeatCount:
        for (int i = 0; i < b; ++i) Put(pending_);
        state_ = State::Text;
        break;
      case State::Esc:
        if (b == '[') {
          params_.clear();
          state_ = State::Csi;
        } else {
          state_ = State::Text;
        }
        break;
      case State::Csi:
        if ((b >= '0' && b <= '9') || b == ';' || b == '?') {
          params_ += c;
        } else {
          Csi(c);
          state_ = State::Text;
        }
        break;
    }
  }
}

}  // namespace screentest
