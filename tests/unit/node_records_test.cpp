// The RemoteAccess records tavrin writes for a caller: what the drop file gives, in the fields
// the doors read, and nothing else.
#include "tavrin/node_records.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using door::ExitInfoRecord;
using door::GraphicsMode;
using door::RaConfigRecord;
namespace user = door::UserRecord;

TEST(NodeRecords, ConfigRaIsVersion200WithTheTimeOutAndTheStatusColours) {
  const RaConfigRecord config = tavrin::MakeConfigRa(77);
  EXPECT_EQ(config.Get(RaConfigRecord::Version), 0x200);
  EXPECT_EQ(config.Get(RaConfigRecord::InactivitySeconds), 77);
  EXPECT_EQ(config.Get(RaConfigRecord::StatusFore), 15);
  EXPECT_EQ(config.Get(RaConfigRecord::StatusBack), 0);
  EXPECT_EQ(config.Get(RaConfigRecord::SystemPath), "");
}

// A speed of 0 is a local call to the doors: a remote caller never has it.
TEST(NodeRecords, ARemoteCallAlwaysHasASpeed) {
  const struct {
    std::uint32_t speed;
    bool remote;
    std::uint16_t written;
  } cases[] = {
      {38400, true, 38400},  // as written
      {0, true, 65535},      // unknown: kRemoteSpeedWhenUnknown, beyond what the field holds
      {65535, true, 65535}, {115200, true, 65535}, {38400, false, 0}, {0, false, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tavrin::RecordSpeed(c.speed, c.remote), c.written) << c.speed << " " << c.remote;
  }
}

TEST(NodeRecords, ExitInfoHoldsTheCallerAndNothingElse) {
  tavrin::DropCaller caller;
  caller.name = std::string(60, 'N');
  caller.handle = "Annie";
  caller.location = "Leiden, NL";
  caller.voice_phone = "071-555-0101";
  caller.data_phone = "071-555-0102";
  caller.last_date = "12-24-95";
  caller.last_time = "20:15";
  caller.birth_date = "07-04-70";
  caller.security = 100;
  caller.minutes_left = 60;
  caller.times_called = 17;
  caller.uploads = 4;
  caller.downloads = 9;
  caller.uploads_k = 640;
  caller.downloads_k = 5120;
  caller.kb_downloaded_today = 120;
  caller.speed = 38400;
  const struct {
    GraphicsMode graphics;
    std::uint8_t attribute, attribute2;
  } modes[] = {{GraphicsMode::Plain, 0x00, 0x00},
               {GraphicsMode::Ansi, 0x08, 0x00},
               {GraphicsMode::Avatar, 0x08, 0x02}};
  for (const auto& m : modes) {
    caller.graphics = m.graphics;
    const ExitInfoRecord r = tavrin::MakeExitInfo(caller, true);
    EXPECT_EQ(r.Get(user::Attribute), m.attribute);
    EXPECT_EQ(r.Get(user::Attribute2), m.attribute2);
    EXPECT_EQ(r.Get(user::Name), std::string(35, 'N')) << "cut to the field";
    EXPECT_EQ(r.Get(user::Handle), "Annie");
    EXPECT_EQ(r.Get(user::Location), "Leiden, NL");
    EXPECT_EQ(r.Get(user::VoicePhone), "071-555-0101");
    EXPECT_EQ(r.Get(user::DataPhone), "071-555-0102");
    EXPECT_EQ(r.Get(user::LastDate), "12-24-95");
    EXPECT_EQ(r.Get(user::LastTime), "20:15");
    EXPECT_EQ(r.Get(user::BirthDate), "07-04-70");
    EXPECT_EQ(r.Get(user::Security), 100);
    EXPECT_EQ(r.Get(ExitInfoRecord::MinutesLeft), 60);
    EXPECT_EQ(r.Get(user::TimesCalled), 17);
    EXPECT_EQ(r.Get(user::Uploads), 4);
    EXPECT_EQ(r.Get(user::Downloads), 9);
    EXPECT_EQ(r.Get(user::UploadsK), 640);
    EXPECT_EQ(r.Get(user::DownloadsK), 5120);
    EXPECT_EQ(r.Get(user::KbDownloadedToday), 120u);
    EXPECT_EQ(r.Get(ExitInfoRecord::BaudRate), 38400);
    EXPECT_EQ(r.Get(user::FlagsC), 0) << "the store's flags go there";
    EXPECT_EQ(r.Get(user::FlagsD), 0);
  }
  EXPECT_EQ(tavrin::MakeExitInfo(caller, false).Get(ExitInfoRecord::BaudRate), 0) << "local";

  // What the drop file does not give stays 0: an empty caller's record is all zeros.
  const ExitInfoRecord empty = tavrin::MakeExitInfo(tavrin::DropCaller{}, false);
  for (std::size_t i = 0; i < empty.bytes.size(); ++i) ASSERT_EQ(empty.bytes[i], 0) << i;
}

}  // namespace
