#include "tests/support/xterm_js_terminal.h"

#include <chrono>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "tests/support/cp437.h"
#include "tests/support/door_process.h"

namespace screentest {

namespace {

constexpr std::size_t kHead = 5;  // type byte, length (4 bytes, most significant first)

std::string Frame(char type, std::string_view payload) {
  std::string frame(1, type);
  const auto length = static_cast<std::uint32_t>(payload.size());
  for (int shift = 24; shift >= 0; shift -= 8) frame += static_cast<char>(length >> shift & 0xFF);
  frame += payload;
  return frame;
}

}  // namespace

XtermJsTerminal::XtermJsTerminal(std::string program)
    : program_(program.empty() ? XTERM_TERMINAL_JS : std::move(program)) {
  doorproc::Options options;
  options.argv = {NODE_EXECUTABLE, program_};
  options.caller = doorproc::Caller::Stdio;  // a socket as its standard input and output
  options.on_caller_output = [this](std::string_view bytes) { Receive(bytes); };
  node_ = std::make_unique<doorproc::DoorProcess>(options);
  std::unique_lock lock(mutex_);
  if (!WaitFor(lock, [this] { return ready_; })) Fail("did not start");
}

XtermJsTerminal::~XtermJsTerminal() {
  node_.reset();  // its reader thread, which calls Receive, ends here
}

pid_t XtermJsTerminal::pid() const {
  return node_->pid();
}

void XtermJsTerminal::Feed(std::string_view bytes) {
  // Often on the reader thread of a door: a program that has gone shows in the next Snapshot().
  std::lock_guard lock(send_mutex_);
  node_->SendToDoor(Frame('D', bytes));
}

void XtermJsTerminal::Receive(std::string_view bytes) {
  std::unique_lock lock(mutex_);
  frames_.append(bytes);
  while (frames_.size() >= kHead) {
    std::uint32_t length = 0;
    for (std::size_t i = 1; i < kHead; ++i)
      length = length << 8 | static_cast<std::uint8_t>(frames_[i]);
    if (frames_.size() < kHead + length) break;
    const char type = frames_[0];
    std::string payload = frames_.substr(kHead, length);
    frames_.erase(0, kHead + length);
    if (type == 'R') {
      ready_ = true;
    } else if (type == 'S') {
      screen_ = std::move(payload);
      ++screens_received_;
    } else if (type == 'A') {
      lock.unlock();  // the answer goes to the door without holding up Snapshot()
      Answer(payload);
      lock.lock();
    }
    changed_.notify_all();
  }
}

bool XtermJsTerminal::WaitFor(std::unique_lock<std::mutex>& lock,
                              const std::function<bool()>& done) const {
  const auto deadline = std::chrono::steady_clock::now() + doorproc::kDefaultTimeout;
  while (!done()) {
    // Woken by each frame; looked at again now and then for a program that has ended.
    if (node_->CallerClosed() || std::chrono::steady_clock::now() > deadline) return done();
    changed_.wait_for(lock, std::chrono::milliseconds(10));
  }
  return true;
}

void XtermJsTerminal::Fail(const std::string& what) const {
  // The program is ended in any case; how it ended tells why (a signal, an exit code, a hang).
  const doorproc::ExitStatus status = node_->Wait(std::chrono::seconds(1));
  throw std::runtime_error("the xterm.js terminal (" + std::string(NODE_EXECUTABLE) + " " +
                           program_ + ") " + what + ", " + status.Describe() + "; its stderr:\n" +
                           node_->Stderr());
}

Grid XtermJsTerminal::Snapshot() const {
  std::uint64_t asked;
  {
    std::lock_guard lock(send_mutex_);  // numbered in the order the program answers
    asked = ++screens_asked_;
    if (!node_->SendToDoor(Frame('S', ""))) Fail("cannot be written to");
  }
  std::string text;
  {
    std::unique_lock lock(mutex_);
    if (!WaitFor(lock, [&] { return screens_received_ >= asked; })) Fail("sent no screen");
    text = screen_;
  }
  std::istringstream in(text);
  Grid grid;
  int visible = 1;
  in >> grid.cursor_x >> grid.cursor_y >> visible;
  grid.cursor_visible = visible != 0;
  for (int y = 1; y <= Grid::kRows; ++y) {
    for (int x = 1; x <= Grid::kColumns; ++x) {
      long code = 0;
      int fg = -1, bg = -1, flags = 0;
      in >> code >> fg >> bg >> flags;
      const int ch = code == 0 ? ' ' : UnicodeToCp437(static_cast<char32_t>(code));
      grid.At(x, y) = {static_cast<std::uint8_t>(ch < 0 ? '?' : ch),
                       PcAttribute(fg, bg, (flags & 1) != 0, (flags & 2) != 0)};
    }
  }
  if (!in) Fail("sent a screen that cannot be read:\n" + text);
  return grid;
}

}  // namespace screentest
