// The caller's sixteen options in flag sets C and D of the user record.
#pragma once

#include <array>
#include <cstdint>

#include "runtime/records.h"

namespace door {

// Options 1..16 at index 1..16 (index 0 unused); each 0 or 1.
struct OptionFlags {
  std::array<std::uint8_t, 17> option{};
  std::uint8_t& YesNoAnswer() { return option[1]; }
  std::uint8_t& SetupDone() { return option[9]; }
  // OptionItem k (1..14): option k + 1 for k <= 7, option k + 2 for k >= 8.
  std::uint8_t& OptionItem(int k) { return option[k <= 7 ? k + 1 : k + 2]; }
};

bool GetFlagBit(std::uint8_t flags, std::uint8_t n);
std::uint8_t PackFlagBits(const std::uint8_t* eight);
OptionFlags LoadOptionFlags(const ExitInfoRecord& record);
// The same from the two flag bytes themselves.
OptionFlags LoadOptionFlags(std::uint8_t flags_c, std::uint8_t flags_d);
void StoreOptionFlags(const OptionFlags& flags, ExitInfoRecord& record);

}  // namespace door
