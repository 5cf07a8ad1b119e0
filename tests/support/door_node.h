// Shared by the door end-to-end tests: a BBS node directory set up for one run of a door, with
// the example option file (and yes/no screen), and the options to start the door there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/bbs_fixture.h"
#include "tests/support/door_process.h"

namespace doornode {

inline constexpr std::size_t kFlagsC = 679, kFlagsD = 680;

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
    doorproc::Options options;
    options.argv = {program};
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    options.cwd = dir.path();
    options.env = dir.Environment();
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
