// ReadRaFiles in the process: what it leaves in DoorState (the failures, which end the
// program, are checked end to end in startup_e2e_test).
#include "runtime/ra_files.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "runtime/door_state.h"
#include "runtime/records.h"
#include "tests/support/bbs_fixture.h"
#include "tests/support/scripted_platform.h"

namespace {

using door::DoorState;
using door::RaConfigRecord;

class RaFiles : public testing::Test {
 protected:
  RaFiles() : old_cwd_(std::filesystem::current_path()) {
    EXPECT_EQ(chdir(dir_.path().c_str()), 0);
    setenv("RA", dir_.path().c_str(), 1);
  }
  ~RaFiles() override {
    [[maybe_unused]] const int rc = chdir(old_cwd_.c_str());
    unsetenv("RA");
  }
  scripted::Platform platform_;
  bbs::BbsDir dir_;
  std::string old_cwd_;
};

TEST_F(RaFiles, TheRecordsAreReadWhole) {
  dir_.WriteStandardFiles({}, 3);
  door::ReadRaFiles();
  const bbs::Bytes config = dir_.ReadFile("CONFIG.RA");
  const bbs::Bytes exit_info = dir_.ReadExitInfo();
  // CONFIG.RA as read, except that its SystemPath got a "\" at the end.
  for (std::size_t i = 0; i < RaConfigRecord::kSize; ++i) {
    if (i >= 1056 && i <= 1056 + 60) continue;
    ASSERT_EQ(DoorState.RaConfig.bytes[i], config[i]) << i;
  }
  EXPECT_TRUE(std::equal(DoorState.ExitInfo.bytes.begin(), DoorState.ExitInfo.bytes.end(),
                         exit_info.begin()));
  EXPECT_EQ(DoorState.Modem.ComPort, 3);
  EXPECT_EQ(DoorState.ExitInfoFile, "EXITINFO.BBS");
}

TEST_F(RaFiles, SystemPathGetsOneSeparatorAtTheEnd) {
  const std::string sixty(60, 'p');
  struct Case {
    std::string in_file;
    std::string in_memory;
  } cases[] = {
      {"C:\\RA", "C:\\RA\\"},
      {"C:\\RA\\", "C:\\RA\\"},
      {"/srv/bbs/", "/srv/bbs/"},  // "/" is the same separator here
      {"", ""},
      {sixty.substr(0, 59), sixty.substr(0, 59) + "\\"},
      {sixty, sixty},  // no room for the "\": cut to 60 again
  };
  for (const Case& c : cases) {
    bbs::ConfigRaOptions config;
    config.system_path = c.in_file;
    dir_.WriteConfigRa(config);
    dir_.WriteExitInfo({});
    dir_.WriteModemRa(1);
    door::ReadRaFiles();
    EXPECT_EQ(DoorState.RaConfig.Get(RaConfigRecord::SystemPath), c.in_memory) << c.in_file;
  }
}

TEST_F(RaFiles, ModemRaIsLookedForInTheSystemPathWithoutATrailingSeparator) {
  dir_.MakeDir("system");
  bbs::ConfigRaOptions config;
  config.system_path = dir_.Path("system");  // no separator at the end
  dir_.WriteConfigRa(config);
  dir_.WriteExitInfo({});
  dir_.WriteModemRa(4, "system/modem.ra");
  door::ReadRaFiles();
  EXPECT_EQ(DoorState.Modem.ComPort, 4);
}

TEST_F(RaFiles, ExitInfoIsWrittenBackUnderTheNameItWasReadFrom) {
  dir_.WriteStandardFiles();
  dir_.WriteFile("ExitInfo.Bbs", dir_.ReadExitInfo());
  dir_.Remove("EXITINFO.BBS");
  door::ReadRaFiles();
  EXPECT_EQ(DoorState.ExitInfoFile, "ExitInfo.Bbs");
}

}  // namespace
