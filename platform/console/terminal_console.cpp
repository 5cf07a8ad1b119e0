// The sysop's console on a terminal.
//
// The file, in order:
//   - opening: the terminal's modes and flags saved, raw mode, the alternate screen (Open,
//     EnterRawMode, Start), and what Restore will send, prepared up front;
//   - the mirror: the terminal's size, what it shows (the shadow), cursor moves and colours as
//     short as they can be, Refresh of the cells that changed, Flush without waiting;
//   - the keyboard: ReadInput into the decoder, KeyPressed, ReadKey;
//   - giving the terminal back: Restore (async-signal-safe), Resume after a stop, a line
//     printed after the restore.
#include "platform/console/terminal_console.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "platform/cp437.h"
#include "platform/file_io.h"
#include "platform/pc_colors.h"
#include "platform/process/linux_clock.h"
#include "platform/process/signals.h"
#include "platform/services.h"

namespace platform {

namespace {

// Look at the terminal size at most this often while the screen does not change.
constexpr std::uint64_t kSizeCheckMs = 250;
constexpr int kRestoreBudgetMs = 500;
// More bells than this in one refresh ring only this many times.
constexpr std::uint32_t kMaxBells = 4;

// Holds a signal blocked for a scope (sigprocmask is async-signal-safe).
class SignalBlock {
 public:
  explicit SignalBlock(int signal_number) {
    sigset_t block;
    sigemptyset(&block);
    sigaddset(&block, signal_number);
    sigprocmask(SIG_BLOCK, &block, &saved_);
  }
  ~SignalBlock() { sigprocmask(SIG_SETMASK, &saved_, nullptr); }
  SignalBlock(const SignalBlock&) = delete;
  SignalBlock& operator=(const SignalBlock&) = delete;

 private:
  sigset_t saved_;
};

void AppendNumber(std::string& out, int n) {
  char digits[12];
  const int length = std::snprintf(digits, sizeof digits, "%d", n);
  out.append(digits, static_cast<std::size_t>(length));
}

}  // namespace

std::unique_ptr<TerminalConsole> TerminalConsole::Open(int fd, bool owns_fd, const char* term) {
  if (!isatty(fd)) return nullptr;
  return Open(fd, owns_fd, LoadTerminalCaps(term));
}

std::unique_ptr<TerminalConsole> TerminalConsole::Open(int fd, bool owns_fd,
                                                       const TerminalCaps& caps) {
  termios saved{};
  if (!isatty(fd) || tcgetattr(fd, &saved) != 0) return nullptr;
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0) return nullptr;
  std::unique_ptr<TerminalConsole> console(new TerminalConsole(fd, owns_fd, caps, saved, flags));
  console->Start();
  return console;
}

TerminalConsole::TerminalConsole(int fd, bool owns_fd, const TerminalCaps& caps,
                                 const termios& saved, int saved_flags)
    : fd_(fd),
      owns_fd_(owns_fd),
      caps_(caps),
      saved_termios_(saved),
      saved_flags_(saved_flags),
      decoder_(caps.keys) {
  shadow_.fill(kUnknownCell);
  // Everything Restore() sends, prepared now so that it only has to write it.
  // CAN first: ends a sequence that a refresh cut short may have left open.
  std::string restore = "\x18\x1b[0m" + caps_.show_cursor + caps_.wrap_on;
  if (!caps_.enter_alt_screen.empty()) {
    restore += caps_.leave_alt_screen;
  } else {
    restore += "\x1b[999;1H\r\n";  // below the mirrored screen, on a fresh line
  }
  restore_length_ = std::min(restore.size(), restore_bytes_.size());
  std::memcpy(restore_bytes_.data(), restore.data(), restore_length_);
}

TerminalConsole::~TerminalConsole() {
  Restore();
  if (owns_fd_) close(fd_);
}

void TerminalConsole::EnterRawMode() {
  termios raw = saved_termios_;
  // Raw 8-bit input and output: no echo, no line editing, no signal keys (Ctrl-C is a key),
  // no flow control, no output processing.
  raw.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL |
                                        IXON | IXOFF);
  raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  raw.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
  raw.c_cflag |= CS8;
  raw.c_cc[VMIN] = 1;  // with O_NONBLOCK: no input is EAGAIN, a hang-up reads as 0
  raw.c_cc[VTIME] = 0;
  {
    const SignalBlock no_ttou(SIGTTOU);
    tcsetattr(fd_, TCSANOW, &raw);
  }
  fcntl(fd_, F_SETFL, saved_flags_ | O_NONBLOCK);
}

void TerminalConsole::Start() {
  EnterRawMode();
  ReadSize();
  pending_ = caps_.enter_alt_screen + caps_.wrap_off + "\x1b[0m\x1b[H\x1b[2J" + caps_.hide_cursor;
  Flush();
  cursor_x_ = 1;
  cursor_y_ = 1;
  cursor_shown_ = 0;
  clear_first_ = false;
}

bool TerminalConsole::ReadSize() {
  winsize ws{};
  int columns = kScreenColumns;
  int rows = kScreenRows;
  // A terminal that does not know its size (0 x 0) is taken to hold the whole screen.
  if (ioctl(fd_, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0) {
    columns = ws.ws_col;
    rows = ws.ws_row;
  }
  if (columns == columns_ && rows == rows_) return false;
  columns_ = columns;
  rows_ = rows;
  return true;
}

void TerminalConsole::Forget() {
  shadow_.fill(kUnknownCell);
  cursor_x_ = 0;
  cursor_y_ = 0;
  sgr_attr_ = -1;
  cursor_shown_ = -1;
  clear_first_ = true;
}

void TerminalConsole::MoveTo(int x, int y) {
  if (x == cursor_x_ && y == cursor_y_) return;
  pending_ += "\x1b[";
  if (x != 1 || y != 1) {
    AppendNumber(pending_, y);
    pending_ += ';';
    AppendNumber(pending_, x);
  }
  pending_ += 'H';
  cursor_x_ = x;
  cursor_y_ = y;
}

void TerminalConsole::SetAttr(std::uint8_t attr) {
  if (sgr_attr_ == attr) return;
  const bool known = sgr_attr_ >= 0;
  const std::uint8_t old = known ? static_cast<std::uint8_t>(sgr_attr_) : 0;
  std::string params(known ? "" : "0");  // an unknown pen starts from the default
  auto add = [&params](int n) {
    if (!params.empty()) params += ';';
    AppendNumber(params, n);
  };
  const int fg = ColorMap[attr & 7];
  const bool bright = (attr & 0x08) != 0;
  const bool fg_changed = !known || (old & 0x0F) != (attr & 0x0F);
  if (caps_.bright_colors) {
    if (fg_changed) add(bright ? 90 + fg : 30 + fg);
  } else {
    // The colour goes again with a change of bold: some terminals make a bold colour bright
    // when it is set and keep it so.
    if (bright && (!known || !(old & 0x08))) add(1);
    if (!bright && known && (old & 0x08)) add(22);
    if (fg_changed) add(30 + fg);
  }
  if (!known || (old & 0x70) != (attr & 0x70)) add(40 + ColorMap[(attr >> 4) & 7]);
  const bool blink = (attr & 0x80) != 0;
  if (blink && (!known || !(old & 0x80))) add(5);
  if (!blink && known && (old & 0x80)) add(25);
  pending_ += "\x1b[";
  pending_ += params;
  pending_ += 'm';
  sgr_attr_ = attr;
}

void TerminalConsole::Refresh(const TextScreen& screen) {
  if (restored_.load() || gone_) return;
  // What the terminal did not take last time goes first; until it has, nothing new is drawn
  // (what changes meanwhile goes with a later refresh).
  const bool flushed = Flush();
  bool changed = !drawn_ || screen.Version() != drawn_version_ || screen.Bells() != drawn_bells_;
  const std::uint64_t now = MonotonicMs();
  // A resize of the controlling terminal comes as SIGWINCH, which wakes an idle wait; another
  // terminal's is seen by the look every kSizeCheckMs while the door is awake.
  if (TakeResizeSignal() || changed || now - last_size_check_ms_ >= kSizeCheckMs) {
    last_size_check_ms_ = now;
    if (ReadSize()) {
      Forget();
      changed = true;
    }
  }
  if (!changed || !flushed) return;

  if (clear_first_) {
    pending_ += "\x1b[0m\x1b[H\x1b[2J";
    cursor_x_ = 1;
    cursor_y_ = 1;
    sgr_attr_ = -1;
    clear_first_ = false;
  }
  const int rows = std::min(rows_, kScreenRows);
  const int columns = std::min(columns_, kScreenColumns);
  for (int y = 1; y <= rows; ++y) {
    for (int x = 1; x <= columns; ++x) {
      // A terminal that wraps at once (am without xenl) scrolls when its bottom-right cell is
      // written: that one cell is never drawn.
      if (caps_.last_cell_scrolls && x == columns_ && y == rows_) continue;
      const std::size_t index = static_cast<std::size_t>((y - 1) * kScreenColumns + (x - 1));
      const std::uint16_t word = screen.Word(x, y);
      if (shadow_[index] == word) continue;
      MoveTo(x, y);
      SetAttr(static_cast<std::uint8_t>(word >> 8));
      pending_ += Cp437ToUtf8(static_cast<std::uint8_t>(word & 0xFF));
      shadow_[index] = word;
      // In the terminal's last column the cursor stays put (wrap is off) or waits to wrap.
      cursor_x_ = x == columns_ ? 0 : x + 1;
    }
  }

  const std::uint32_t bells = std::min(screen.Bells() - drawn_bells_, kMaxBells);
  pending_.append(bells, '\a');

  const int cx = screen.CursorX();
  const int cy = screen.CursorY();
  const bool show = screen.CursorVisible() && cx >= 1 && cy >= 1 && cx <= columns && cy <= rows;
  if (show) {
    MoveTo(cx, cy);
    if (cursor_shown_ != 1) pending_ += caps_.show_cursor;
  } else if (cursor_shown_ != 0) {
    pending_ += caps_.hide_cursor;
  }
  cursor_shown_ = show ? 1 : 0;

  drawn_ = true;
  drawn_version_ = screen.Version();
  drawn_bells_ = screen.Bells();
  Flush();
}

bool TerminalConsole::Flush() {
  while (pending_at_ < pending_.size()) {
    const ssize_t n = write(fd_, pending_.data() + pending_at_, pending_.size() - pending_at_);
    if (n > 0) {
      pending_at_ += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      return false;
    } else {
      gone_ = true;  // EIO and the like: the terminal is gone
      return false;
    }
  }
  pending_.clear();
  pending_at_ = 0;
  return true;
}

void TerminalConsole::FlushOutput(int wait_ms) {
  const std::uint64_t deadline = MonotonicMs() + static_cast<std::uint64_t>(wait_ms);
  while (!Flush() && !gone_) {
    const std::uint64_t now = MonotonicMs();
    if (now >= deadline) return;
    pollfd p{fd_, POLLOUT, 0};
    poll(&p, 1, static_cast<int>(deadline - now));
  }
}

void TerminalConsole::ReadInput(std::uint64_t now_ms) {
  // Only as much as the decoder has room for: the rest of a long paste waits in the terminal's
  // own input queue until the keys before it have been read, so no key is lost.
  std::uint8_t buffer[KeyDecoder::kMaxHeld];
  for (;;) {
    const std::size_t room = decoder_.Room();
    if (room == 0) return;
    const ssize_t n = read(fd_, buffer, room < sizeof buffer ? room : sizeof buffer);
    if (n > 0) {
      decoder_.Feed({buffer, static_cast<std::size_t>(n)}, now_ms);
      if (static_cast<std::size_t>(n) < room) return;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    gone_ = true;  // end of file or EIO: the terminal hung up
    return;
  }
}

bool TerminalConsole::KeyPressed() {
  if (restored_.load()) return false;
  if (!keys_.empty()) return true;
  const std::uint64_t now = MonotonicMs();
  // Settle what is held first, so that a lone ESC is not joined to a later byte.
  std::optional<PcKey> key = decoder_.Next(now);
  // After a wait that found the keyboard quiet there is nothing to read.
  if (!key && !gone_ && !Current().clock->WaitFoundQuiet(fd_)) {
    ReadInput(now);
    key = decoder_.Next(now);
  }
  if (!key) return false;
  keys_.Push(*key);
  return true;
}

std::uint8_t TerminalConsole::ReadKey() {
  if (keys_.empty()) KeyPressed();
  return keys_.Pop();
}

void TerminalConsole::Restore() {
  if (restored_.exchange(true)) return;
  // A door that has become a background job of this terminal must still get it back, not be
  // stopped by SIGTTOU on the way out.
  const SignalBlock no_ttou(SIGTTOU);
  if (!gone_) {
    // The rest of the last refresh, then the prepared bytes; bounded, and with only
    // async-signal-safe calls (write, poll).
    struct Piece {
      const char* data;
      std::size_t length;
    };
    const Piece pieces[] = {{pending_.data() + pending_at_, pending_.size() - pending_at_},
                            {restore_bytes_.data(), restore_length_}};
    int polls = 0;
    for (Piece piece : pieces) {
      while (piece.length > 0) {
        const ssize_t n = write(fd_, piece.data, piece.length);
        if (n > 0) {
          piece.data += n;
          piece.length -= static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EINTR) {
          continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && polls++ < 5) {
          pollfd p{fd_, POLLOUT, 0};
          poll(&p, 1, kRestoreBudgetMs / 5);
        } else {
          break;
        }
      }
    }
  }
  tcsetattr(fd_, TCSANOW, &saved_termios_);
  fcntl(fd_, F_SETFL, saved_flags_);
}

void TerminalConsole::Resume() {
  if (gone_ || restored_) return;
  EnterRawMode();
  ReadSize();
  pending_ = caps_.enter_alt_screen + caps_.wrap_off;
  pending_at_ = 0;
  Forget();
  drawn_ = false;  // the next refresh draws it all, changed or not
}

void TerminalConsole::PrintAfterRestore(std::string_view line) {
  if (gone_ || !restored_) return;
  WriteAll(fd_, std::string(line) + "\r\n");
}

}  // namespace platform
