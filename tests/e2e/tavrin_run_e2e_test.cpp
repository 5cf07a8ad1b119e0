// tavrin run under a stand-in BBS: the real tool hosting the real doors, the caller on a
// socketpair (or the sysop at a pty console for a local call), the options in a real store.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/records.h"
#include "tests/e2e/tavrin_bbs.h"
#include "tests/support/call_log_lines.h"
#include "tests/support/door_screens.h"

namespace {

using tavrinbbs::AnnInTheSettingsDoor;
using tavrinbbs::Bbs;
using tavrinbbs::DoorPid;
using tavrinbbs::ExpectSocketStillUsable;
using tavrinbbs::kAnnStored;
using tavrinbbs::NodeDirectoriesLeft;
using tavrinbbs::OneEndLine;
using tavrinbbs::RecordOf;
using tavrinbbs::StoreAnn;
using tavrinbbs::Variable;

// The tests of the host that involve the store, on each kind of store.
class TavrinRunE2e : public testing::TestWithParam<tavrinbbs::StoreKind> {};
// Each TEST_P below runs once per store kind and passes GetParam() to its Bbs, while the plain
// TEST cases build a Bbs with no argument. Both forms share the name TavrinRunE2e: the
// parameterised ones are listed under "Stores/", but gtest builds a class from suite and test name
// for either form, so a test name must not be used in both.
INSTANTIATE_TEST_SUITE_P(Stores, TavrinRunE2e, tavrinbbs::kStoreKinds, tavrinbbs::StoreKindName);

// A caller typing `keys`, on the socket or at the sysop's console.
void Type(doorproc::DoorProcess& door, bool at_console, std::string_view keys) {
  // A failed assert here returns from this helper only. The failure is recorded, but the test that
  // called it goes on to wait for the door.
  ASSERT_TRUE(at_console ? door.WriteToConsole(keys) : door.SendToDoor(keys));
}

// The settings door stores the caller's edit, and the logon door for the same caller starts
// from it: with the options set up, Enter on " No! " ends it at once (a caller never set up
// would be taken into the editor instead).
TEST_P(TavrinRunE2e, SettingsDoorStoresAndLogonDoorSeesTheOptions) {
  // The listing of a caller after the settings door turned item 1 on.
  const std::string kOneItemOn =
      "\tC=02\tD=01\tanswer No!\tset up\titems on off off off off off off off off"
      " off off off off off\n";
  // Each case is one way for a BBS to hand over the caller: which drop file, which --link, and
  // where the connection sits. `listed` is the whole store listing expected after the settings
  // door and again after the logon door, because the second must leave the options as they are.
  const struct {
    const char* name;
    const char* drop_name;
    std::vector<std::string> lines;
    std::vector<std::string> args;
    doorproc::Caller caller;
    bool at_console;
    std::string listed;
  } cases[] = {
      {"DOOR32.SYS, the socket at descriptor 7",
       "door32.sys",
       tavrinbbs::Door32Lines({}),
       {},
       doorproc::Caller::SocketOnly,
       false,
       "12\tAnn Caller" + kOneItemOn},
      {"DOOR.SYS, the caller on standard input and output",
       "DOOR.SYS",
       tavrinbbs::DoorSysLines({}),
       {"--link", "stdio"},
       doorproc::Caller::Stdio,
       false,
       "33\tBob Caller" + kOneItemOn},
      {"DOOR32.SYS telnet on descriptor 0, the socket as standard input and output (inetd)",
       "door32.sys",
       tavrinbbs::Door32Lines({.comm_type = 2, .handle = 0}),
       {},
       doorproc::Caller::Stdio,
       false,
       "12\tAnn Caller" + kOneItemOn},
      {"DOOR32.SYS with --link stdio, its handle not the door's (a BBS that redirects stdio)",
       "DOOR32.SYS",
       tavrinbbs::Door32Lines({.comm_type = 2, .handle = 9}),
       {"--link", "stdio"},
       doorproc::Caller::Stdio,
       false,
       "12\tAnn Caller" + kOneItemOn},
      {"DOOR32.SYS, a local call at the sysop's console",
       "DOOR32.SYS",
       tavrinbbs::Door32Lines({.comm_type = 0, .handle = 0}),
       {},
       doorproc::Caller::None,
       true,
       "12\tAnn Caller" + kOneItemOn},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new Bbs for each case starts with no stored caller, so the options listed at the end can
    // only come from this case's own settings door.
    Bbs bbs(GetParam());
    bbs.dir.MakeDir("node1");
    const std::string drop = bbs.dir.Path(std::string("node1/") + c.drop_name);
    bbs.dir.WriteText(std::string("node1/") + c.drop_name, tavrinbbs::DosText(c.lines));
    // The order matters: both doors share this Bbs and its store, and the logon door needs the
    // options that the settings door has just put there. Each door is a tavrin process of its own,
    // so the options travel through the store and not through memory.
    for (const char* door_program : {SETUPDOOR_PATH, LOGONDOOR_PATH}) {
      SCOPED_TRACE(door_program);
      doorproc::Options options = bbs.Run(drop, door_program, c.args);
      options.caller = c.caller;
      // The default DOOR32.SYS lines name handle 7, so the caller's socket has to be at that
      // number in tavrin. The cases with handle 0 or 9 reach the caller through standard input and
      // output instead.
      options.caller_fd = 7;
      options.keep_door_end = true;
      options.console = c.at_console ? doorproc::ConsoleMode::Pty : doorproc::ConsoleMode::None;
      doorproc::DoorProcess door(options);
      // The settings door: flip item 1, Enter. The logon door: Enter on the answer.
      const bool settings = std::string_view(door_program) == SETUPDOOR_PATH;
      // The keys are sent at once, without waiting for a screen, so they may already be there when
      // the door first reads. The logon door gets a single Enter: were it to open the editor, that
      // would not be the quick end this test relies on.
      Type(door, c.at_console, settings ? " \r" : "\r");
      const doorproc::ExitStatus status = door.Wait();
      EXPECT_TRUE(status.Exited(0)) << status.Describe() << "\n" << door.Stderr();
      // After the settings door this shows that the edit was stored. After the logon door the same
      // text shows that the run neither changed the options nor added a second caller.
      EXPECT_EQ(bbs.Listed(), c.listed);
      EXPECT_EQ(NodeDirectoriesLeft(bbs), 0);
      ExpectSocketStillUsable(door);
    }
  }
}

// What the door finds in its node directory for each kind of drop file and each option.
TEST_P(TavrinRunE2e, TheNodeDirectoryHoldsTheCaller) {
  namespace user = door::UserRecord;
  using door::ExitInfoRecord;
  // Longer than the 35 characters that the name field is expected to keep, so the case using it
  // shows the name being cut.
  const std::string long_name(60, 'N');
  // The expected values follow from the drop file and the options. A speed of 38400 is passed on,
  // "0" from a connected caller becomes 65535, and a local call gets 0 even where the file gives a
  // speed. Emulation "0" clears attribute 0x08, and "2" adds 0x02 to attribute2. Inactivity is 300
  // seconds unless --inactivity says otherwise. "(unset)" in `link` means that the door has no
  // DOOR_COM1.
  const struct {
    const char* name;
    const char* drop_name;
    std::vector<std::string> lines;
    std::vector<std::string> args;
    doorproc::Caller caller;
    const char* link;  // DOOR_COM1
    std::uint16_t speed;
    std::uint8_t attribute, attribute2;
    std::int16_t inactivity;
    const char* charset;
    std::function<void(const ExitInfoRecord&)> check;
  } cases[] = {
      {"DOOR32.SYS telnet",
       "door32.sys",
       tavrinbbs::Door32Lines({.comm_type = 2, .emulation = "2"}),
       {},
       doorproc::Caller::SocketOnly,
       "telnet:fd:7",
       38400,
       0x08,
       0x02,
       300,
       "auto",
       [](const ExitInfoRecord& r) {
         // The record keeps the two names of DOOR32.SYS apart: the real name in Name, the alias in
         // Handle. The flags are not in the drop file at all; 0x5A and 0xA5 come from the store,
         // put there by the run on node0 below.
         EXPECT_EQ(r.Get(user::Name), "Ann Caller");
         EXPECT_EQ(r.Get(user::Handle), "Annie");
         EXPECT_EQ(r.Get(user::Security), 100);
         EXPECT_EQ(r.Get(ExitInfoRecord::MinutesLeft), 60);
         EXPECT_EQ(r.Get(user::FlagsC), 0x5A);  // stored before
         EXPECT_EQ(r.Get(user::FlagsD), 0xA5);
       }},
      {"DOOR32.SYS speed 0, long name, minutes cut, plain",
       "DOOR32.SYS",
       tavrinbbs::Door32Lines(
           {.speed = "0", .name = long_name, .minutes = "40000", .emulation = "0"}),
       {"--inactivity", "77", "--charset", "utf-8"},
       doorproc::Caller::SocketOnly,
       "fd:7",
       65535,
       0x00,
       0x00,
       77,
       "utf-8",
       [&](const ExitInfoRecord& r) {
         // The 60 characters come out as the first 35, and 40000 minutes as 32000: values too
         // large for the record are cut, and the call still goes ahead.
         EXPECT_EQ(r.Get(user::Name), long_name.substr(0, 35));
         EXPECT_EQ(r.Get(ExitInfoRecord::MinutesLeft), 32000);
         // The user number is still 12, the number Ann is stored under, so this zero shows that
         // the number alone does not give a caller someone else's options.
         EXPECT_EQ(r.Get(user::FlagsC), 0);  // not the stored caller: another name
       }},
      {"DOOR32.SYS, control bytes in the name",
       "door32.sys",
       tavrinbbs::Door32Lines({.name = "\x01"
                                       "Ann Call\x1b"
                                       "er\x7f"}),
       {},
       doorproc::Caller::SocketOnly,
       "fd:7",
       38400,
       0x08,
       0x00,
       300,
       "auto",
       [](const ExitInfoRecord& r) {
         // The bytes 0x01, 0x1B and 0x7F are dropped from the name, and nothing is put in their
         // place. The literal above is written in pieces because a hex escape takes in every hex
         // digit that follows: "\x01" joined to "Ann" would be read as 0x1A, and "\x1b" joined to
         // "er" would take the "e".
         EXPECT_EQ(r.Get(user::Name), "Ann Caller");
         EXPECT_EQ(r.Get(user::FlagsC), 0x5A);  // the stored caller, by the name without them
       }},
      {"DOOR32.SYS local",
       "door32.sys",
       tavrinbbs::Door32Lines({.comm_type = 0}),
       {},
       doorproc::Caller::None,
       "(unset)",
       0,
       0x08,
       0x00,
       300,
       "auto",
       [](const ExitInfoRecord& r) { EXPECT_EQ(r.Get(user::FlagsC), 0x5A); }},
      {"DOOR.SYS",
       "DOOR.SYS",
       tavrinbbs::DoorSysLines({}),
       {"--charset", "cp437"},
       doorproc::Caller::Stdio,
       "stdio",
       38400,
       0x08,
       0x00,
       300,
       "cp437",
       [](const ExitInfoRecord& r) {
         // DOOR.SYS tells more about the caller than DOOR32.SYS does, so this case checks the
         // fields that only it fills: phones, location, call count, last call, birth date and
         // transfer totals. A field read from the wrong line of the file would show up here, since
         // nearly all the values differ.
         EXPECT_EQ(r.Get(user::Name), "Bob Caller");
         EXPECT_EQ(r.Get(user::Handle), "Bobby");
         EXPECT_EQ(r.Get(user::Location), "Leiden, NL");
         EXPECT_EQ(r.Get(user::VoicePhone), "071-555-0101");
         EXPECT_EQ(r.Get(user::DataPhone), "071-555-0102");
         EXPECT_EQ(r.Get(user::Security), 50);
         EXPECT_EQ(r.Get(user::TimesCalled), 17);
         EXPECT_EQ(r.Get(user::LastDate), "12-24-95");
         EXPECT_EQ(r.Get(user::LastTime), "20:15");
         EXPECT_EQ(r.Get(user::BirthDate), "07-04-70");
         EXPECT_EQ(r.Get(user::Uploads), 4);
         EXPECT_EQ(r.Get(user::Downloads), 9);
         EXPECT_EQ(r.Get(user::KbDownloadedToday), 120u);
         EXPECT_EQ(r.Get(user::UploadsK), 640);
         EXPECT_EQ(r.Get(user::DownloadsK), 5120);
         EXPECT_EQ(r.Get(ExitInfoRecord::MinutesLeft), 45);
       }},
      {"DOOR.SYS COM0: with --link",
       "door.sys",
       tavrinbbs::DoorSysLines({.port = "COM0:"}),
       {"--link", "tcp:127.0.0.1:9"},
       doorproc::Caller::None,
       "tcp:127.0.0.1:9",
       38400,
       0x08,
       0x00,
       300,
       "auto",
       [](const ExitInfoRecord&) {}},
      {"DORINFO1.DEF local",
       "DORINFO1.DEF",
       {"BBS", "Sy", "Sop", "COM0", "0 BAUD,N,8,1", "0", "Cid", "Caller", "Delft", "0", "20", "30"},
       {},
       doorproc::Caller::None,
       "(unset)",
       0,
       0x00,
       0x00,
       300,
       "auto",
       [](const ExitInfoRecord& r) { EXPECT_EQ(r.Get(user::Name), "Cid Caller"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case gets its own store, filled again by the block below, so no case depends on what
    // an earlier one left.
    Bbs bbs(GetParam());
    // Ann Caller, number 12, has stored options.
    {
      bbs.dir.MakeDir("node0");
      bbs.dir.WriteText("node0/door32.sys",
                        tavrinbbs::DosText(tavrinbbs::Door32Lines({.comm_type = 0})));
      // This first run uses a local call on a node directory of its own. That keeps node1 free for
      // the case's drop file, which tavrin has to find by itself there, as it is given the
      // directory and not the file.
      doorproc::Options options =
          bbs.Run(bbs.dir.Path("node0/door32.sys"), bbs.FlagsDoor("flags", "5A", "A5"));
      // The checks for 0x5A mean nothing without this stored record, so a failure here ends the
      // whole test instead of going on with an empty store.
      ASSERT_TRUE(doorproc::Run(options).status.Exited(0));
    }
    bbs.dir.MakeDir("node1");
    bbs.dir.WriteText(std::string("node1/") + c.drop_name, tavrinbbs::DosText(c.lines));
    doorproc::Options options = bbs.Run(bbs.dir.Path("node1"), bbs.SnapshotDoor("out"), c.args);
    options.caller = c.caller;
    options.caller_fd = 7;
    doorproc::DoorProcess door(options);
    const doorproc::ExitStatus status = door.Wait();
    EXPECT_TRUE(status.Exited(0)) << status.Describe() << "\n" << door.Stderr();
    // The snapshot door only copies what it finds and writes no record back. An exit code of 0 is
    // therefore not enough for tavrin to store anything.
    EXPECT_TRUE(OneEndLine(door.Stderr(), {{"written_back", "no"}, {"stored", "no"}}));

    // The node directory is gone once tavrin has ended, so its contents are read from the copy
    // that the door made in out/.
    const ExitInfoRecord info = RecordOf(bbs.dir.ReadFile("out/EXITINFO.BBS"));
    EXPECT_EQ(info.Get(ExitInfoRecord::BaudRate), c.speed);
    EXPECT_EQ(info.Get(user::Attribute), c.attribute);
    EXPECT_EQ(info.Get(user::Attribute2), c.attribute2);
    EXPECT_EQ(info.Get(user::MinutesUsedToday), 0);
    EXPECT_EQ(info.Get(user::FlagsA), 0);
    EXPECT_EQ(info.Get(ExitInfoRecord::TotalCalls), 0);
    c.check(info);
    door::RaConfigRecord config;
    const bbs::Bytes config_bytes = bbs.dir.ReadFile("out/CONFIG.RA");
    // This has to come before the copy: std::copy does not check the room at its destination, and
    // a longer CONFIG.RA would be written past the end of the record's bytes.
    ASSERT_EQ(config_bytes.size(), config.bytes.size());
    std::copy(config_bytes.begin(), config_bytes.end(), config.bytes.begin());
    EXPECT_EQ(config.Get(door::RaConfigRecord::Version), 0x200);
    EXPECT_EQ(config.Get(door::RaConfigRecord::InactivitySeconds), c.inactivity);
    EXPECT_EQ(config.Get(door::RaConfigRecord::StatusFore), 15);
    EXPECT_EQ(config.Get(door::RaConfigRecord::StatusBack), 0);
    EXPECT_EQ(bbs.dir.ReadFile("out/MODEM.RA"), bbs::Bytes{1});

    // Returns a file of the snapshot as text, with its line end still on it. The comparisons below
    // allow for that by adding or cutting a "\n".
    const auto text = [&](const char* file) {
      const bbs::Bytes b = bbs.dir.ReadFile(std::string("out/") + file);
      return std::string(b.begin(), b.end());
    };
    // The directory the door was started in. It is checked against three things: it lies in the
    // scratch directory, its mode 700 keeps other users out, and RA names the same path, so a door
    // finds its files by either route.
    const std::string pwd = text("pwd");
    EXPECT_TRUE(pwd.starts_with(bbs.dir.path() + "/tavrin-node-")) << pwd;  // under TMPDIR
    EXPECT_EQ(text("mode"), "700\n");
    // The example's screen directory is relative: the door reads the copy in its node directory.
    EXPECT_EQ(text("args"), pwd.substr(0, pwd.size() - 1) + "/TAVRIN.CFG\n");
    EXPECT_EQ(tavrinbbs::Variable(text("env"), "RA") + "\n", pwd);
    EXPECT_EQ(tavrinbbs::Variable(text("env"), "DOOR_COM1"), c.link);
    EXPECT_EQ(tavrinbbs::Variable(text("env"), "DOOR_CHARSET"), c.charset);
    // Variable gives "(unset)" for a name that is not in the environment, so this asks only that
    // the door was given some report descriptor. Its number may differ from run to run.
    EXPECT_NE(tavrinbbs::Variable(text("env"), "TAVRIN_REPORT_FD"), "(unset)");
    EXPECT_EQ(NodeDirectoriesLeft(bbs), 0);
  }
}

// --charset takes every name DOOR_CHARSET takes, in any case, and hands it on as given.
TEST(TavrinRunE2e, CharsetTakesEveryNameDoorCharsetTakes) {
  // Comparing with `name` itself shows that the value is not brought to one spelling on the way:
  // "Utf8" must arrive as "Utf8", not as "utf-8".
  for (const char* name : {"UTF-8", "utf8", "Utf8", "CP437", "Auto"}) {
    SCOPED_TRACE(name);
    Bbs bbs;
    bbs.dir.MakeDir("node1");
    bbs.dir.WriteText("node1/door32.sys",
                      tavrinbbs::DosText(tavrinbbs::Door32Lines({.comm_type = 0})));
    const doorproc::RunResult run =
        doorproc::Run(bbs.Run(bbs.dir.Path("node1"), bbs.SnapshotDoor("out"), {"--charset", name}));
    EXPECT_TRUE(run.status.Exited(0)) << run.status.Describe() << run.stderr_text;
    const bbs::Bytes env = bbs.dir.ReadFile("out/env");
    EXPECT_EQ(tavrinbbs::Variable(std::string(env.begin(), env.end()), "DOOR_CHARSET"), name);
  }
}

// Without --charset the door gets the sysop's own DOOR_CHARSET when tavrin has one, else auto;
// --charset wins over both.
TEST(TavrinRunE2e, WithoutCharsetTheSysopsDoorCharsetElseAuto) {
  // The last case sets cp437 in the environment and gives --charset auto. It expects auto, so an
  // option that spells out the default must not be treated as if it had not been given.
  const struct {
    const char* inherited;  // DOOR_CHARSET in tavrin's environment, or none
    std::vector<std::string> args;
    const char* door_gets;
  } cases[] = {
      {nullptr, {}, "auto"}, {"utf-8", {}, "utf-8"}, {"cp437", {"--charset", "auto"}, "auto"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.inherited != nullptr ? c.inherited : "(none)");
    Bbs bbs;
    bbs.dir.MakeDir("node1");
    bbs.dir.WriteText("node1/door32.sys",
                      tavrinbbs::DosText(tavrinbbs::Door32Lines({.comm_type = 0})));
    doorproc::Options options = bbs.Run(bbs.dir.Path("node1"), bbs.SnapshotDoor("out"), c.args);
    // With a null `inherited` the test adds no variable, which is not the same as adding an empty
    // one.
    if (c.inherited != nullptr) options.env.emplace_back("DOOR_CHARSET", c.inherited);
    const doorproc::RunResult run = doorproc::Run(options);
    EXPECT_TRUE(run.status.Exited(0)) << run.status.Describe() << run.stderr_text;
    const bbs::Bytes env = bbs.dir.ReadFile("out/env");
    EXPECT_EQ(tavrinbbs::Variable(std::string(env.begin(), env.end()), "DOOR_CHARSET"),
              c.door_gets);
  }
}

// Bad input: one line "tavrin: ..." naming the problem, exit code 1, the door never started and
// nothing stored.
// The door is told the call's node (TAVRIN_NODE, which it shows a watcher): the drop file's,
// or --node's; none when neither says, and never one from tavrin's own environment.
TEST(TavrinRunE2e, TheDoorIsToldTheCallsNode) {
  std::vector<std::string> on_node_3 = tavrinbbs::Door32Lines({});
  on_node_3[10] = "3";
  std::vector<std::string> no_node = on_node_3;
  // The line is emptied, not removed: with ten lines left the file would be refused as too short,
  // and the run would never get as far as having no node.
  no_node[10] = "";
  // The DORINFO case has no node in its text, so the 4 can only come from the file's name. The
  // case with --node 12 has a 3 in the drop file, so it shows which of the two wins.
  const struct {
    const char* name;
    const char* drop_name;
    std::vector<std::string> lines;
    std::vector<std::string> args;
    const char* node;  // TAVRIN_NODE as the door finds it
  } cases[] = {
      {"DOOR32.SYS line 11", "DOOR32.SYS", on_node_3, {}, "3"},
      {"--node over the drop file's", "DOOR32.SYS", on_node_3, {"--node", "12"}, "12"},
      {"the n of DORINFOn.DEF",
       "DORINFO4.DEF",
       {"BBS", "Sy", "Sop", "COM0", "0 BAUD,N,8,1", "0", "Cid", "Caller", "Delft", "0", "20", "30"},
       {},
       "4"},
      {"no node anywhere", "DOOR32.SYS", no_node, {}, "(unset)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bbs bbs;
    bbs.dir.MakeDir("node");
    bbs.dir.WriteText(std::string("node/") + c.drop_name, tavrinbbs::DosText(c.lines));
    doorproc::Options options = bbs.Run(bbs.dir.Path("node"), bbs.SnapshotDoor("out"), c.args);
    // Unlike DOOR_CHARSET, this variable must not pass through. It is set in every case, so in the
    // last one, which expects "(unset)", tavrin has to take it away from the door and not merely
    // leave it alone.
    options.env.emplace_back("TAVRIN_NODE", "99");  // tavrin's own, not the call's
    options.caller = doorproc::Caller::SocketOnly;
    options.caller_fd = 7;
    EXPECT_TRUE(doorproc::Run(options).status.Exited(0));
    const bbs::Bytes env = bbs.dir.ReadFile("out/env");
    EXPECT_EQ(tavrinbbs::Variable(std::string(env.begin(), env.end()), "TAVRIN_NODE"), c.node);
  }
}

// Each case spoils one thing in a call that would otherwise work, so the message that comes back
// belongs to that one thing. All of them go through the same checks after the run, whichever part
// of tavrin refuses them.
TEST(TavrinRunE2e, BadInputStopsBeforeTheDoor) {
  // `error` is a part of the expected message, not all of it. A null `error` marks the case where
  // the door itself is missing, and a null `prepare` means that there is nothing more to set up.
  const struct {
    const char* name;
    std::vector<std::string> drop;  // DOOR32.SYS lines
    std::vector<std::string> args;
    std::function<void(Bbs&)> prepare;
    const char* error;
    std::vector<std::pair<std::string, std::string>> env = {};  // tavrin's own environment
  } cases[] = {
      {"lines missing",
       {"1", "7", "38400"},
       {},
       nullptr,
       "3 lines, where DOOR32.SYS has at least 11"},
      {"a DOOR.SYS with lines missing",
       {},
       {},
       [](Bbs& bbs) {
         // The loop writes a DOOR32.SYS for every case, even one with no lines, so it is removed
         // here to leave the DOOR.SYS as the only drop file in the directory.
         bbs.dir.Remove("node1/DOOR32.SYS");
         bbs.dir.WriteText("node1/DOOR.SYS", tavrinbbs::DosText({"COM1:", "38400", "8", "1"}));
       },
       "4 lines, where DOOR.SYS has at least 31"},
      {"a DORINFO1.DEF with lines missing",
       {},
       {},
       [](Bbs& bbs) {
         bbs.dir.Remove("node1/DOOR32.SYS");
         bbs.dir.WriteText("node1/DORINFO1.DEF", tavrinbbs::DosText({"BBS", "Sy", "Sop"}));
       },
       "3 lines, where DORINFOn.DEF has at least 12"},
      {"a handle that is not open",
       tavrinbbs::Door32Lines({.handle = 9}),
       {},
       nullptr,
       "line 2: the handle 9 is not an open descriptor"},
      {"a handle that is not a number",
       tavrinbbs::Door32Lines({}),
       {},
       [](Bbs& bbs) {
         // The file is written by hand because the helper takes the handle as a number and cannot
         // produce "socket". It has the full 11 lines, so the count is accepted and the handle is
         // what gets refused.
         bbs.dir.WriteText("node1/DOOR32.SYS",
                           "1\r\nsocket\r\n38400\r\nB\r\n1\r\nA\r\nA\r\n"
                           "1\r\n1\r\n1\r\n1\r\n");
       },
       "line 2: the handle is not a number: \"socket\""},
      {"a speed that is not a number",
       tavrinbbs::Door32Lines({.speed = "fast"}),
       {},
       nullptr,
       "line 3: the speed is not a number: \"fast\""},
      {"minutes that are not a number",
       tavrinbbs::Door32Lines({.minutes = "lots"}),
       {},
       nullptr,
       "line 9: the minutes left is not a number: \"lots\""},
      {"no drop file",
       {},
       {},
       [](Bbs& bbs) { bbs.dir.Remove("node1/DOOR32.SYS"); },
       "no DOOR32.SYS, DOOR.SYS or DORINFO<n>.DEF in this directory"},
      {"a store that is not an SQLite file",
       tavrinbbs::Door32Lines({}),
       {},
       [](Bbs& bbs) { bbs.dir.WriteText("tavrin.sqlite", std::string(4096, 'x')); },
       "tavrin.sqlite: not an SQLite database"},
      {"a store of another schema version",
       tavrinbbs::Door32Lines({}),
       {},
       [](Bbs& bbs) {
         bbs.dir.MakeDir("node0");
         bbs.dir.WriteText("node0/door32.sys",
                           tavrinbbs::DosText(tavrinbbs::Door32Lines({.comm_type = 0})));
         // A good run makes a real store first, so that the version number is the only thing wrong
         // with it. An assert in this lambda leaves the lambda only, and the loop then goes on
         // with the case.
         ASSERT_TRUE(bbs.Tavrin({"run", bbs.dir.Path("node0"), bbs.FlagsDoor("f", "1", "1"),
                                 bbs.OptionFile()})
                         .status.Exited(0));
         sqlite3* db = nullptr;
         ASSERT_EQ(sqlite3_open(bbs.Store().c_str(), &db), SQLITE_OK);
         // user_version is a number that SQLite keeps in the database file for the application's
         // own use. Changing it leaves the tables as they are.
         ASSERT_EQ(sqlite3_exec(db, "PRAGMA user_version = 3", nullptr, nullptr, nullptr),
                   SQLITE_OK);
         // Closed before tavrin starts, so the test holds no connection to the store during the
         // run.
         sqlite3_close(db);
       },
       "tavrin.sqlite: an option store of schema version 3, this tavrin reads version 2"},
      {"a store in a directory that is not there",
       tavrinbbs::Door32Lines({}),
       {"--store", "/nonexistent/s"},
       nullptr,
       "/nonexistent: no such directory for the option store /nonexistent/s"},
      {"a store to be made under /usr",
       tavrinbbs::Door32Lines({}),
       {"--store", "/usr/tavrin-test-never-made.sqlite"},
       nullptr,
       "/usr/tavrin-test-never-made.sqlite: tavrin makes no option store under /usr, where the "
       "system's files are"},
      {"a store that is a FIFO",
       tavrinbbs::Door32Lines({}),
       {},
       [](Bbs& bbs) { ASSERT_EQ(mkfifo(bbs.Store().c_str(), 0600), 0); },
       "tavrin.sqlite: a FIFO, not an option store (an SQLite file)"},
      {"a store that is a link to a device",
       tavrinbbs::Door32Lines({}),
       {},
       [](Bbs& bbs) { ASSERT_EQ(symlink("/dev/null", bbs.Store().c_str()), 0); },
       "tavrin.sqlite (a link to /dev/null): a device, not an option store (an SQLite file)"},
      {"a door that is not there", tavrinbbs::Door32Lines({}), {}, nullptr, nullptr},
      {"a bad --link",
       tavrinbbs::Door32Lines({}),
       {"--link", "carrier-pigeon"},
       nullptr,
       "--link \"carrier-pigeon\" is not a link form"},
      {"a bad --charset",
       tavrinbbs::Door32Lines({}),
       {"--charset", "latin1"},
       nullptr,
       "--charset \"latin1\" is not auto, cp437 or utf-8"},
      {"a bad --inactivity",
       tavrinbbs::Door32Lines({}),
       {"--inactivity", "5m"},
       nullptr,
       "--inactivity \"5m\" is not a number of seconds"},
      {"a bad --node",
       tavrinbbs::Door32Lines({}),
       {"--node", "65536"},
       nullptr,
       "--node \"65536\" is not a node number from 0 to 65535"},
      {"a bad --after-timeout",
       tavrinbbs::Door32Lines({}),
       {"--after-timeout", "0"},
       nullptr,
       "--after-timeout \"0\" is not a number of seconds from 1 to 3600"},
      {"a bad TAVRIN_AFTER_TIMEOUT, named as the variable, not as the option it stands for",
       tavrinbbs::Door32Lines({}),
       {},
       nullptr,
       "tavrin: TAVRIN_AFTER_TIMEOUT \"11m\" is not a number of seconds from 1 to 3600",
       {{"TAVRIN_AFTER_TIMEOUT", "11m"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bbs bbs;
    bbs.dir.MakeDir("node1");
    bbs.dir.WriteText("node1/DOOR32.SYS", tavrinbbs::DosText(c.drop));
    // Runs after the drop file is written, because some cases remove or replace that file.
    if (c.prepare) c.prepare(bbs);
    // Taken after `prepare`, so that what the case itself did to the store counts as the starting
    // point and only tavrin's own changes would show.
    const std::string listed_before = bbs.Listed();
    const std::string door =
        c.error == nullptr ? bbs.dir.Path("no-such-door") : bbs.SnapshotDoor("out");
    doorproc::Options options = bbs.Run(bbs.dir.Path("node1"), door, c.args);
    options.env.insert(options.env.end(), c.env.begin(), c.env.end());
    options.caller = doorproc::Caller::SocketOnly;
    options.caller_fd = 7;
    doorproc::DoorProcess run(options);
    const doorproc::ExitStatus status = run.Wait();
    EXPECT_TRUE(status.Exited(1)) << status.Describe();
    const std::string error = run.Stderr();
    EXPECT_TRUE(error.starts_with("tavrin: ")) << error;
    EXPECT_EQ(std::count(error.begin(), error.end(), '\n'), 1) << error;
    EXPECT_NE(error.find(c.error != nullptr ? c.error : "no-such-door"), std::string::npos)
        << error;
    // The snapshot door would have made this file, as the tests above read it from there. Its
    // absence is how the test knows that no door was started.
    EXPECT_FALSE(bbs.dir.Exists("out/EXITINFO.BBS"));  // the door never ran
    EXPECT_EQ(bbs.Listed(), listed_before);
    EXPECT_EQ(NodeDirectoriesLeft(bbs), 0);
  }
  // This path is outside the scratch directory, on the machine's real file system, so a file made
  // there would outlast the test.
  EXPECT_FALSE(std::filesystem::exists("/usr/tavrin-test-never-made.sqlite"));
}

// tavrin ends with the door's exit code, 128 + N for a door that died of signal N, and stores
// only what a door wrote back.
TEST_P(TavrinRunE2e, TheExitCodeIsTheDoors) {
  using Fields = std::vector<std::pair<std::string, std::string>>;
  // Storing follows the write-back and not the exit code: the door that halts with 7 has its
  // record stored, while exit 3 without a write-back stores nothing. The script that kills itself
  // gives 137, which is 128 + 9. "5A>01" in the report is the old value and the new one. The
  // `exec` puts the test door in the place of the script's shell, so its exit code is the one
  // tavrin sees.
  const struct {
    const char* name;
    std::string body;
    int code;
    const char* listed;  // after the run
    Fields report;       // in the end line
  } cases[] = {
      {"a door that halts with 7",
       std::string("exec ") + TEST_DOOR_PATH + " halt 7",
       7,
       kAnnStored,
       {{"exit", "7"}, {"signal", "-"}, {"written_back", "yes"}, {"stored", "yes"}}},
      {"a door that writes new flags",
       std::string("exec ") + TEST_DOOR_PATH + " flags 01 01",
       0,
       "12\tAnn Caller\tC=01\tD=01\tanswer Yes\tset up\titems off off off off off off off off"
       " off off off off off off\n",
       {{"exit", "0"}, {"written_back", "yes"}, {"flags_c", "5A>01"}, {"flags_d", "A5>01"}}},
      {"a door that fails before it writes back",
       "exit 3",
       3,
       kAnnStored,
       {{"exit", "3"}, {"signal", "-"}, {"written_back", "no"}, {"stored", "no"}}},
      {"a door killed by SIGKILL",
       "kill -9 $$",
       137,
       kAnnStored,
       {{"exit", "137"}, {"signal", "9"}, {"written_back", "no"}, {"stored", "no"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bbs bbs(GetParam());
    // Gives Ann her stored options first; without them a run that stores nothing could not be told
    // from one that lost them. The run below then uses node1 without making it here.
    tavrinbbs::StoreAnn(bbs);
    doorproc::Options options = bbs.Run(bbs.dir.Path("node1"), bbs.ScriptDoor("door", c.body));
    options.caller = doorproc::Caller::SocketOnly;
    options.caller_fd = 7;
    doorproc::DoorProcess run(options);
    const doorproc::ExitStatus status = run.Wait();
    EXPECT_TRUE(status.Exited(c.code)) << status.Describe() << run.Stderr();
    EXPECT_EQ(bbs.Listed(), c.listed);
    Fields report = c.report;
    // These fields are the same in every case, so they are added here and not repeated in the
    // table. The door is called "door" after the script's file name.
    report.insert(report.end(), {{"name", "Ann Caller"}, {"door", "door"}, {"number", "12"}});
    EXPECT_TRUE(OneEndLine(run.Stderr(), report));
  }
}

// SIGTERM, SIGINT and SIGHUP to tavrin reach the door in the middle of the editor; its end is
// then the door's end as any other: the record it wrote back stored (the half-done edit was
// never in it), the door's exit code.
TEST_P(TavrinRunE2e, SignalsGoOnToTheDoor) {
  // 143 is 128 + 15 and 130 is 128 + 2. SIGHUP is signal 1 but gives 0, not 129: a hangup counts
  // as an ordinary end of the call.
  const struct {
    int signal;
    int code;
  } cases[] = {{SIGTERM, 143}, {SIGINT, 130}, {SIGHUP, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(strsignal(c.signal));
    Bbs bbs(GetParam());
    doorproc::DoorProcess run(tavrinbbs::AnnInTheSettingsDoor(bbs));
    ASSERT_TRUE(run.SendToDoor(" "));  // flip item 1
    // Without this wait the signal could arrive before the door is in its editor, and the test
    // would then cover a signal during the start instead.
    ASSERT_TRUE(run.WaitForCallerOutput("config your Tavrin"));
    run.Signal(c.signal);
    const doorproc::ExitStatus status = run.Wait();
    EXPECT_TRUE(status.Exited(c.code)) << status.Describe() << run.Stderr();
    EXPECT_TRUE(OneEndLine(run.Stderr(), {{"name", "Ann Caller"},
                                          {"door", "setupdoor"},
                                          {"exit", std::to_string(c.code)},
                                          {"minutes_used", "0"},
                                          {"written_back", "yes"}}));
    EXPECT_EQ(bbs.Listed(), kAnnStored);
  }
}

// A door killed with SIGKILL in the middle of the run: nothing stored, the caller's options as
// they were.
TEST_P(TavrinRunE2e, ADoorKilledMidRunLeavesTheStoredOptions) {
  Bbs bbs(GetParam());
  doorproc::DoorProcess run(tavrinbbs::AnnInTheSettingsDoor(bbs));
  ASSERT_TRUE(run.SendToDoor(" 2 "));
  ASSERT_TRUE(run.WaitForCallerOutput("config your Tavrin"));
  // run.pid() is tavrin's own process, and DoorPid looks up the door that it started. Only the
  // door is to die here: tavrin has to live on to report the 137 and leave the store as it was.
  const pid_t door = tavrinbbs::DoorPid(run.pid());
  // kill() takes 0 as the caller's whole process group and -1 as every process it may signal, so a
  // failed lookup must stop here and not reach the SIGKILL below.
  ASSERT_GT(door, 0);
  kill(door, SIGKILL);
  const doorproc::ExitStatus status = run.Wait();
  EXPECT_TRUE(status.Exited(137)) << status.Describe();
  EXPECT_TRUE(OneEndLine(run.Stderr(), {{"exit", "137"}, {"written_back", "no"}}));
  EXPECT_EQ(bbs.Listed(), kAnnStored);
}

// The sysop locks the caller out (Alt-L at the console) and leaves the editor: one line says so.
TEST_P(TavrinRunE2e, ALockOutIsReportedToTheSysop) {
  Bbs bbs(GetParam());
  // The caller is on the socket and the sysop on a console of their own. The keys below go in at
  // the console, while the text is awaited on the caller's side.
  doorproc::DoorProcess run(tavrinbbs::AnnInTheSettingsDoor(bbs, doorproc::ConsoleMode::Pty));
  ASSERT_TRUE(run.WaitForCallerOutput("config your Tavrin"));
  ASSERT_TRUE(run.WriteToConsole("\x1bl"));  // Alt-L
  // Enter is held back until the caller has been told, so that the lock-out has taken effect
  // before the editor is left.
  ASSERT_TRUE(run.WaitForCallerOutput("You're locked out!"));
  ASSERT_TRUE(run.WriteToConsole("\r"));
  const doorproc::ExitStatus status = run.Wait();
  EXPECT_TRUE(status.Exited(0)) << status.Describe();
  // "100>0" is the security before and after: Ann came with 100 in the drop file, and the lock-out
  // took it to 0. Her stored options are checked separately and stay the same.
  EXPECT_TRUE(OneEndLine(run.Stderr(), {{"name", "Ann Caller"},
                                        {"locked_out", "yes"},
                                        {"security", "100>0"},
                                        {"minutes_used", "0"}}));
  EXPECT_EQ(bbs.Listed(), kAnnStored);
}

// What the caller sees on their pseudo-terminal when the BBS runs tavrin on it (standard input,
// output and error) with drop file `drop_name` of `lines` and `args`. The door writes a line of
// its own on the terminal, and fails before its write-back, so that tavrin has a line for the
// sysop.
std::string CallerSeesOnTheirTerminal(const char* drop_name, const std::vector<std::string>& lines,
                                      const std::vector<std::string>& args) {
  Bbs bbs;
  bbs.dir.MakeDir("node1");
  bbs.dir.WriteText(std::string("node1/") + drop_name, tavrinbbs::DosText(lines));
  doorproc::Options options = bbs.Run(
      bbs.dir.Path("node1"), bbs.ScriptDoor("door", "echo the door was here\nexit 3"), args);
  options.caller = doorproc::Caller::Pty;
  doorproc::DoorProcess run(options);
  // EXPECT and not ASSERT, since this function returns a string and gtest's ASSERT macros work
  // only in functions that return void.
  EXPECT_TRUE(run.Wait().Exited(3));
  // The output is read only after the terminal has closed. Read earlier, it could lack a line that
  // arrived late, and the callers' checks that tavrin's text is absent would pass for the wrong
  // reason.
  EXPECT_TRUE(run.WaitForCallerClosed());
  return run.CallerOutput();
}

// A BBS that runs the door on the caller's pseudo-terminal makes it standard error too: the
// sysop's line then goes to syslog, never to the caller.
TEST(TavrinRunE2e, TheSysopsLineKeepsOffTheCallersLine) {
  const struct {
    const char* name;
    const char* drop_name;
    std::vector<std::string> lines;
    std::vector<std::string> args;
  } cases[] = {
      {"DOOR32.SYS, the terminal as handle 0",
       "door32.sys",
       tavrinbbs::Door32Lines({.comm_type = 1, .handle = 0}),
       {}},
      {"DOOR.SYS with --link stdio", "DOOR.SYS", tavrinbbs::DoorSysLines({}), {"--link", "stdio"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string seen = CallerSeesOnTheirTerminal(c.drop_name, c.lines, c.args);
    // This comes first because it shows that the terminal's output was caught at all; with an
    // empty string the two checks below would pass without proving anything. "written_back" is a
    // field of tavrin's end line, and "tavrin" is how its error lines begin.
    EXPECT_NE(seen.find("the door was here"), std::string::npos) << seen;
    EXPECT_EQ(seen.find("written_back"), std::string::npos) << seen;
    EXPECT_EQ(seen.find("tavrin"), std::string::npos) << seen;
  }
}

// `--link /dev/pts/N` names the caller's terminal by its device, and standard error is that
// terminal too: tavrin's line goes to syslog as the door's do, not onto the caller's screen.
TEST(TavrinRunE2e, TavrinsLineKeepsOffACallersTerminalNamedByItsDevicePath) {
  // $PTS holds the place of the terminal's device path, which is not known until the terminal has
  // been opened. The second form puts telnet on the same device, so both spellings have to be
  // recognised as the caller's terminal.
  for (const char* link : {"$PTS", "telnet:$PTS"}) {
    SCOPED_TRACE(link);
    const std::string seen =
        CallerSeesOnTheirTerminal("DOOR.SYS", tavrinbbs::DoorSysLines({}), {"--link", link});
    EXPECT_NE(seen.find("the door was here"), std::string::npos) << seen;
    EXPECT_EQ(seen.find("written_back"), std::string::npos) << seen;
    EXPECT_EQ(seen.find("tavrin"), std::string::npos) << seen;
  }
}

// A bare door name is the program beside tavrin, else the one on PATH.
TEST(TavrinRunE2e, ABareDoorNameIsFoundBesideTavrinThenOnPath) {
  Bbs bbs;
  bbs.dir.MakeDir("bin");
  bbs.dir.MakeDir("path");
  // tavrin is copied so that the directory beside it holds only what this test puts there, and not
  // the programs that lie next to the built one.
  std::filesystem::copy_file(TAVRIN_PATH, bbs.dir.Path("bin/tavrin"));
  bbs.dir.Chmod("bin/tavrin", 0755);
  const std::string marks = bbs.dir.Path("marks");
  // setupdoor is in both places, otherdoor only on PATH, and nodoor in neither. Each script adds
  // its own line to one file, so that file shows which program ran and in what order.
  bbs.ScriptDoor("bin/setupdoor", "echo beside >> '" + marks + "'");
  bbs.ScriptDoor("path/setupdoor", "echo path >> '" + marks + "'");
  bbs.ScriptDoor("path/otherdoor", "echo other on path >> '" + marks + "'");
  bbs.dir.MakeDir("node1");
  bbs.dir.WriteText("node1/door32.sys",
                    tavrinbbs::DosText(tavrinbbs::Door32Lines({.comm_type = 0})));
  for (const char* door : {"setupdoor", "otherdoor", "nodoor"}) {
    doorproc::Options options = bbs.Run(bbs.dir.Path("node1"), door);
    // The run has to start the copy, since "beside tavrin" depends on where the running program
    // lies.
    options.argv[0] = bbs.dir.Path("bin/tavrin");
    options.env.emplace_back("PATH", bbs.dir.Path("path") + ":/usr/bin:/bin");
    const doorproc::RunResult run = doorproc::Run(options);
    EXPECT_TRUE(run.status.Exited(std::string_view(door) == "nodoor" ? 1 : 0)) << run.stderr_text;
  }
  const bbs::Bytes got = bbs.dir.ReadFile("marks");
  // Two lines for three runs: the missing "path" shows that the program beside tavrin wins over
  // the one on PATH, and nodoor, which ended with 1, started nothing.
  EXPECT_EQ(std::string(got.begin(), got.end()), "beside\nother on path\n");
}

}  // namespace
