// The door's start-up and end over real files: every way the RemoteAccess files can be wrong,
// the record written back at exit, fatal and run-time errors as the program shows them, the
// clock in real time, and the test harness itself. The link's start is in link_e2e_test.cpp,
// signals in faults_e2e_test.cpp.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/bbs_fixture.h"
#include "tests/support/door_node.h"
#include "tests/support/door_process.h"
#include "tests/support/unprivileged_user.h"

namespace {

using bbs::BbsDir;
using bbs::Bytes;

// A start-up failure's line as the test door writes it on standard error.
std::string ConsoleLine(std::string_view message) {
  return doornode::FatalLine("test_door", message);
}

doorproc::Options DoorIn(const BbsDir& dir, std::vector<std::string> args = {}) {
  args.insert(args.begin(), TEST_DOOR_PATH);
  return doornode::DoorIn(dir, std::move(args));
}

// --- every failure of the RemoteAccess files ---

struct BrokenFiles {
  const char* name;
  std::function<void(BbsDir&)> breakage;  // applied to a complete, valid set of files
  const char* message;
};

void PrintTo(const BrokenFiles& c, std::ostream* os) {
  *os << c.name;
}

class RaFileFailure : public testing::TestWithParam<BrokenFiles> {};

TEST_P(RaFileFailure, ShowsItsLineEndsWithCodeOneAndLeavesExitInfoAlone) {
  BbsDir dir;
  dir.WriteStandardFiles();
  GetParam().breakage(dir);
  const Bytes exit_info = dir.ReadExitInfo();
  const std::uint64_t inode = dir.Inode("EXITINFO.BBS");

  const doorproc::RunResult result = doorproc::Run(DoorIn(dir));

  EXPECT_TRUE(result.status.Exited(1)) << result.status.Describe();
  EXPECT_EQ(result.stderr_text, ConsoleLine(GetParam().message));
  EXPECT_EQ(result.stdout_text, "");
  EXPECT_EQ(dir.ReadExitInfo(), exit_info);
  EXPECT_EQ(dir.Inode("EXITINFO.BBS"), inode) << "EXITINFO.BBS was rewritten";
}

bbs::ConfigRaOptions Config(const BbsDir& dir) {
  bbs::ConfigRaOptions config;
  config.system_path = dir.path() + "/";
  return config;
}

const BrokenFiles kBrokenFiles[] = {
    {"ConfigMissing", [](BbsDir& d) { d.Remove("CONFIG.RA"); }, "CONFIG.RA not found!"},
    {"ConfigReadOnly", [](BbsDir& d) { d.Chmod("CONFIG.RA", 0444); }, "CONFIG.RA not found!"},
    {"ConfigIsDirectory",
     [](BbsDir& d) {
       d.Remove("CONFIG.RA");
       d.MakeDir("CONFIG.RA");
     },
     "CONFIG.RA not found!"},
    {"ConfigOneByteShort",
     [](BbsDir& d) {
       auto c = Config(d);
       c.size = 6330;
       d.WriteConfigRa(c);
     },
     "Error reading CONFIG.RA (not version 2.0?)"},
    {"ConfigEmpty", [](BbsDir& d) { d.WriteFile("CONFIG.RA", {}); },
     "Error reading CONFIG.RA (not version 2.0?)"},
    {"ConfigVersion1FF",
     [](BbsDir& d) {
       auto c = Config(d);
       c.version = 0x1FF;
       d.WriteConfigRa(c);
     },
     "Need RA version 2.00!"},
    {"ConfigVersionZeroAndNoExitInfo",  // the checks run in order: the version comes first
     [](BbsDir& d) {
       auto c = Config(d);
       c.version = 0;
       d.WriteConfigRa(c);
       d.Remove("EXITINFO.BBS");
     },
     "Need RA version 2.00!"},
    {"ExitInfoMissing", [](BbsDir& d) { d.Remove("EXITINFO.BBS"); }, "EXITINFO.BBS not found!"},
    {"ExitInfoReadOnly", [](BbsDir& d) { d.Chmod("EXITINFO.BBS", 0444); },
     "EXITINFO.BBS not found!"},
    {"ExitInfoOneByteShort",
     [](BbsDir& d) {
       bbs::ExitInfoOptions e;
       e.size = 2362;
       d.WriteExitInfo(e);
     },
     "Error reading EXITINFO.BBS!"},
    {"ExitInfoShortAndNoModem",
     [](BbsDir& d) {
       bbs::ExitInfoOptions e;
       e.size = 100;
       d.WriteExitInfo(e);
       d.Remove("MODEM.RA");
     },
     "Error reading EXITINFO.BBS!"},
    {"ModemMissingEverywhere", [](BbsDir& d) { d.Remove("MODEM.RA"); }, "MODEM.RA not found!"},
    {"ModemReadOnlyAndNoneInSystemPath",
     [](BbsDir& d) {
       auto c = Config(d);
       c.system_path = d.MakeDir("system") + "/";
       d.WriteConfigRa(c);
       d.Chmod("MODEM.RA", 0444);
     },
     "MODEM.RA not found!"},
    {"ModemEmpty", [](BbsDir& d) { d.WriteFile("MODEM.RA", {}); }, "MODEM.RA corrupt!"},
    {"ModemPortZero", [](BbsDir& d) { d.WriteModemRa(0); }, "MODEM.RA corrupt!"},
};

INSTANTIATE_TEST_SUITE_P(EveryCheck, RaFileFailure, testing::ValuesIn(kBrokenFiles),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RaFiles, ModemRaNextToConfigRaButNotInItsSystemPathIsNotFound) {
  // RA names the directory with CONFIG.RA and a MODEM.RA; CONFIG.RA's SystemPath names
  // another directory, without one; the door runs in a third.
  BbsDir dir;
  dir.MakeDir("ra");
  dir.MakeDir("node");
  auto config = Config(dir);
  config.system_path = dir.MakeDir("system") + "/";
  dir.WriteConfigRa(config, "ra/CONFIG.RA");
  dir.WriteModemRa(1, "ra/MODEM.RA");
  dir.WriteExitInfo({}, "node/EXITINFO.BBS");
  const Bytes exit_info = dir.ReadExitInfo("node/EXITINFO.BBS");
  doorproc::Options options = DoorIn(dir);
  options.cwd = dir.Path("node");
  options.env = {{"RA", dir.Path("ra")}};
  const doorproc::RunResult result = doorproc::Run(options);
  EXPECT_TRUE(result.status.Exited(1)) << result.status.Describe();
  EXPECT_EQ(result.stderr_text, ConsoleLine("MODEM.RA not found!"));
  EXPECT_EQ(dir.ReadExitInfo("node/EXITINFO.BBS"), exit_info);
}

TEST(RaFiles, ModemRaFoundOnlyInConfigRaSystemPath) {
  BbsDir dir;
  dir.MakeDir("ra");
  dir.MakeDir("system");
  dir.MakeDir("node");
  auto config = Config(dir);
  config.system_path = dir.Path("system") + "/";
  dir.WriteConfigRa(config, "ra/CONFIG.RA");
  dir.WriteModemRa(2, "system/MODEM.RA");
  dir.WriteExitInfo({}, "node/EXITINFO.BBS");
  doorproc::Options options = DoorIn(dir);
  options.cwd = dir.Path("node");
  options.env = {{"RA", dir.Path("ra")}};
  const doorproc::RunResult result = doorproc::Run(options);
  EXPECT_TRUE(result.status.Exited(0)) << result.status.Describe() << result.stderr_text;
}

// --- what is accepted ---

struct AcceptedFiles {
  const char* name;
  std::function<void(BbsDir&, doorproc::Options&)> setup;
};

void PrintTo(const AcceptedFiles& c, std::ostream* os) {
  *os << c.name;
}

class RaFilesAccepted : public testing::TestWithParam<AcceptedFiles> {};

TEST_P(RaFilesAccepted, StartsAndEndsWithCodeZero) {
  BbsDir dir;
  dir.WriteStandardFiles();
  doorproc::Options options = DoorIn(dir);
  GetParam().setup(dir, options);
  const doorproc::RunResult result = doorproc::Run(options);
  EXPECT_TRUE(result.status.Exited(0)) << result.status.Describe() << result.stderr_text;
  EXPECT_EQ(result.stderr_text, "");
}

const AcceptedFiles kAccepted[] = {
    {"ConfigExactly6331", [](BbsDir&, doorproc::Options&) {}},
    {"ConfigLonger",
     [](BbsDir& d, doorproc::Options&) {
       auto c = Config(d);
       c.size = 9000;
       d.WriteConfigRa(c);
     }},
    {"ConfigVersionAbove200",
     [](BbsDir& d, doorproc::Options&) {
       auto c = Config(d);
       c.version = 0x250;
       d.WriteConfigRa(c);
     }},
    {"RaWithTrailingSlash",
     [](BbsDir& d, doorproc::Options& o) {
       d.MakeDir("ra");
       d.WriteConfigRa(Config(d), "ra/CONFIG.RA");
       d.Remove("CONFIG.RA");
       o.env = {{"RA", d.Path("ra") + "/"}};
     }},
    {"RaWithoutTrailingSlash",
     [](BbsDir& d, doorproc::Options& o) {
       d.MakeDir("ra");
       d.WriteConfigRa(Config(d), "ra/CONFIG.RA");
       d.Remove("CONFIG.RA");
       o.env = {{"RA", d.Path("ra")}};
     }},
    {"RaWithBackslashes",
     [](BbsDir& d, doorproc::Options& o) {
       d.MakeDir("ra");
       d.WriteConfigRa(Config(d), "ra/CONFIG.RA");
       d.Remove("CONFIG.RA");
       std::string ra = d.Path("ra");
       for (char& c : ra) c = c == '/' ? '\\' : c;
       o.env = {{"RA", ra + "\\"}};
     }},
    {"RaUnsetReadsConfigFromCurrentDirectory",
     [](BbsDir&, doorproc::Options& o) { o.env.clear(); }},
    {"NamesInOtherCase",
     [](BbsDir& d, doorproc::Options&) {
       d.WriteFile("config.ra", d.ReadFile("CONFIG.RA"));
       d.WriteFile("Modem.Ra", d.ReadFile("MODEM.RA"));
       d.Remove("CONFIG.RA");
       d.Remove("MODEM.RA");
     }},
    {"ModemReadOnlyHereButWritableInSystemPath",
     [](BbsDir& d, doorproc::Options&) {
       d.MakeDir("system");
       auto c = Config(d);
       c.system_path = d.Path("system") + "/";
       d.WriteConfigRa(c);
       d.Chmod("MODEM.RA", 0444);
       d.WriteModemRa(1, "system/MODEM.RA");
     }},
};

INSTANTIATE_TEST_SUITE_P(Boundaries, RaFilesAccepted, testing::ValuesIn(kAccepted),
                         [](const auto& info) { return std::string(info.param.name); });

// --- the record written back ---

TEST(ExitInfoWriteBack, DiffersOnlyInTheFieldsTheDoorChanged) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::size_t> changed;
  };
  const Case cases[] = {
      {{}, {}},
      {{"minutes", "5"}, {721, 1293}},  // 60 -> 65 left, so 30 -> 25 used today
      {{"flags", "A5", "3C"}, {679, 680}},
  };
  for (const Case& c : cases) {
    BbsDir dir;
    bbs::ExitInfoOptions caller;
    caller.minutes_used_today = 30;
    caller.minutes_left = 60;
    dir.WriteStandardFiles(caller);
    const Bytes before = dir.ReadExitInfo();
    const std::uint64_t inode = dir.Inode("EXITINFO.BBS");
    const doorproc::RunResult result = doorproc::Run(DoorIn(dir, c.args));
    ASSERT_TRUE(result.status.Exited(0)) << result.status.Describe() << result.stderr_text;
    const Bytes after = dir.ReadExitInfo();
    EXPECT_EQ(bbs::ExitInfoDifferences(before, after), c.changed) << testing::PrintToString(c.args);
    EXPECT_NE(dir.Inode("EXITINFO.BBS"), inode) << "not replaced";
    if (c.args.size() == 2) {
      EXPECT_EQ(bbs::U16At(after, 1293), 65);
      EXPECT_EQ(bbs::U16At(after, 721), 25);
    }
  }
}

TEST(ExitInfoWriteBack, LongerFileComesBackAsOneRecordUnderItsOwnName) {
  BbsDir dir;
  dir.WriteStandardFiles();
  bbs::ExitInfoOptions caller;
  caller.size = 3000;
  dir.Remove("EXITINFO.BBS");
  dir.WriteExitInfo(caller, "exitinfo.bbs");
  const Bytes before = dir.ReadExitInfo("exitinfo.bbs");
  const doorproc::RunResult result = doorproc::Run(DoorIn(dir));
  ASSERT_TRUE(result.status.Exited(0)) << result.status.Describe() << result.stderr_text;
  EXPECT_FALSE(dir.Exists("EXITINFO.BBS"));
  const Bytes after = dir.ReadExitInfo("exitinfo.bbs");
  EXPECT_EQ(after, Bytes(before.begin(), before.begin() + 2363));
}

TEST(ExitInfoWriteBack, ReadOnlyAtExitKeepsTheOldFileAndEndsWithAccessDenied) {
  BbsDir dir;
  doorproc::Options options = doornode::RemoteCallIn(dir, {TEST_DOOR_PATH, "echo"});
  options.caller = doorproc::Caller::Fd;
  doorproc::DoorProcess door(options);
  ASSERT_TRUE(door.SendToDoor("a"));
  ASSERT_TRUE(door.WaitForCallerOutput("[61 0]")) << door.Stderr();
  dir.Chmod("EXITINFO.BBS", 0444);
  const Bytes before = dir.ReadExitInfo();
  ASSERT_TRUE(door.SendToDoor("q"));
  const doorproc::ExitStatus status = door.Wait();
  EXPECT_TRUE(status.Exited(5)) << status.Describe() << door.Stderr();
  EXPECT_EQ(door.Stderr(), "test_door: I/O error 5 (File access denied): EXITINFO.BBS\n");
  EXPECT_EQ(dir.ReadExitInfo(), before);
}

// Regression: a node directory the door could not write lost the caller's result with
// exit 5. The writable record is rewritten in place.
TEST(ExitInfoWriteBack, AnUnwritableNodeDirectoryStillGetsTheRecord) {
  RUN_AS_UNPRIVILEGED_USER();  // root writes into read-only directories
  BbsDir dir;
  dir.WriteStandardFiles();
  const std::uint64_t inode = dir.Inode("EXITINFO.BBS");
  dir.Chmod(".", 0555);
  const doorproc::RunResult result = doorproc::Run(DoorIn(dir, {"flags", "12", "34"}));
  dir.Chmod(".", 0755);
  EXPECT_TRUE(result.status.Exited(0)) << result.status.Describe() << result.stderr_text;
  const Bytes after = dir.ReadExitInfo();
  ASSERT_EQ(after.size(), 2363u);
  EXPECT_EQ(after[679], 0x12);  // the option flags the run set
  EXPECT_EQ(after[680], 0x34);
  EXPECT_EQ(dir.Inode("EXITINFO.BBS"), inode);
}

// Regression: with EXITINFO.BBS a link to a device node or a FIFO, the door made that a
// 2363-byte regular file. Such a link is not read from at start ("not found") nor written
// through at exit (access denied), and what it leads to stays as it was.
TEST(ExitInfoWriteBack, ALinkToADeviceOrAFifoIsNeverReadNorWrittenThrough) {
  std::vector<std::string> targets = {"fifo"};
  if (geteuid() == 0) targets.push_back("device");  // only root makes device nodes
  for (const std::string& target : targets) {
    for (const bool at_start : {true, false}) {
      SCOPED_TRACE(target + (at_start ? " at start" : " at exit"));
      BbsDir dir;
      doorproc::Options options = doornode::RemoteCallIn(dir, {TEST_DOOR_PATH, "echo"});
      options.caller = doorproc::Caller::Fd;
      const std::string path = dir.Path(target);
      if (target == "fifo") {
        ASSERT_EQ(mkfifo(path.c_str(), 0666), 0);
      } else {
        ASSERT_EQ(mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);  // as /dev/null
      }
      const std::string link = dir.Path("EXITINFO.BBS");
      std::string record = dir.Path("record");
      ASSERT_EQ(rename(link.c_str(), record.c_str()), 0);
      ASSERT_EQ(symlink(at_start ? target.c_str() : "record", link.c_str()), 0);
      doorproc::DoorProcess door(options);
      if (!at_start) {
        ASSERT_TRUE(door.SendToDoor("a"));
        ASSERT_TRUE(door.WaitForCallerOutput("[61 0]")) << door.Stderr();
        ASSERT_EQ(unlink(link.c_str()), 0);
        ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
        ASSERT_TRUE(door.SendToDoor("q"));
      }
      const doorproc::ExitStatus status = door.Wait();
      if (at_start) {
        EXPECT_TRUE(status.Exited(1)) << status.Describe() << door.Stderr();
        EXPECT_EQ(door.Stderr(), ConsoleLine("EXITINFO.BBS not found!"));
      } else {
        EXPECT_TRUE(status.Exited(5)) << status.Describe() << door.Stderr();
        EXPECT_EQ(door.Stderr(), "test_door: I/O error 5 (File access denied): EXITINFO.BBS\n");
      }
      struct stat st {};
      ASSERT_EQ(lstat(path.c_str(), &st), 0);
      EXPECT_TRUE(target == "fifo" ? S_ISFIFO(st.st_mode) : S_ISCHR(st.st_mode));
      ASSERT_EQ(lstat(link.c_str(), &st), 0);
      EXPECT_TRUE(S_ISLNK(st.st_mode));
    }
  }
}

// --- fatal errors and run-time errors, as the program shows them ---

TEST(FatalErrors, LinesAndExitCodes) {
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string stderr_text;
  };
  const std::string hundred(100, 'x');
  const Case cases[] = {
      {{"fatal", "7", "Something broke"}, 7, ConsoleLine("Something broke")},
      {{"fatal", "1", hundred}, 1, ConsoleLine(hundred.substr(0, 80))},
      {{"fatal", "1", ""}, 1, ""},
      {{"fatal", "3", ""}, 3, ConsoleLine("Lost Carrier!")},
      {{"fatal", "3", "Gone"}, 3, ConsoleLine("Gone") + ConsoleLine("Lost Carrier!")},
      {{"ioerror", "2", "YESNO.ANS"}, 2, "test_door: I/O error 2 (File not found): YESNO.ANS\n"},
      {{"ioerror", "101", "EXITINFO.BBS"},
       101,
       "test_door: I/O error 101 (Disk write error): EXITINFO.BBS\n"},
      {{"halt", "42"}, 42, ""},
  };
  for (const Case& c : cases) {
    BbsDir dir;
    dir.WriteStandardFiles();
    const Bytes before = dir.ReadExitInfo();
    const doorproc::RunResult result = doorproc::Run(DoorIn(dir, c.args));
    EXPECT_TRUE(result.status.Exited(c.code))
        << result.status.Describe() << " " << testing::PrintToString(c.args);
    EXPECT_EQ(result.stderr_text, c.stderr_text) << testing::PrintToString(c.args);
    // The exit procedure ran all the same: the record was written back.
    EXPECT_EQ(dir.ReadExitInfo(), before);
  }
}

// --- the clock runs in real time ---

TEST(Clock, TicksCountSecondsWhileTheDoorWaits) {
  BbsDir dir;
  dir.WriteStandardFiles();
  const doorproc::RunResult result = doorproc::Run(DoorIn(dir, {"clock", "2200"}));
  ASSERT_TRUE(result.status.Exited(0)) << result.status.Describe() << result.stderr_text;
  // Two lines "clock HH:MM:SS tick=T": 2.2 s of deadlines make at least two counted seconds.
  unsigned h1, m1, s1, t1, h2, m2, s2, t2;
  ASSERT_EQ(std::sscanf(result.stderr_text.c_str(),
                        "test_door: clock %u:%u:%u tick=%u\ntest_door: clock %u:%u:%u tick=%u", &h1,
                        &m1, &s1, &t1, &h2, &m2, &s2, &t2),
            8)
      << result.stderr_text;
  const unsigned first = h1 * 3600 + m1 * 60 + s1;
  const unsigned second = h2 * 3600 + m2 * 60 + s2;
  EXPECT_GE((second + 86400 - first) % 86400, 2u) << result.stderr_text;
}

// --- the harness ---

TEST(Harness, ManyDoorsAtOnceAndAHungOneIsKilled) {
  std::vector<std::unique_ptr<BbsDir>> dirs;
  std::vector<std::unique_ptr<doorproc::DoorProcess>> doors;
  for (int i = 0; i < 8; ++i) {
    dirs.push_back(std::make_unique<BbsDir>());
    dirs.back()->WriteStandardFiles();
    doors.push_back(
        std::make_unique<doorproc::DoorProcess>(DoorIn(*dirs.back(), {"delay", "600000"})));
  }
  // A time-out kills the door instead of hanging the test.
  const doorproc::ExitStatus status = doors[0]->Wait(std::chrono::milliseconds(200));
  EXPECT_EQ(status.kind, doorproc::ExitStatus::Kind::TimedOut);
  doors.clear();  // the others are killed and reaped by their destructors
}

}  // namespace
