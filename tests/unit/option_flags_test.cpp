// The sixteen options in flag sets C and D of the user record.
#include "options/option_flags.h"

#include <gtest/gtest.h>

#include <array>

namespace door {
namespace {

ExitInfoRecord RecordWith(std::uint8_t c, std::uint8_t d) {
  ExitInfoRecord record;
  record.Set(UserRecord::FlagsC, c);
  record.Set(UserRecord::FlagsD, d);
  return record;
}

TEST(GetFlagBit, FlagNIsBitNMinusOne) {
  struct Case {
    std::uint8_t byte, n;
    bool on;
  };
  const Case cases[] = {{1, 1, true},    {1, 2, false},    {128, 8, true}, {127, 8, false},
                        {0x10, 5, true}, {0xEF, 5, false}, {0, 1, false}};
  for (const Case& c : cases)
    EXPECT_EQ(GetFlagBit(c.byte, c.n), c.on) << int(c.byte) << " flag " << int(c.n);
  for (std::uint8_t n = 1; n <= 8; ++n) EXPECT_TRUE(GetFlagBit(255, n)) << int(n);
}

TEST(PackFlagBits, SumsTheFlagsThatAreExactlyOne) {
  struct Case {
    std::array<std::uint8_t, 8> flags;
    std::uint8_t byte;
  };
  const Case cases[] = {
      {{0, 0, 0, 0, 0, 0, 0, 0}, 0},    {{1, 1, 1, 1, 1, 1, 1, 1}, 255},
      {{1, 0, 0, 0, 0, 0, 0, 0}, 1},    {{0, 0, 0, 0, 0, 0, 0, 1}, 128},
      {{0, 1, 0, 1, 0, 0, 1, 0}, 0x4A}, {{2, 255, 1, 0, 0, 0, 0, 0}, 4},
  };
  for (const Case& c : cases) {
    const std::array<std::uint8_t, 8> before = c.flags;
    EXPECT_EQ(PackFlagBits(c.flags.data()), c.byte);
    EXPECT_EQ(c.flags, before);
  }
}

TEST(LoadOptionFlags, OptionsOneToEightAreSetCAndNineToSixteenSetD) {
  OptionFlags flags = LoadOptionFlags(RecordWith(0x01, 0x01));
  EXPECT_EQ(flags.YesNoAnswer(), 1);
  EXPECT_EQ(flags.SetupDone(), 1);
  for (int k = 1; k <= 14; ++k) EXPECT_EQ(flags.OptionItem(k), 0) << "item " << k;

  flags = LoadOptionFlags(RecordWith(0x80, 0x00));
  for (int n = 1; n <= 16; ++n) EXPECT_EQ(flags.option[n], n == 8 ? 1 : 0) << "option " << n;
  EXPECT_EQ(flags.OptionItem(7), 1);

  // Item k is the flag of value 2^k in set C for k <= 7 and 2^(k-7) in set D for k >= 8.
  for (int k = 1; k <= 14; ++k) {
    const auto c = static_cast<std::uint8_t>(k <= 7 ? 1 << k : 0);
    const auto d = static_cast<std::uint8_t>(k >= 8 ? 1 << (k - 7) : 0);
    flags = LoadOptionFlags(RecordWith(c, d));
    for (int j = 1; j <= 14; ++j) EXPECT_EQ(flags.OptionItem(j), j == k ? 1 : 0) << k << "/" << j;
    EXPECT_EQ(flags.YesNoAnswer(), 0);
    EXPECT_EQ(flags.SetupDone(), 0);
  }
}

TEST(StoreOptionFlags, LoadThenStoreGivesBackEveryPairOfBytes) {
  for (int c = 0; c <= 255; ++c) {
    for (int d = 0; d <= 255; ++d) {
      ExitInfoRecord record = RecordWith(std::uint8_t(c), std::uint8_t(d));
      const OptionFlags flags = LoadOptionFlags(record);
      for (int n = 1; n <= 16; ++n) ASSERT_LE(flags.option[n], 1);
      record.Set(UserRecord::FlagsC, std::uint8_t(~c));
      record.Set(UserRecord::FlagsD, std::uint8_t(~d));
      StoreOptionFlags(flags, record);
      ASSERT_EQ(record.Get(UserRecord::FlagsC), c);
      ASSERT_EQ(record.Get(UserRecord::FlagsD), d);
    }
  }
}

TEST(StoreOptionFlags, ChangesOnlyTheTwoFlagBytes) {
  ExitInfoRecord record;
  for (std::size_t i = 0; i < record.bytes.size(); ++i) record.bytes[i] = std::uint8_t(i * 7 + 3);
  const ExitInfoRecord before = record;
  OptionFlags flags;
  flags.OptionItem(8) = 1;
  StoreOptionFlags(flags, record);
  EXPECT_EQ(record.Get(UserRecord::FlagsC), 0);
  EXPECT_EQ(record.Get(UserRecord::FlagsD), 2);
  flags.SetupDone() = 1;
  StoreOptionFlags(flags, record);
  EXPECT_EQ(record.Get(UserRecord::FlagsD), 3);
  for (std::size_t i = 0; i < record.bytes.size(); ++i) {
    if (i == 679 || i == 680) continue;
    ASSERT_EQ(record.bytes[i], before.bytes[i]) << "offset " << i;
  }
}

}  // namespace
}  // namespace door
