// What the caller sees at a terminal nobody here wrote: xterm.js (its headless build, run
// under Node.js by tests/xterm/terminal.js), 80 x 25, UTF-8, fed the bytes the caller
// received, read back as a screentest::Grid of code page 437 characters and PC attributes.
//
//   screentest::XtermJsTerminal terminal;        // starts the Node.js program; throws if it cannot
//   terminal.Feed("\x1b[31mHi\x1b[6n");
//   terminal.Snapshot().At(1, 1).ch;             // 'H', its attribute 04h
//   terminal.TakeAnswers();                      // "\x1b[1;3R", as xterm.js answered it
//
// As the caller's terminal of a running door (doorproc::Options::caller_terminal) xterm.js's
// answers go back to the door as it makes them: see answering_terminal.h.
// The mapping is VtermScreen's (Terminal::Vt): characters back to code page 437 glyphs ('?' for one
// with none), palette colours 0-15 to PC colours with bold as the bright bit, the default
// colours 07h; the cursor after column 80 (a wrap pending) is in column 80.
// A Node.js program that fails or ends makes Snapshot() (or the constructor) throw with how it
// ended and what it wrote on stderr; no wait is longer than doorproc::kDefaultTimeout. The program
// and Node.js are the ones CMake found (XTERM_TERMINAL_JS, NODE_EXECUTABLE); the destructor ends
// the program.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "tests/support/answering_terminal.h"
#include "tests/support/screen_grid.h"

namespace doorproc {
class DoorProcess;
}

namespace screentest {

class XtermJsTerminal : public AnsweringTerminal {
 public:
  // `program`: another program to run in place of tests/xterm/terminal.js (for the tests of
  // what happens when it fails).
  explicit XtermJsTerminal(std::string program = "");
  ~XtermJsTerminal() override;
  XtermJsTerminal(const XtermJsTerminal&) = delete;
  XtermJsTerminal& operator=(const XtermJsTerminal&) = delete;

  void Feed(std::string_view bytes) override;
  Grid Snapshot() const override;
  // The Node.js process.
  pid_t pid() const;

 private:
  void Receive(std::string_view bytes);  // on the thread that reads the program's output
  // Wait until `done` holds (true), or the program has ended or the safety net has passed.
  bool WaitFor(std::unique_lock<std::mutex>& lock, const std::function<bool()>& done) const;
  [[noreturn]] void Fail(const std::string& what) const;

  std::string program_;
  mutable std::mutex send_mutex_;  // one frame at a time to the program
  mutable std::uint64_t screens_asked_ = 0;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::string frames_;  // what the program wrote that is not a whole frame yet
  bool ready_ = false;
  std::uint64_t screens_received_ = 0;
  std::string screen_;  // the last screen received
  // Last, so that its reader thread has ended before the members above go.
  std::unique_ptr<doorproc::DoorProcess> node_;
};

}  // namespace screentest
