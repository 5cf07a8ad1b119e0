// The record codec: little-endian fields and length-prefixed strings read and written in place,
// every other byte left as it was.
#include "runtime/records.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace door {
namespace {

TEST(RawRecord, IntegersAreLittleEndianAtTheirOffsets) {
  ExitInfoRecord r;
  r.bytes.fill(0xAA);
  r.Set(ExitInfoRecord::BaudRate, 38400);             // u16 at 0
  r.Set(ExitInfoRecord::TotalCalls, -2);              // i32 at 2
  r.Set(UserRecord::MinutesUsedToday, -30);           // i16 at 721
  r.Set(UserRecord::KbDownloadedToday, 0x01020304u);  // u32 at 717
  r.Set(ExitInfoRecord::NextOn, true);                // boolean at 1972
  EXPECT_EQ(r.bytes[0], 0x00);
  EXPECT_EQ(r.bytes[1], 0x96);
  EXPECT_EQ(r.bytes[2], 0xFE);
  EXPECT_EQ(r.bytes[5], 0xFF);
  EXPECT_EQ(r.bytes[721], 0xE2);
  EXPECT_EQ(r.bytes[722], 0xFF);
  EXPECT_EQ(r.bytes[717], 0x04);
  EXPECT_EQ(r.bytes[720], 0x01);
  EXPECT_EQ(r.bytes[1972], 1);
  EXPECT_EQ(r.Get(ExitInfoRecord::BaudRate), 38400);
  EXPECT_EQ(r.Get(ExitInfoRecord::TotalCalls), -2);
  EXPECT_EQ(r.Get(UserRecord::MinutesUsedToday), -30);
  EXPECT_EQ(r.Get(UserRecord::KbDownloadedToday), 0x01020304u);
  EXPECT_TRUE(r.Get(ExitInfoRecord::NextOn));
  EXPECT_EQ(r.bytes[6], 0xAA);  // the next field's bytes are untouched
}

TEST(RawRecord, StringsAreCutToTheirCapacityAndLeaveTheRestOfTheField) {
  ExitInfoRecord r;
  r.bytes.fill(0x55);
  r.Set(ExitInfoRecord::EventStartTime, "04:30:00");  // string[5] at 1258
  EXPECT_EQ(r.bytes[1258], 5);
  EXPECT_EQ(r.Get(ExitInfoRecord::EventStartTime), "04:30");
  EXPECT_EQ(r.bytes[1264], 0x55);  // the byte after the field
  r.Set(ExitInfoRecord::EventStartTime, "1");
  EXPECT_EQ(r.Get(ExitInfoRecord::EventStartTime), "1");
  EXPECT_EQ(r.bytes[1260], '4');  // old text after the length stays, as the BBS left it

  r.bytes[1258] = 200;  // a broken length byte reads as the capacity, never past the field
  EXPECT_EQ(r.Get(ExitInfoRecord::EventStartTime).size(), 5u);
}

// Regression: GCC 12 at -O2 dropped stores into a local record whose bytes were then copied
// into a std::string through a char pointer (the build turns its RTL dead-store elimination
// off for that compiler). First as the records meet it, then reduced to what the bug needs.
std::string RecordOfACall() {
  ExitInfoRecord info;
  info.Set(ExitInfoRecord::BaudRate, 38400);
  info.Set(ExitInfoRecord::TotalCalls, 4242);
  info.Set(ExitInfoRecord::LastCaller, "Mira Hollander");
  info.Set(ExitInfoRecord::MinutesLeft, 60);
  info.Set(UserRecord::Name, "Ann Caller");
  info.Set(UserRecord::Attribute, 8);
  return std::string(reinterpret_cast<const char*>(info.bytes.data()), info.bytes.size());
}

TEST(RawRecord, LocalRecordCopiedThroughACharPointerKeepsEveryStore) {
  const std::string bytes = RecordOfACall();
  EXPECT_EQ(static_cast<unsigned char>(bytes[1293]), 60);
  EXPECT_EQ(static_cast<unsigned char>(bytes[675]), 8);
}

// A local array of more than 256 bytes, a length byte and a text stored into it, then one
// byte more (a constant, or what a call gives), copied out: the stores were lost.
[[gnu::noinline]] std::uint8_t MinutesFromACall() {
  return 60;
}

[[gnu::noinline]] std::string ByteStoredAfterATextInALargeLocalArray(bool from_a_call) {
  std::array<std::uint8_t, 2363> bytes{};
  const std::string_view text = "Ann Caller";
  bytes[241] = static_cast<std::uint8_t>(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    bytes[242 + i] = static_cast<std::uint8_t>(text[i]);
  }
  if (from_a_call) {
    bytes[1293] = MinutesFromACall();
  } else {
    bytes[1293] = 60;
  }
  return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

TEST(RawRecord, ReducedDeadStoreCaseKeepsTheLastStore) {
  for (const bool from_a_call : {false, true}) {
    SCOPED_TRACE(from_a_call ? "after a call" : "a constant");
    const std::string bytes = ByteStoredAfterATextInALargeLocalArray(from_a_call);
    EXPECT_EQ(static_cast<unsigned char>(bytes[241]), 10);
    EXPECT_EQ(bytes.substr(242, 10), "Ann Caller");
    EXPECT_EQ(static_cast<unsigned char>(bytes[1293]), 60);
  }
}

}  // namespace
}  // namespace door
