// The sysop's console on a real terminal: the text screen mirrored onto it (code page 437
// glyphs as UTF-8, PC attributes as 16-colour SGR, only the cells that changed), and its
// keyboard read in raw mode and decoded into PC keys.
#pragma once

#include <termios.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "platform/console/console.h"
#include "platform/console/terminal_caps.h"
#include "platform/console/terminal_keys.h"

namespace platform {

class TerminalConsole : public Console {
 public:
  // Take over the terminal on `fd`: raw mode, the alternate screen when it has one, wrap off,
  // cursor hidden until the first refresh. `term` names its terminfo entry. Null when `fd` is
  // not a terminal. With `owns_fd` the descriptor is closed with the console.
  static std::unique_ptr<TerminalConsole> Open(int fd, bool owns_fd, const char* term);
  static std::unique_ptr<TerminalConsole> Open(int fd, bool owns_fd, const TerminalCaps& caps);
  ~TerminalConsole() override;
  TerminalConsole(const TerminalConsole&) = delete;
  TerminalConsole& operator=(const TerminalConsole&) = delete;

  bool Present() const override { return !gone_ && !restored_.load(); }
  void Refresh(const TextScreen& screen) override;
  bool KeyPressed() override;
  std::uint8_t ReadKey() override;
  int InputFd() const override { return Present() ? fd_ : -1; }
  std::optional<std::uint64_t> LookAgainWithinMs() const override {
    if (Present() && (decoder_.Holding() || OutputPending())) return 0;
    return std::nullopt;
  }
  // Bytes of the last refresh that the terminal has not taken yet (they go with the next
  // refresh: drawing never waits for a slow terminal).
  bool OutputPending() const { return pending_at_ < pending_.size(); }
  // Wait up to `wait_ms` for the terminal to take them.
  void FlushOutput(int wait_ms);
  // Only writes a prepared byte string and calls tcsetattr and fcntl: safe on any way out,
  // a signal handler included.
  void Restore() override;
  void Resume() override;
  void PrintAfterRestore(std::string_view line) override;

 private:
  TerminalConsole(int fd, bool owns_fd, const TerminalCaps& caps, const termios& saved,
                  int saved_flags);

  void Start();
  void EnterRawMode();
  bool ReadSize();
  void Forget();  // what the terminal shows is no longer known: redraw all of it
  void MoveTo(int x, int y);
  void SetAttr(std::uint8_t attr);
  bool Flush();  // write what the terminal takes now; true when nothing is left
  void ReadInput(std::uint64_t now_ms);

  static constexpr std::uint32_t kUnknownCell = 0x10000;

  const int fd_;
  const bool owns_fd_;
  const TerminalCaps caps_;
  const termios saved_termios_;
  const int saved_flags_;
  std::atomic<bool> restored_{false};
  bool gone_ = false;  // the terminal hung up: nothing more to show or read
  std::array<char, 256> restore_bytes_{};
  std::size_t restore_length_ = 0;

  // What the terminal shows.
  int columns_ = kScreenColumns;
  int rows_ = kScreenRows;
  std::array<std::uint32_t, kScreenColumns * kScreenRows> shadow_{};
  int cursor_x_ = 0;  // 0: not known
  int cursor_y_ = 0;
  int sgr_attr_ = -1;      // the PC attribute the terminal's pen is in, -1 not known
  int cursor_shown_ = -1;  // -1 not known
  bool clear_first_ = true;
  bool drawn_ = false;
  std::uint64_t drawn_version_ = 0;
  std::uint32_t drawn_bells_ = 0;
  std::uint64_t last_size_check_ms_ = 0;
  std::string pending_;  // bytes on their way to the terminal
  std::size_t pending_at_ = 0;

  // The keyboard.
  KeyDecoder decoder_;
  KeyBytes keys_;
};

}  // namespace platform
