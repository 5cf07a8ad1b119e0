// A call's result: the sysop's time keys told apart from the minutes the door's clock took, the
// options read from flag sets C and D, the local time stamp, and one list of fields for both
// the JSON and the environment of the program run after the call.
#include "tavrin/call_result.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <string>

#include "tavrin/after_program.h"
#include "tavrin/node_records.h"

namespace {

using namespace std::chrono_literals;
using tavrin::ReadMinutes;

// The records give only minutes left before and after; the door's running time tells how many
// of the minutes gone were its clock's, the rest are the sysop's. The sysop's time change used
// to show as negative minutes used.
TEST(ReadMinutes, TheSysopsTimeKeysAreNeverMinutesUsed) {
  const struct {
    const char* name;
    std::uint16_t before, after;
    std::chrono::milliseconds ran;
    int used, sysop;
  } cases[] = {
      {"nothing happened", 60, 60, 5s, 0, 0},
      {"two minutes given at once (was: used -2)", 60, 62, 5s, 0, 2},
      {"a minute taken at once", 60, 59, 5s, 0, -1},
      {"three minutes of the clock", 60, 57, 190s, 3, 0},
      {"three minutes of the clock and two given", 60, 59, 190s, 3, 2},
      {"three minutes of the clock and one taken", 60, 56, 190s, 3, -1},
      // Just past a minute's end the door's clock may not have taken it yet: either count.
      {"just past three minutes, the clock took three", 60, 57, 181s, 3, 0},
      {"just past three minutes, the clock took two", 60, 58, 181s, 2, 0},
      // Time ran out: the clock stops at 0, so a door that ran on shows nothing more.
      {"time ran out and the door ran on", 2, 0, 300s, 2, 0},
      // A minute given and used up is not told apart: the clock may have stopped at 0 before.
      {"a minute given, then time ran out", 1, 0, 121s, 1, 0},
      {"a minute taken, then time ran out", 2, 0, 61s, 1, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const tavrin::MinutesReading reading = ReadMinutes(c.before, c.after, c.ran);
    EXPECT_EQ(reading.used, c.used);
    EXPECT_EQ(reading.sysop, c.sysop);
    EXPECT_GE(reading.used, 0);
  }
}

// The name in the log and the program's result is the one the doors get: code page 437 cut to
// the record's 35 characters (shown in UTF-8); with no name, the handle the same way.
TEST(BeginCall, TheNameIsTheDoorsOrTheHandle) {
  const std::string long_cp437 = "J\x81rgen " + std::string(40, 'x');  // 0x81: u with diaeresis
  const struct {
    std::string name, handle, logged;
  } cases[] = {
      {"Ann Caller", "Annie", "Ann Caller"},
      {long_cp437, "", "J\xC3\xBCrgen " + std::string(28, 'x')},
      {"", "Annie", "Annie"},
      {"", "\x81" + std::string(40, 'h'), "\xC3\xBC" + std::string(34, 'h')},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    tavrin::DropCaller caller;
    caller.name = c.name;
    caller.handle = c.handle;
    caller.record_number = 7;
    caller.security = 30;
    caller.minutes_left = 45;
    const tavrin::CallResult result =
        tavrin::BeginCall(caller, 3, "setupdoor", "/bbs/DOOR32.SYS", std::nullopt,
                          tavrin::MakeExitInfo(caller, false));
    EXPECT_EQ(result.name, c.logged) << c.name << "|" << c.handle;
    EXPECT_EQ(result.link, "local");
    EXPECT_EQ(result.before.security, 30);
    EXPECT_EQ(result.before.minutes_left, 45);
    EXPECT_EQ(result.after.minutes_left, 45);  // nothing came back yet
  }
}

TEST(ReadOptions, TheAnswerSetUpAndFourteenItemsOfFlagSetsCAndD) {
  // C: bit 1 the answer, bits 2-8 items 1-7; D: bit 1 set up, bits 2-8 items 8-14.
  const tavrin::OptionsOf options = tavrin::ReadOptions(0x03, 0x81);
  EXPECT_TRUE(options.answer);
  EXPECT_TRUE(options.setup_done);
  const std::vector<bool> items = {true,  false, false, false, false, false, false,
                                   false, false, false, false, false, false, true};
  EXPECT_EQ(options.items, items);
  const tavrin::OptionsOf none = tavrin::ReadOptions(0, 0);
  EXPECT_FALSE(none.answer);
  EXPECT_FALSE(none.setup_done);
  EXPECT_EQ(none.items, std::vector<bool>(14, false));
}

TEST(LocalTimeStamp, IsIso8601WithTheMillisecondAndTheOffset) {
  const char* saved = getenv("TZ");
  const std::string old = saved != nullptr ? saved : "";
  const auto when = std::chrono::system_clock::time_point(1714566896123ms);  // 12:34:56.123 UTC
  const struct {
    const char* tz;
    const char* stamp;
  } cases[] = {
      {"UTC0", "2024-05-01T12:34:56.123+00:00"},
      {"CEST-2", "2024-05-01T14:34:56.123+02:00"},
      {"NST+3:30", "2024-05-01T09:04:56.123-03:30"},
  };
  for (const auto& c : cases) {
    setenv("TZ", c.tz, 1);
    EXPECT_EQ(tavrin::LocalTimeStamp(when), c.stamp) << c.tz;
  }
  if (saved != nullptr) {
    setenv("TZ", old.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
}

tavrin::CallResult Sample() {
  tavrin::CallResult result;
  result.pid = 4711;
  result.node = 2;
  result.door = "setupdoor";
  result.number = 12;
  result.name = "J\xC3\xBCrgen \"Jay\"";
  result.drop_file = "/bbs/node2/door32.sys";
  result.link = "telnet:fd:7";
  result.charset = "utf-8";
  result.before = {0x5A, 0xA5, 100, 60};
  result.after = {0x58, 0xA5, 0, 62};
  result.written_back = true;
  result.stored = tavrin::StoreOutcome::Stored;
  result.time = "2024-05-01T14:34:56.123+02:00";
  result.exit_code = 0;
  result.minutes_used = 0;
  result.sysop_minutes = 2;
  result.locked_out = true;
  return result;
}

TEST(AfterJson, OneObjectOfEveryFieldInOrder) {
  EXPECT_EQ(tavrin::AfterJson(Sample()),
            "{\"pid\": 4711, \"time\": \"2024-05-01T14:34:56.123+02:00\", \"node\": 2, "
            "\"number\": 12, \"name\": \"J\xC3\xBCrgen \\\"Jay\\\"\", \"door\": \"setupdoor\", "
            "\"drop_file\": \"/bbs/node2/door32.sys\", \"link\": \"telnet:fd:7\", "
            "\"charset\": \"utf-8\", \"exit_code\": 0, \"signal\": null, \"written_back\": true, "
            "\"stored\": \"yes\", "
            "\"flags_c_before\": 90, \"flags_c_after\": 88, \"flags_d_before\": 165, "
            "\"flags_d_after\": 165, \"answer\": \"no\", \"setup_done\": true, "
            "\"items\": [false, false, true, true, false, true, false, false, true, false, "
            "false, true, false, true], \"security_before\": 100, \"security_after\": 0, "
            "\"locked_out\": true, \"minutes_left_before\": 60, \"minutes_left_after\": 62, "
            "\"minutes_used\": 0, \"sysop_minutes\": 2}");
  tavrin::CallResult none = Sample();
  none.node.reset();
  none.number.reset();
  none.signal = 9;
  none.charset.reset();  // a door that said nothing
  const std::string json = tavrin::AfterJson(none);
  EXPECT_NE(json.find("\"charset\": null,"), std::string::npos) << json;
  EXPECT_NE(json.find("\"node\": null, \"number\": null,"), std::string::npos) << json;
  EXPECT_NE(json.find("\"signal\": 9,"), std::string::npos) << json;
}

TEST(AfterVariables, EachFieldAsTavrinAndItsName) {
  tavrin::CallResult result = Sample();
  result.node.reset();
  const std::vector<std::string> variables = tavrin::AfterVariables(result);
  for (const char* expected :
       {"TAVRIN_PID=4711", "TAVRIN_NODE=", "TAVRIN_NUMBER=12", "TAVRIN_NAME=J\xC3\xBCrgen \"Jay\"",
        "TAVRIN_SIGNAL=", "TAVRIN_WRITTEN_BACK=yes", "TAVRIN_FLAGS_C_AFTER=88", "TAVRIN_ANSWER=no",
        "TAVRIN_SETUP_DONE=yes", "TAVRIN_ITEM1=no", "TAVRIN_ITEM3=yes", "TAVRIN_ITEM14=yes",
        "TAVRIN_LOCKED_OUT=yes", "TAVRIN_SYSOP_MINUTES=2", "TAVRIN_CHARSET=utf-8"}) {
    EXPECT_NE(std::find(variables.begin(), variables.end(), expected), variables.end()) << expected;
  }
  // The fields, less the one list of items, plus its fourteen.
  EXPECT_EQ(variables.size(), tavrin::ResultFields(result).size() - 1 + 14);
  for (const std::string& variable : variables) {
    const std::string name = variable.substr(0, variable.find('='));
    EXPECT_TRUE(name.starts_with("TAVRIN_") && name.size() < variable.size()) << variable;
    EXPECT_EQ(name.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_"), std::string::npos)
        << variable;
  }
}

}  // namespace
