// The installed package's example, wired as it is into a stand-in BBS: run by scripts/package
// on the scratch root it installed the package into,
//
//   installed_example_check ROOT
//
// and not by ctest (it needs the package installed). The BBS writes a DOOR32.SYS for a telnet
// caller on a socket (comm type 2, the socket's descriptor), as Synchronet and Mystic do, and
// starts ROOT's tavrin run with the door's bare name and the installed example option file,
// with no --store and no TAVRIN_STORE: the door is ROOT's, found beside ROOT's tavrin. The
// caller is a telnet client that gives what it receives, telnet commands taken out, to a
// terminal emulator, and answers the terminal's answers back. The checks:
// - the caller's yes/no screen is the example's YesNo.ans as a terminal shows it, with the two
//   answers drawn in their frames, and the same screen, cursor and all, as the build tree's
//   tavrin and logondoor show on the source tree's example;
// - the editor shows the example's labels, from the installed setupdoor;
// - `tavrin options --option-file` on the installed option file finds the store the calls made
//   beside it (the store's place rule), with what the callers chose.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "tests/e2e/tavrin_bbs.h"
#include "tests/support/answering_terminal.h"
#include "tests/support/bbs_fixture.h"
#include "tests/support/door_node.h"
#include "tests/support/door_process.h"
#include "tests/support/door_screens.h"
#include "tests/support/screen_grid.h"
#include "tests/support/vterm_screen.h"
#include "tests/support/wait_until.h"

namespace {

std::string g_root;  // the scratch root the package is installed in

std::string Installed(std::string_view path) {
  return g_root + "/" + std::string(path);
}
std::string InstalledTavrin() {
  return Installed("usr/bin/tavrin");
}
std::string InstalledExampleFile(std::string_view name) {
  return Installed("usr/share/doc/tavrin-doors/examples/") + std::string(name);
}

constexpr int kYesX = 28, kNoX = 47, kAnswerY = 15;  // the example's answers
constexpr std::uint8_t kHighlight = 0x4F, kNormal = 0x0F;

// A caller's telnet client: the bytes it receives, telnet commands taken out (IAC IAC is the
// byte FFh), go to an ANSI terminal of code page 437, whose answers (a cursor position report)
// go back to the door. It agrees to nothing the door offers, as a client may.
class TelnetClient : public screentest::AnsweringTerminal {
 public:
  TelnetClient() {
    terminal_.SendAnswersTo([this](std::string_view answer) { Answer(answer); });
  }

  void Feed(std::string_view bytes) override {
    std::string text;
    for (const char byte : bytes) {
      const auto b = static_cast<unsigned char>(byte);
      switch (state_) {
        case State::Data:
          if (b == 0xFF) {
            state_ = State::Command;
          } else {
            text += byte;
          }
          break;
        case State::Command:
          if (b == 0xFF) {
            text += byte;
            state_ = State::Data;
          } else if (b == 0xFA) {
            state_ = State::Sub;
          } else {
            state_ = b >= 0xFB ? State::Option : State::Data;  // WILL, WONT, DO, DONT
          }
          break;
        case State::Option:
          state_ = State::Data;
          break;
        case State::Sub:
          if (b == 0xFF) state_ = State::SubCommand;
          break;
        case State::SubCommand:
          state_ = b == 0xF0 ? State::Data : State::Sub;  // IAC SE ends it
          break;
      }
    }
    terminal_.Feed(text);
  }
  screentest::Grid Snapshot() const override { return terminal_.Snapshot(); }

 private:
  enum class State { Data, Command, Option, Sub, SubCommand };
  State state_ = State::Data;
  screentest::VtermScreen terminal_;
};

bool AnswersShown(const screentest::Grid& g) {
  return doorscreens::Cells(g, kYesX, kAnswerY, 5) == " Yes " &&
         doorscreens::Cells(g, kNoX, kAnswerY, 5) == " No! ";
}

// The editor with item 1 chosen and the example's first and last labels on their rows.
bool EditorShown(const screentest::Grid& g) {
  return doorscreens::Cells(g, 1, 5, 2) == "->" &&
         g.RowText(5).find("Show the news bulletin at logon") != std::string::npos &&
         g.RowText(18).find("List me in the user list") != std::string::npos;
}

std::string Dump(const screentest::Grid& g) {
  return "the caller's screen:\n" + screentest::TextDump(g, 1, 25, true);
}

// What the example's YesNo.ans shows on a caller's ANSI terminal, the answers of a caller who
// answered " No! " last time drawn in their frames: the source tree's screen, which the
// package installs.
screentest::Grid ExampleArtWithAnswers() {
  std::string art = doornode::ExampleFile("screens/YesNo.ans");
  art.resize(art.find('\x1A'));  // the SAUCE record after the end mark is not shown
  screentest::VtermScreen terminal;
  terminal.Feed("\x1b[2J" + art);
  screentest::Grid grid = terminal.Snapshot();
  for (int i = 0; i < 5; ++i) {
    grid.At(kYesX + i, kAnswerY) = {static_cast<std::uint8_t>(" Yes "[i]), kNormal};
    grid.At(kNoX + i, kAnswerY) = {static_cast<std::uint8_t>(" No! "[i]), kHighlight};
  }
  return grid;
}

// A stand-in BBS: node directories with a DOOR32.SYS, the node directories tavrin makes and
// the journal in a scratch directory of its own.
struct StandInBbs {
  StandInBbs() {
    dir.MakeDir("node1");
    dir.WriteText("node1/door32.sys",
                  tavrinbbs::DosText(tavrinbbs::Door32Lines({.comm_type = 2, .handle = 7})));
  }

  // `tavrin run [ARGS...] node1/door32.sys DOOR OPTIONFILE` for the telnet caller on the
  // socket at descriptor 7, with no console: a BBS runs tavrin with no terminal of its own.
  doorproc::Options Call(const std::string& tavrin, const std::string& door,
                         const std::string& option_file, TelnetClient& caller,
                         const std::vector<std::string>& args = {}) const {
    doorproc::Options options;
    options.argv = {tavrin, "run"};
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    options.argv.insert(options.argv.end(), {dir.Path("node1/door32.sys"), door, option_file});
    options.env = {
        {"TERM", "xterm"}, {"TMPDIR", dir.path()}, {"TAVRIN_STATE_DIR", dir.Path("state")}};
    options.unset_env = {"TAVRIN_STORE"};
    options.caller = doorproc::Caller::SocketOnly;
    options.caller_fd = 7;
    options.console = doorproc::ConsoleMode::Inherit;
    options.caller_terminal = &caller;
    return options;
  }

  // The installed tavrin with ARGS, to its end.
  doorproc::RunResult Tavrin(std::vector<std::string> args) const {
    doorproc::Options options;
    options.argv = {InstalledTavrin()};
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    options.env = {{"TMPDIR", dir.path()}, {"TAVRIN_STATE_DIR", dir.Path("state")}};
    options.unset_env = {"TAVRIN_STORE"};
    return doorproc::Run(options);
  }

  bbs::BbsDir dir;
};

// The program a running tavrin started as its door.
std::string DoorProgram(const doorproc::DoorProcess& tavrin) {
  std::error_code ec;
  const pid_t door = tavrinbbs::DoorPid(tavrin.pid());
  return std::filesystem::read_symlink("/proc/" + std::to_string(door) + "/exe", ec).string();
}

// Wait until the caller's screen is `ready`; the screen then (or at the time-out).
screentest::Grid WaitForScreen(const TelnetClient& caller,
                               const std::function<bool(const screentest::Grid&)>& ready) {
  testwait::WaitUntil([&] { return ready(caller.Snapshot()); });
  return caller.Snapshot();
}

class InstalledExample : public testing::Test {
 protected:
  // The store the calls make beside the installed option file is this test's own.
  void SetUp() override { RemoveStore(); }
  void TearDown() override { RemoveStore(); }
  static void RemoveStore() {
    for (const char* suffix : {"", "-wal", "-shm"}) {
      std::filesystem::remove(InstalledExampleFile("tavrin.sqlite") + suffix);
    }
  }

  StandInBbs bbs;
};

// The logon door for a new caller: the yes/no screen with the example's art, then (Enter on
// " No! ") the editor once, which ESC leaves; the call is stored beside the option file.
TEST_F(InstalledExample, TheCallerSeesTheYesNoScreenWithTheExampleArt) {
  screentest::Grid seen;
  {
    TelnetClient caller;
    doorproc::DoorProcess tavrin(
        bbs.Call(InstalledTavrin(), "logondoor", InstalledExampleFile("TAVRIN.CFG"), caller));
    seen = WaitForScreen(caller, AnswersShown);
    ASSERT_TRUE(AnswersShown(seen)) << Dump(seen) << "\n" << tavrin.Stderr();
    EXPECT_EQ(DoorProgram(tavrin), std::filesystem::canonical(Installed("usr/bin/logondoor")));
    ASSERT_TRUE(tavrin.SendToDoor("\r\n"));
    const screentest::Grid editor = WaitForScreen(caller, EditorShown);
    EXPECT_TRUE(EditorShown(editor)) << Dump(editor);
    ASSERT_TRUE(tavrin.SendToDoor("\x1b"));
    const doorproc::ExitStatus status = tavrin.Wait();
    EXPECT_TRUE(status.Exited(0)) << status.Describe() << "\n" << tavrin.Stderr();
  }

  // The art, cell for cell, as the example's YesNo.ans shows it, the answers in their frames.
  const std::string not_the_art =
      screentest::Differences(seen, ExampleArtWithAnswers(), 1, 25, false);
  EXPECT_TRUE(not_the_art.empty())
      << "the caller's yes/no screen is not the example's YesNo.ans (caller's cell vs the art's):\n"
      << not_the_art << Dump(seen);

  // The same screen as the build tree's tavrin and logondoor show on the source tree's example.
  TelnetClient built_caller;
  doorproc::DoorProcess built(bbs.Call(TAVRIN_PATH, LOGONDOOR_PATH,
                                       std::string(SOURCE_DIR) + "/examples/bbs/TAVRIN.CFG",
                                       built_caller, {"--store", bbs.dir.Path("built.sqlite")}));
  const screentest::Grid expected = WaitForScreen(built_caller, AnswersShown);
  const std::string not_the_same = screentest::Differences(seen, expected);
  EXPECT_TRUE(not_the_same.empty())
      << "the installed door's yes/no screen differs from the build tree's (installed vs built):\n"
      << not_the_same;
  ASSERT_TRUE(built.SendToDoor("\r\n\x1b"));
  const doorproc::ExitStatus built_status = built.Wait();
  EXPECT_TRUE(built_status.Exited(0)) << built_status.Describe() << "\n" << built.Stderr();

  // The store beside the installed option file, found from it: the caller answered " No! " and
  // has been through the editor.
  const doorproc::RunResult listed =
      bbs.Tavrin({"options", "--option-file", InstalledExampleFile("TAVRIN.CFG"), "list"});
  EXPECT_TRUE(listed.status.Exited(0)) << listed.status.Describe() << "\n" << listed.stderr_text;
  EXPECT_NE(listed.stdout_text.find("12\tAnn Caller"), std::string::npos) << listed.stdout_text;
  EXPECT_TRUE(std::filesystem::is_regular_file(InstalledExampleFile("tavrin.sqlite")));
  for (const auto& [item, value] : {std::pair{"answer", "off\n"}, std::pair{"set-up", "on\n"}}) {
    const doorproc::RunResult got =
        bbs.Tavrin({"options", "--option-file", InstalledExampleFile("TAVRIN.CFG"), "get", "12",
                    "Ann Caller", "--item", item});
    EXPECT_EQ(got.stdout_text, value) << item << "\n" << got.stderr_text;
  }
}

// The settings door: the editor with the example's labels, from the installed setupdoor; item 1
// flipped and Enter, and the store beside the option file has it.
TEST_F(InstalledExample, TheSettingsDoorShowsTheExampleItemsAndStoresThem) {
  TelnetClient caller;
  doorproc::DoorProcess tavrin(
      bbs.Call(InstalledTavrin(), "setupdoor", InstalledExampleFile("TAVRIN.CFG"), caller));
  const screentest::Grid editor = WaitForScreen(caller, EditorShown);
  ASSERT_TRUE(EditorShown(editor)) << Dump(editor) << "\n" << tavrin.Stderr();
  EXPECT_EQ(DoorProgram(tavrin), std::filesystem::canonical(Installed("usr/bin/setupdoor")));
  ASSERT_TRUE(tavrin.SendToDoor(" \r\n"));
  const doorproc::ExitStatus status = tavrin.Wait();
  EXPECT_TRUE(status.Exited(0)) << status.Describe() << "\n" << tavrin.Stderr();

  const doorproc::RunResult got =
      bbs.Tavrin({"options", "--option-file", InstalledExampleFile("TAVRIN.CFG"), "get", "12",
                  "Ann Caller", "--item", "1"});
  EXPECT_TRUE(got.status.Exited(0)) << got.status.Describe() << "\n" << got.stderr_text;
  EXPECT_EQ(got.stdout_text, "on\n");
}

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  if (argc != 2 || !std::filesystem::is_regular_file(std::string(argv[1]) + "/usr/bin/tavrin")) {
    std::cerr << "usage: installed_example_check ROOT\n"
                 "  ROOT: the directory the Debian package is installed in (dpkg -x or "
                 "dpkg --root), which holds usr/bin/tavrin\n";
    return 2;
  }
  g_root = std::filesystem::absolute(argv[1]).lexically_normal().string();
  if (g_root.size() > 1 && g_root.back() == '/') g_root.pop_back();
  return RUN_ALL_TESTS();
}
