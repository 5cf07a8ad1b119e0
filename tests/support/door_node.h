// Shared by the door end-to-end tests: the options to start a door in a BBS directory, the
// files of a remote call, and a node directory set up for one run of a real door with the
// example option file (and yes/no screen).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tests/support/bbs_fixture.h"
#include "tests/support/door_process.h"

namespace doornode {

inline constexpr std::size_t kFlagsC = 679, kFlagsD = 680;

// The door `argv` (argv[0] the program's path) to start in `dir`: its working directory, with
// RA naming it. No caller's line and no console until the test gives them.
inline doorproc::Options DoorIn(const bbs::BbsDir& dir, std::vector<std::string> argv) {
  doorproc::Options options;
  options.argv = std::move(argv);
  options.cwd = dir.path();
  options.env = dir.Environment();
  return options;
}

// The standard files of a remote call as `caller` has it (at 38400 bit/s when it names no
// speed), MODEM.RA on `com_port`, and the door `argv` to start in them. The caller's line is
// the test's to give: options.caller, or DOOR_COM<P> in options.env.
inline doorproc::Options RemoteCallIn(bbs::BbsDir& dir, std::vector<std::string> argv,
                                      bbs::ExitInfoOptions caller = {}, std::uint8_t com_port = 1) {
  if (caller.baud_rate == 0) caller.baud_rate = 38400;
  dir.WriteStandardFiles(caller, com_port);
  return DoorIn(dir, std::move(argv));
}

// A start-up failure's line as `program` writes it on standard error when no console shows
// it: after the program's name, FEh as its glyph.
inline std::string FatalLine(std::string_view program, std::string_view message) {
  return std::string(program) + ": \xE2\x96\xA0 " + std::string(message) + "\n";
}

// A file of the committed example BBS.
inline std::string ExampleFile(const char* name) {
  std::ifstream in(std::filesystem::path(SOURCE_DIR) / "examples" / "bbs" / name, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// A remote ANSI (or AVATAR) caller with flag sets C and D, status page 0 shown so that the
// window is rows 1-23.
inline bbs::ExitInfoOptions RemoteCaller(std::uint8_t c, std::uint8_t d, bool avatar = false) {
  bbs::ExitInfoOptions caller;
  caller.baud_rate = 38400;
  caller.ansi = true;
  caller.avatar = avatar;
  caller.flags_c = c;
  caller.flags_d = d;
  caller.status_line_page = 1;
  return caller;
}

// A node for `program` with `caller`, the example option file and, for the logon door, the
// example yes/no screen.
struct Node {
  Node(const char* program, const bbs::ExitInfoOptions& caller, bool with_screen)
      : program(program) {
    dir.WriteStandardFiles(caller);
    dir.WriteText("TAVRIN.CFG", ExampleFile("TAVRIN.CFG"));
    if (with_screen) {
      dir.MakeDir("screens");
      dir.WriteText("screens/YesNo.ans", ExampleFile("screens/YesNo.ans"));
    }
    before = dir.ReadExitInfo();
  }

  // The door started in the node with `args`, the caller on a socketpair.
  doorproc::Options Door(std::vector<std::string> args, doorproc::ConsoleMode console) const {
    args.insert(args.begin(), program);
    doorproc::Options options = DoorIn(dir, std::move(args));
    options.env.emplace_back("TERM", "xterm");
    options.caller = doorproc::Caller::Fd;
    options.console = console;
    return options;
  }

  // The record as it was read, with new flag bytes.
  bbs::Bytes BeforeWithFlags(std::uint8_t c, std::uint8_t d) const {
    bbs::Bytes expected = before;
    expected[kFlagsC] = c;
    expected[kFlagsD] = d;
    return expected;
  }

  const char* program;
  bbs::BbsDir dir;
  bbs::Bytes before;
};

}  // namespace doornode
