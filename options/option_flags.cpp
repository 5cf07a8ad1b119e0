#include "options/option_flags.h"

namespace door {

bool GetFlagBit(std::uint8_t flags, std::uint8_t n) {
  return (flags >> (n - 1)) & 1;
}

std::uint8_t PackFlagBits(const std::uint8_t* eight) {
  std::uint8_t byte = 0;
  for (int k = 1; k <= 8; ++k)
    if (eight[k - 1] == 1) byte = static_cast<std::uint8_t>(byte | (1 << (k - 1)));
  return byte;
}

OptionFlags LoadOptionFlags(const ExitInfoRecord& record) {
  return LoadOptionFlags(record.Get(UserRecord::FlagsC), record.Get(UserRecord::FlagsD));
}

OptionFlags LoadOptionFlags(std::uint8_t c, std::uint8_t d) {
  OptionFlags flags;
  for (std::uint8_t n = 1; n <= 8; ++n) {
    flags.option[n] = GetFlagBit(c, n) ? 1 : 0;
    flags.option[8 + n] = GetFlagBit(d, n) ? 1 : 0;
  }
  return flags;
}

void StoreOptionFlags(const OptionFlags& flags, ExitInfoRecord& record) {
  record.Set(UserRecord::FlagsC, PackFlagBits(&flags.option[1]));
  record.Set(UserRecord::FlagsD, PackFlagBits(&flags.option[9]));
}

}  // namespace door
