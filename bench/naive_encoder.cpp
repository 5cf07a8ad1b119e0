#include "bench/naive_encoder.h"

#include <string>

#include "runtime/screen_output.h"

namespace bench {
namespace {

constexpr std::uint16_t kBlank = 0x0720;  // a space in light grey on black

std::string ClearScreen(door::GraphicsMode mode) {
  switch (mode) {
    case door::GraphicsMode::Avatar:
      return std::string("\x0C\x16\x01\x07", 4);
    case door::GraphicsMode::Ansi:
      return "\x1B[0m\x1B[2J";
    case door::GraphicsMode::Plain:
      return "\x0C";
  }
  return "";
}

std::string Position(door::GraphicsMode mode, int x, int y) {
  if (mode == door::GraphicsMode::Avatar) {
    return std::string{'\x16', '\x08', static_cast<char>(y), static_cast<char>(x)};
  }
  return "\x1B[" + std::to_string(y) + ";" + std::to_string(x) + "H";
}

std::string FullSgr(std::uint8_t attr) {
  std::string sgr = "\x1B[0;";
  if (attr & 0x80) sgr += "5;";
  if (attr & 0x08) sgr += "1;";
  sgr += '3';
  sgr += static_cast<char>('0' + door::ColorMap[attr & 7]);
  sgr += ";4";
  sgr += static_cast<char>('0' + door::ColorMap[(attr >> 4) & 7]);
  sgr += 'm';
  return sgr;
}

}  // namespace

std::string NaiveEncode(const DrawnCells& cells, door::GraphicsMode mode, int rows) {
  std::string out;
  if (cells.cleared) out += ClearScreen(mode);
  auto sent = [&](int index) {
    return cells.written[index] && !(cells.cleared && cells.words[index] == kBlank);
  };
  for (int y = 1; y <= rows; ++y) {
    int x = 1;
    while (x <= platform::kScreenColumns) {
      const int start = (y - 1) * platform::kScreenColumns + (x - 1);
      if (!sent(start)) {
        ++x;
        continue;
      }
      const std::uint8_t attr = static_cast<std::uint8_t>(cells.words[start] >> 8);
      out += Position(mode, x, y);
      out += FullSgr(attr);
      int index = start;
      while (x <= platform::kScreenColumns && sent(index) &&
             static_cast<std::uint8_t>(cells.words[index] >> 8) == attr) {
        out += static_cast<char>(cells.words[index] & 0xFF);
        ++x;
        ++index;
      }
    }
  }
  out += Position(mode, cells.cursor_x, cells.cursor_y);
  return out;
}

}  // namespace bench
