#include "bench/ansi_art.h"

#include <cstdint>
#include <string>

namespace bench {
namespace {

// A small linear congruential generator: the art must be the same on every run.
class Lcg {
 public:
  std::uint32_t Next(std::uint32_t below) {
    state_ = state_ * 1103515245u + 12345u;
    return (state_ >> 16) % below;
  }

 private:
  std::uint32_t state_ = 20250101u;
};

// Letters, digits and the glyphs art is drawn with: light/medium/dark shade, full, lower and
// upper half blocks, single and double horizontal lines.
constexpr char kGlyphs[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789 "
    "\xB0\xB1\xB2\xDB\xDC\xDF\xC4\xCD\xB0\xB1\xB2\xDB";

std::string Sgr(Lcg& random) {
  const std::string fore = std::to_string(30 + random.Next(8));
  const std::string back = std::to_string(40 + random.Next(8));
  switch (random.Next(4)) {
    case 0:
      return "\x1B[" + fore + "m";
    case 1:
      return "\x1B[1;" + fore + "m";
    case 2:
      return "\x1B[" + fore + ";" + back + "m";
    default:
      return "\x1B[0;1;" + fore + ";" + back + "m";
  }
}

}  // namespace

std::string MakeAnsiArt(std::size_t size) {
  constexpr int kColumns = 79;
  Lcg random;
  std::string art = "\x1B[0m\x1B[2J";
  while (art.size() < size) {
    int column = 0;
    while (column < kColumns) {
      const int room = kColumns - column;
      int run = 3 + static_cast<int>(random.Next(10));
      if (run > room) run = room;
      if (random.Next(8) == 0) {
        art += "\x1B[" + std::to_string(run) + "C";  // leave the cells as they are
      } else {
        art += Sgr(random);
        for (int i = 0; i < run; ++i) art += kGlyphs[random.Next(sizeof kGlyphs - 1)];
      }
      column += run;
    }
    art += "\r\n";
  }
  return art;
}

}  // namespace bench
