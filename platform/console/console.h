// The console seam: where the sysop sees the text screen and types local keys.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string_view>

#include "platform/pc_keys.h"
#include "platform/text_screen.h"

namespace platform {

class Console {
 public:
  virtual ~Console() = default;
  // A sysop can see the screen and type: false when headless.
  virtual bool Present() const = 0;
  // Mirror what changed on the text screen since the last refresh.
  virtual void Refresh(const TextScreen& screen) = 0;
  // BIOS keyboard: is a key waiting. Never blocks.
  virtual bool KeyPressed() = 0;
  // Read one key: an ordinary key is its character; an extended key reads as 0, and the next
  // call returns its PC scan code. Only called after KeyPressed() said true.
  virtual std::uint8_t ReadKey() = 0;
  // Descriptor the idle wait polls for key bytes, or -1.
  virtual int InputFd() const = 0;
  // Every descriptor the idle wait is to poll for this console: its key bytes, and whatever
  // else it answers (a watcher's connections). Writes up to fds.size() of them, returns how
  // many; by default InputFd() alone.
  virtual std::size_t PollFds(std::span<int> fds) const {
    if (fds.empty()) return 0;
    fds[0] = InputFd();
    return 1;
  }
  // The console holds what must be looked at again though no input may come to wake the
  // wait: within how many milliseconds (0: at the next tick), or nothing. Part of a key
  // sequence that only a time settles (a lone ESC), output its terminal has not taken yet, a
  // connection that must say who it is within a time.
  virtual std::optional<std::uint64_t> LookAgainWithinMs() const { return std::nullopt; }
  // Put the terminal back as it was found (modes, colours, cursor). Safe to call twice.
  virtual void Restore() = 0;
  // After the process was stopped and continued (whoever had the terminal meanwhile may have
  // changed its modes and screen): take it over again and redraw all of it at the next
  // refresh.
  virtual void Resume() {}
  // After Restore(): write a line of UTF-8 text on the terminal as it now is, so that an error
  // line shown on the door's screen is still there for the sysop once that screen is gone.
  virtual void PrintAfterRestore(std::string_view) {}
};

// The keys a console has taken in and the door has not read yet, as the BIOS gives them out one
// byte a read: an ordinary key's character, an extended key's 0 and then its scan code.
class KeyBytes {
 public:
  void Push(PcKey key) {
    bytes_.push_back(key.ch);
    if (key.extended()) bytes_.push_back(key.scan);
  }
  // The next byte; 0 when there is none.
  std::uint8_t Pop() {
    if (bytes_.empty()) return 0;
    const std::uint8_t byte = bytes_.front();
    bytes_.pop_front();
    return byte;
  }
  bool empty() const { return bytes_.empty(); }
  std::size_t size() const { return bytes_.size(); }
  void clear() { bytes_.clear(); }

 private:
  std::deque<std::uint8_t> bytes_;
};

// No console at all: nothing is shown and no key ever comes.
class HeadlessConsole : public Console {
 public:
  bool Present() const override { return false; }
  void Refresh(const TextScreen&) override {}
  bool KeyPressed() override { return false; }
  std::uint8_t ReadKey() override { return 0; }
  int InputFd() const override { return -1; }
  void Restore() override {}
};

}  // namespace platform
