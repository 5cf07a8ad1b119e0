// The caller's charset found by asking the caller's terminal, end to end: `tavrin run` with no
// charset given (so DOOR_CHARSET=auto) runs both doors for callers at three terminal emulators
// nobody here wrote, each answering the door's position question itself (libvterm in UTF-8
// mode, libvterm as an 8-bit PC ANSI terminal, xterm.js, xterm.js behind a telnet client on a
// DOOR32.SYS telnet socket), and each caller's screen comes to equal the console's rows 1-23;
// the call's end line in tavrin's log names the charset found, and so does `tavrin watch`'s
// list while the call goes on; a telnet caller has binary mode given back at the end. A terminal
// that never answers gets code page 437 after the wait, and the keys typed during it reach the door
// in order.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <array>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/e2e/tavrin_bbs.h"
#include "tests/support/answering_terminal.h"
#include "tests/support/call_log_lines.h"
#include "tests/support/door_process.h"
#include "tests/support/door_screens.h"
#include "tests/support/json_reader.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/vterm_screen.h"
#include "tests/support/wait_until.h"
#include "tests/support/xterm_js_terminal.h"

namespace {

using tavrinbbs::Bbs;

// The charset in the call's end line, which tavrin writes on standard error without --log.
std::string CharsetLogged(const std::string& stderr_text) {
  const std::vector<calllog::Line> ends =
      calllog::Events(calllog::ParseAll(stderr_text, "tavrin: "), "end");
  return ends.size() == 1 ? ends[0].Get("charset") : "(no one end line)";
}

// Where the example option file puts the answers.
constexpr int kYesX = 28, kYesY = 15, kNoX = 47;

// A BBS with the example's yes/no screen and a caller on descriptor 7, an ANSI caller; comm
// type 2 is a telnet socket.
std::string PrepareCall(Bbs& bbs, int comm_type = 1) {
  bbs.dir.MakeDir("screens");
  bbs.dir.WriteText("screens/YesNo.ans", doornode::ExampleFile("screens/YesNo.ans"));
  bbs.dir.MakeDir("node1");
  bbs.dir.WriteText(
      "node1/door32.sys",
      tavrinbbs::DosText(tavrinbbs::Door32Lines({.comm_type = comm_type, .handle = 7})));
  return bbs.dir.Path("node1/door32.sys");
}

doorproc::Options CallerOnDescriptor7(const Bbs& bbs, const std::string& drop,
                                      const std::string& door) {
  doorproc::Options options = bbs.Run(drop, door);
  options.caller = doorproc::Caller::SocketOnly;
  options.caller_fd = 7;
  return options;
}

// A telnet client in front of a terminal, as a caller's telnet program is: it takes the
// telnet commands out of what it receives, agrees to binary, suppress-go-ahead and the
// server's echo, refuses the rest, and sends the terminal's answers with every FFh doubled.
class TelnetClient : public screentest::AnsweringTerminal {
 public:
  explicit TelnetClient(std::unique_ptr<screentest::AnsweringTerminal> terminal)
      : terminal_(std::move(terminal)) {
    terminal_->SendAnswersTo([this](std::string_view answer) {
      std::string escaped;
      for (const char c : answer) escaped += c == kIac ? std::string(2, kIac) : std::string(1, c);
      Answer(escaped);
    });
  }
  ~TelnetClient() override { terminal_->SendAnswersTo(nullptr); }

  void Feed(std::string_view bytes) override {
    std::string data;
    for (const char c : bytes) {
      const auto b = static_cast<unsigned char>(c);
      if (state_ == State::Verb) {
        Negotiate(b);
        state_ = State::Data;
      } else if (state_ == State::Iac) {
        state_ = c == kIac                  ? State::Data
                 : b >= kWill && b <= kDont ? State::Verb
                 : b == kSb                 ? State::Sub
                                            : State::Data;
        if (c == kIac) data += c;
        verb_ = b;
      } else if (state_ == State::Sub || state_ == State::SubIac) {
        state_ = state_ == State::SubIac && b == kSe ? State::Data
                 : c == kIac                         ? State::SubIac
                                                     : State::Sub;
      } else if (c == kIac) {
        state_ = State::Iac;
      } else {
        data += c;
      }
    }
    if (!data.empty()) terminal_->Feed(data);
  }
  screentest::Grid Snapshot() const override { return terminal_->Snapshot(); }

  // Whether the door sends in binary mode now.
  bool DoorSendsBinary() const { return server_does_[kBinary]; }

 private:
  static constexpr char kIac = '\xFF';
  static constexpr unsigned char kWill = 251, kWont = 252, kDo = 253, kDont = 254, kSb = 250,
                                 kSe = 240, kBinary = 0, kEcho = 1, kSga = 3;
  enum class State { Data, Iac, Verb, Sub, SubIac };

  // Answers only what changes an option's state, as a client must.
  void Negotiate(unsigned char option) {
    const bool server_side = verb_ == kWill || verb_ == kWont;
    std::array<bool, 256>& on = server_side ? server_does_ : client_does_;
    const bool wanted = verb_ == kWill || verb_ == kDo;
    const bool agreed = option == kBinary || option == kSga || (server_side && option == kEcho);
    if (on[option] == wanted) return;
    on[option] = wanted && agreed;
    const unsigned char yes = server_side ? kDo : kWill, no = server_side ? kDont : kWont;
    Answer(std::string{kIac, static_cast<char>(on[option] ? yes : no), static_cast<char>(option)});
  }

  std::unique_ptr<screentest::AnsweringTerminal> terminal_;
  State state_ = State::Data;
  unsigned char verb_ = 0;
  std::array<bool, 256> server_does_{}, client_does_{};
};

struct Terminal {
  const char* name;
  std::function<std::unique_ptr<screentest::AnsweringTerminal>()> make;
  const char* charset;  // what the door is to find
  int comm_type = 1;    // DOOR32.SYS: 1 the bytes as they are, 2 telnet
};

std::unique_ptr<screentest::AnsweringTerminal> Vterm(screentest::VtermScreen::Terminal kind) {
  return std::make_unique<screentest::VtermScreen>(kind);
}

const Terminal kTerminals[] = {
    {"libvterm, UTF-8", [] { return Vterm(screentest::VtermScreen::Terminal::Vt); }, "utf-8"},
    {"libvterm, an 8-bit PC ANSI terminal",
     [] { return Vterm(screentest::VtermScreen::Terminal::PcAnsi); }, "cp437"},
    {"xterm.js", [] { return std::make_unique<screentest::XtermJsTerminal>(); }, "utf-8"},
    {"xterm.js behind a telnet client",
     [] { return std::make_unique<TelnetClient>(std::make_unique<screentest::XtermJsTerminal>()); },
     "utf-8", 2},
};

struct Door {
  const char* program;
  std::function<bool(const screentest::Grid&)> first_screen;
  const char* keys;  // that end it from there
};

const Door kDoors[] = {
    {LOGONDOOR_PATH,
     [](const screentest::Grid& g) {
       return doorscreens::Cells(g, kYesX, kYesY, 5) == " Yes " &&
              doorscreens::Cells(g, kNoX, kYesY, 5) == " No! ";
     },
     "\r\x1b"},  // Enter on " No! " (never set up) opens the editor, ESC leaves it
    {SETUPDOOR_PATH,
     [](const screentest::Grid& g) { return doorscreens::Cells(g, 11, 5, 8) == "Show the"; }, "\r"},
};

TEST(CharsetProbeE2e, EachCallersTerminalGetsItsCharsetInBothDoors) {
  for (const Terminal& terminal : kTerminals) {
    for (const Door& door : kDoors) {
      SCOPED_TRACE(std::string(terminal.name) + ", " + door.program);
      Bbs bbs;
      const std::string drop = PrepareCall(bbs, terminal.comm_type);
      const std::unique_ptr<screentest::AnsweringTerminal> caller = terminal.make();
      doorproc::Options options = CallerOnDescriptor7(bbs, drop, door.program);
      options.console = doorproc::ConsoleMode::Pty;
      options.caller_terminal = caller.get();
      doorproc::DoorProcess run(options);
      std::string why;
      const auto seen = [&](std::string_view) { return caller->Snapshot(); };
      EXPECT_TRUE(doorscreens::WaitForSameScreensWith(run, seen, door.first_screen, &why))
          << why << run.Stderr();
      ASSERT_TRUE(run.SendToDoor(door.keys));
      const doorproc::ExitStatus status = run.Wait();
      EXPECT_TRUE(status.Exited(0)) << status.Describe() << "\n" << run.Stderr();
      EXPECT_EQ(CharsetLogged(run.Stderr()), terminal.charset) << run.Stderr();
      if (const auto* telnet = dynamic_cast<const TelnetClient*>(caller.get())) {
        EXPECT_FALSE(telnet->DoorSendsBinary()) << "binary mode not given back";
      }
    }
  }
}

// A private run directory where the doors listen for `tavrin watch`.
struct RunDir {
  RunDir() : path(scratch::MakeDir("/tmp/charset-run.")) {}
  ~RunDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  std::string path;
};

// The charset `tavrin watch --json` lists for the door `pid` listening in `run`, once it is
// listed.
std::string CharsetWatched(const RunDir& run, pid_t pid) {
  std::string charset = "(not listed)";
  testwait::WaitUntil([&] {
    doorproc::Options options;
    options.argv = {TAVRIN_PATH, "watch", "--json"};
    options.env = {{"TAVRIN_RUN_DIR", run.path}};
    const doorproc::RunResult list = doorproc::Run(options);
    const std::optional<jsontest::Value> doors = jsontest::Parse(list.stdout_text);
    if (!doors || !doors->IsArray()) return false;
    for (const jsontest::Value& door : doors->array) {
      if (door.At("pid").number == pid) charset = door.At("charset").string;
    }
    return charset != "(not listed)";
  });
  return charset;
}

// The sysop's list shows the charset each caller's terminal answered for, not the setting.
TEST(CharsetProbeE2e, TheWatchListShowsTheCharsetEachTerminalGot) {
  for (const Terminal& terminal : kTerminals) {
    SCOPED_TRACE(terminal.name);
    const Door& door = kDoors[1];  // the settings door, which has no console here
    RunDir run;
    Bbs bbs;
    const std::string drop = PrepareCall(bbs, terminal.comm_type);
    const std::unique_ptr<screentest::AnsweringTerminal> caller = terminal.make();
    doorproc::Options options = CallerOnDescriptor7(bbs, drop, door.program);
    options.caller_terminal = caller.get();
    options.env.emplace_back("TAVRIN_RUN_DIR", run.path);
    doorproc::DoorProcess tavrin(options);
    ASSERT_TRUE(testwait::WaitUntil([&] { return door.first_screen(caller->Snapshot()); }))
        << screentest::TextDump(caller->Snapshot(), 1, 25) << tavrin.Stderr();
    pid_t pid = 0;
    ASSERT_TRUE(testwait::WaitUntil([&] { return (pid = tavrinbbs::DoorPid(tavrin.pid())) != 0; }));
    EXPECT_EQ(CharsetWatched(run, pid), terminal.charset) << tavrin.Stderr();
    ASSERT_TRUE(tavrin.SendToDoor(door.keys));
    const doorproc::ExitStatus status = tavrin.Wait();
    EXPECT_TRUE(status.Exited(0)) << status.Describe() << "\n" << tavrin.Stderr();
  }
}

// A caller whose terminal never answers: code page 437 once the wait is over, nothing of the
// question left (what was asked is erased and the cursor put back), and the keys typed while
// the door waited (a cursor key among them) reach it in order.
TEST(CharsetProbeE2e, ATerminalThatNeverAnswersGetsCodePage437AndItsKeysInOrder) {
  Bbs bbs;
  const std::string drop = PrepareCall(bbs);
  doorproc::DoorProcess run(CallerOnDescriptor7(
      bbs, drop, bbs.ScriptDoor("echo", std::string("exec ") + TEST_DOOR_PATH + " echo")));
  const std::string question = "\x1b[2;1H\xC3\xA9\x1b[6n";
  ASSERT_TRUE(run.WaitForCallerOutput(question)) << run.Stderr();
  ASSERT_TRUE(run.SendToDoor("ab\x1b[Az"));
  ASSERT_TRUE(run.WaitForCallerOutput("[7A 0]")) << run.CallerOutput();
  ASSERT_TRUE(run.SendToDoor("q"));
  const doorproc::ExitStatus status = run.Wait();
  EXPECT_TRUE(status.Exited(0)) << status.Describe() << "\n" << run.Stderr();
  EXPECT_EQ(run.CallerOutput(),
            question + "\x1b[2;1H  \x1b[1;1H" + "[61 0][62 0][00 0][48 0][7A 0][71 0]");
  EXPECT_EQ(CharsetLogged(run.Stderr()), "cp437") << run.Stderr();
}

}  // namespace
