// The terminal emulators the tests use as a caller's terminal, which answer a cursor position
// report themselves: libvterm in UTF-8 and in 8-bit mode, the PC ANSI terminal on libvterm, and
// xterm.js (headless, under Node.js). How far a character sent in UTF-8 moves each one's
// cursor, that xterm.js's screen reads back as libvterm's does, that a running program asking
// through its link gets the terminal's own answer, and that an xterm.js that fails ends the test
// at once instead of hanging it.
#include <gtest/gtest.h>
#include <signal.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/answering_terminal.h"
#include "tests/support/door_process.h"
#include "tests/support/screen_grid.h"
#include "tests/support/vterm_screen.h"
#include "tests/support/xterm_js_terminal.h"

namespace {

using screentest::AnsweringTerminal;
using screentest::Grid;
using screentest::VtermScreen;
using screentest::XtermJsTerminal;

struct Kind {
  const char* name;
  std::function<std::unique_ptr<AnsweringTerminal>()> make;
};

std::unique_ptr<AnsweringTerminal> Vterm(VtermScreen::Terminal terminal) {
  return std::make_unique<VtermScreen>(terminal);
}

const Kind kLibvtermUtf8{"libvterm, UTF-8", [] { return Vterm(VtermScreen::Terminal::Vt); }};
const Kind kLibvterm8Bit{"libvterm, 8-bit", [] { return Vterm(VtermScreen::Terminal::Vt8Bit); }};
const Kind kPcAnsi{"PC ANSI (code page 437) on libvterm",
                   [] { return Vterm(VtermScreen::Terminal::PcAnsi); }};
const Kind kXtermJs{"xterm.js", [] { return std::make_unique<XtermJsTerminal>(); }};

std::string Cells(const Grid& grid, int x, int y, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += static_cast<char>(grid.At(x + i, y).ch);
  return s;
}

// E acute in UTF-8 (C3 A9) at row 5, column 10, and the question where the cursor is: a UTF-8
// terminal has moved one column, an 8-bit one two. And the question after a glyph in column 80,
// the wrap still pending: xterm.js, unlike libvterm (and a VT), says column 81.
TEST(CallerTerminals, AnswerWhereTheCursorIs) {
  const struct {
    Kind kind;
    const char* answer;
    std::string shown;  // columns 10-11 of row 5, as code page 437
    const char* answer_in_column_80;
  } cases[] = {
      {kLibvtermUtf8, "\x1b[5;11R", "\x82 ", "\x1b[7;80R"},  // é
      {kLibvterm8Bit, "\x1b[5;12R", "C)", "\x1b[7;80R"},     // the bytes less 80h
      {kPcAnsi, "\x1b[5;12R", "\xC3\xA9", "\x1b[7;80R"},     // ├⌐
      {kXtermJs, "\x1b[5;11R", "\x82 ", "\x1b[7;81R"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind.name);
    const auto terminal = c.kind.make();
    terminal->Feed("\x1b[5;10H\xC3\xA9\x1b[6n");
    const Grid seen = terminal->Snapshot();
    EXPECT_EQ(terminal->TakeAnswers(), c.answer);
    EXPECT_EQ(Cells(seen, 10, 5, 2), c.shown);
    terminal->Feed("\x1b[7;79Hab\x1b[6n");
    EXPECT_EQ(terminal->Snapshot().cursor_x, 80);
    EXPECT_EQ(terminal->TakeAnswers(), c.answer_in_column_80);
  }
}

// Screens as a door draws them for a caller at a UTF-8 terminal, each ending with the question
// where the cursor is, fed whole and one byte at a time (a sequence or a character split
// between reads).
TEST(XtermJsTerminal, ShowsAndAnswersWhatLibvtermDoes) {
  std::string colours = "\x1b[2J\x1b[H";
  for (int bg = 0; bg < 8; ++bg) {
    for (int fg = 0; fg < 8; ++fg) {
      colours += "\x1b[0;" + std::to_string(30 + fg) + ";" + std::to_string(40 + bg) + "mAb";
      colours +=
          "\x1b[1;5m"
          "Cd";  // bright, blinking
    }
    colours += "\x1b[0m\r\n";
  }
  colours += "\x1b[94;103mbright colours\x1b[0m \x1b[1mbold default\x1b[0m\x1b[6n";
  const std::string box =
      "\x1b[44m\x1b[2J\x1b[H\x1b[1;33m"
      "\xE2\x95\x94\xE2\x95\x90\xE2\x95\x90\xE2\x95\x97\r\n"                    // ╔══╗
      "\xE2\x95\x91\xE2\x96\x91\xE2\x96\x93\xE2\x95\x91\r\n"                    // ║░▓║
      "\xE2\x95\x9A\xE2\x95\x90\xE2\x95\x90\xE2\x95\x9D"                        // ╚══╝
      "\x1b[0m\x1b[10;30H\xE2\x98\xBA\xE2\x86\x91\xC2\xA3\xCE\xB1\xE2\x88\x9E"  // ☺↑£α∞
      "\x1b[?25l\x1b[6n";
  const std::string moves =
      "\x1b[2J\x1b[12;40HX\x1b[3AU\x1b[2BD\x1b[5DL\x1b[7CR\x1b[6n\x1b[HH\x1b[20;1Hline to cut"
      "\x1b[20;5H\x1b[K\x1b[6n\x1b[25;80HZ";  // a wrap pending
  std::string scrolled = "\x1b[2J\x1b[H";
  for (int row = 1; row <= 30; ++row) scrolled += "row " + std::to_string(row) + "\r\n";
  scrolled += "\x1b[31mlast\x1b[6n";
  const struct {
    const char* name;
    std::string bytes;
    int x, y;  // a cell that must show `ch` in `attr`, so that two blank screens fail
    std::uint8_t ch, attr;
  } cases[] = {
      {"colours", colours, 3, 2, 'C', 0xC8},  // bright black on red, blinking
      {"a code page 437 box", box, 1, 1, 0xC9, 0x1E},
      {"cursor moves and erasing", moves, 41, 9, 'U', 0x07},
      {"scrolled", scrolled, 1, 25, 'l', 0x04},
  };
  for (const auto& c : cases) {
    for (const bool bytewise : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (bytewise ? ", a byte at a time" : ", whole"));
      VtermScreen libvterm(VtermScreen::Terminal::Vt);
      XtermJsTerminal xterm;
      libvterm.Feed(c.bytes);
      if (bytewise) {
        for (const char b : c.bytes) xterm.Feed(std::string(1, b));
      } else {
        xterm.Feed(c.bytes);
      }
      const Grid expected = libvterm.Snapshot();
      const Grid seen = xterm.Snapshot();
      EXPECT_EQ(screentest::Differences(expected, seen), "")
          << screentest::TextDump(seen, 1, 25, true);
      EXPECT_EQ(seen.cursor_visible, expected.cursor_visible);
      EXPECT_EQ(seen.At(c.x, c.y), (screentest::Cell{c.ch, c.attr}));
      const std::string answers = libvterm.TakeAnswers();
      EXPECT_NE(answers, "");
      EXPECT_EQ(xterm.TakeAnswers(), answers);
    }
  }
}

// A program on the caller's link asks where the cursor is and writes back what it got: the
// answer comes from the terminal itself, through the link, as the program asked.
TEST(CallerTerminals, AnswerAProgramThatAsksThroughTheLink) {
  const struct {
    Kind kind;
    const char* answer;  // as od shows it
  } cases[] = {
      {kLibvtermUtf8, "1b 5b 33 3b 38 52"},  // ESC [ 3 ; 8 R
      {kLibvterm8Bit, "1b 5b 33 3b 39 52"},  // ESC [ 3 ; 9 R
      {kPcAnsi, "1b 5b 33 3b 39 52"},
      {kXtermJs, "1b 5b 33 3b 38 52"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind.name);
    const auto terminal = c.kind.make();  // before the program: it outlives it
    doorproc::Options options;
    options.argv = {"/bin/sh", "-c",
                    "printf '\\033[3;7H\\303\\251\\033[6n'; "
                    "answer=$(dd bs=1 count=6 2>/dev/null | od -An -tx1); "
                    "printf '\\r\\ngot%s.' \"$answer\""};
    options.caller = doorproc::Caller::Stdio;
    options.caller_terminal = terminal.get();
    doorproc::DoorProcess program(options);
    const std::string expected = std::string("got ") + c.answer + ".";
    EXPECT_TRUE(program.WaitForCallerOutput(expected)) << program.CallerOutput();
    const doorproc::ExitStatus status = program.Wait();
    EXPECT_TRUE(status.Exited(0)) << status.Describe() << program.Stderr();
    EXPECT_EQ(Cells(terminal->Snapshot(), 1, 4, static_cast<int>(expected.size())), expected);
    EXPECT_EQ(terminal->TakeAnswers(), "");  // every answer went to the program
  }
}

TEST(XtermJsTerminal, ANodeProgramThatEndsFailsTheTestAtOnce) {
  XtermJsTerminal terminal;
  terminal.Feed("before");
  EXPECT_EQ(Cells(terminal.Snapshot(), 1, 1, 6), "before");
  ASSERT_EQ(kill(terminal.pid(), SIGKILL), 0);
  terminal.Feed("after");  // nobody there: no error yet, and no hang
  try {
    terminal.Snapshot();
    ADD_FAILURE() << "a snapshot from an xterm.js that has ended";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("killed by signal 9"), std::string::npos) << e.what();
  }
}

TEST(XtermJsTerminal, ANodeProgramThatCannotStartSaysWhy) {
  try {
    XtermJsTerminal terminal("/nonexistent/terminal.js");
    ADD_FAILURE() << "an xterm.js terminal from a program that is not there";
  } catch (const std::runtime_error& e) {
    const std::string what = e.what();
    EXPECT_NE(what.find("did not start"), std::string::npos) << what;
    EXPECT_NE(what.find("/nonexistent/terminal.js"), std::string::npos) << what;  // node's words
  }
}

}  // namespace
