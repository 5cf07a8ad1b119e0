// A caller's terminal that answers what it is asked, as a real one answers ESC [ 6 n with
// ESC [ row ; col R: libvterm (vterm_screen.h) or xterm.js (xterm_js_terminal.h), fed the bytes
// the caller receives. A test can ask the terminal's kind alone:
//
//   screentest::VtermScreen terminal(screentest::VtermScreen::Terminal::Vt);
//   terminal.Feed("\xC3\xA9\x1b[6n");
//   terminal.TakeAnswers();                      // "\x1b[1;2R"
//
// or make it a running door's caller, whose answers go back to the door as they are made:
//
//   screentest::XtermJsTerminal caller;          // declared first: it outlives the door
//   options.caller_terminal = &caller;
//   doorproc::DoorProcess door(options);
//   caller.Snapshot();                           // what the caller sees now
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "tests/support/screen_grid.h"

namespace screentest {

class AnsweringTerminal {
 public:
  using Sink = std::function<void(std::string_view answer)>;

  virtual ~AnsweringTerminal() = default;

  // Bytes as the terminal receives them; a sequence or character may be split across calls.
  // Any thread may feed the terminal while another takes its snapshot.
  virtual void Feed(std::string_view bytes) = 0;
  // What the terminal shows, with everything fed before the call on it.
  virtual Grid Snapshot() const = 0;

  // From now on the terminal's answers go to `sink` as they are made, the ones kept so far
  // first; with no sink they are kept. Once this returns, an earlier sink is not called again.
  void SendAnswersTo(Sink sink);
  // The answers kept (made while there was no sink), and forget them. For xterm.js, whose
  // answers come while it works through its input, those to bytes fed before the last
  // Snapshot() are all there.
  std::string TakeAnswers();

 protected:
  // What the terminal itself answers.
  void Answer(std::string_view bytes);

 private:
  std::mutex mutex_;
  Sink sink_;
  std::string kept_;
};

}  // namespace screentest
