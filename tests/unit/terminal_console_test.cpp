// The sysop's console on a real pseudo-terminal: what the terminal shows (read back through
// libvterm) equals the text screen, only changes are sent, keys are decoded and the terminal is
// put back as it was.
#include "platform/console/terminal_console.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/text_screen.h"
#include "tests/support/screen_grid.h"
#include "tests/support/test_lines.h"
#include "tests/support/utf8_terminal.h"

namespace {

using platform::TerminalConsole;
using platform::TextScreen;
using screentest::Grid;

// A pseudo-terminal pair: the console gets the slave; a thread reads the master side the way
// a terminal emulator does, so that the console never finds the terminal full.
class Pty {
 public:
  // Without `reader` nobody reads the master side (a test that forks wants no thread).
  explicit Pty(int rows = 0, int columns = 0, bool reader = true) {
    master_ = testlines::OpenPtyMaster();
    EXPECT_GE(master_, 0);
    path_ = ptsname(master_);
    slave_ = open(path_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    EXPECT_GE(slave_, 0);
    if (rows > 0) Resize(rows, columns);
    EXPECT_EQ(pipe(stop_), 0);
    if (reader) reader_ = std::thread([this] { ReadLoop(); });
  }
  ~Pty() {
    StopReader();
    if (slave_ >= 0) close(slave_);
    if (master_ >= 0) close(master_);
    close(stop_[0]);
    close(stop_[1]);
  }
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;

  const std::string& path() const { return path_; }
  int slave() const { return slave_; }
  int TakeSlave() { return dup(slave_); }  // a descriptor for the console to own
  void Resize(int rows, int columns) {
    winsize ws{};
    ws.ws_row = static_cast<unsigned short>(rows);
    ws.ws_col = static_cast<unsigned short>(columns);
    ioctl(master_, TIOCSWINSZ, &ws);
  }
  void Type(std::string_view bytes) {
    ASSERT_EQ(write(master_, bytes.data(), bytes.size()), ssize_t(bytes.size()));
  }
  void CloseMaster() {
    StopReader();
    close(master_);
    master_ = -1;
  }

  // Everything the terminal has been sent so far. A marker written behind it on the same
  // terminal shows where "so far" ends, without guessing at times.
  std::string Drain() {
    static const std::string kMarker = "\x1b_drained\x1b\\";
    EXPECT_EQ(write(slave_, kMarker.data(), kMarker.size()), ssize_t(kMarker.size()));
    std::unique_lock<std::mutex> lock(mutex_);
    const bool seen = arrived_.wait_for(lock, std::chrono::seconds(10), [this] {
      return received_.find(kMarker) != std::string::npos;
    });
    EXPECT_TRUE(seen) << "the terminal output never ended";
    if (!seen) return std::exchange(received_, {});
    const std::size_t at = received_.find(kMarker);
    std::string got = received_.substr(0, at);
    received_.erase(0, at + kMarker.size());
    return got;
  }

 private:
  void ReadLoop() {
    for (;;) {
      pollfd fds[2] = {{master_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
      if (poll(fds, 2, -1) < 0) continue;
      if (fds[1].revents) return;
      if (!fds[0].revents) continue;
      char buffer[4096];
      const ssize_t n = read(master_, buffer, sizeof buffer);
      if (n <= 0) return;
      std::lock_guard<std::mutex> lock(mutex_);
      received_.append(buffer, static_cast<std::size_t>(n));
      arrived_.notify_all();
    }
  }
  void StopReader() {
    if (!reader_.joinable()) return;
    EXPECT_EQ(write(stop_[1], "x", 1), 1);
    reader_.join();
  }

  int master_ = -1;
  int slave_ = -1;
  int stop_[2] = {-1, -1};
  std::string path_;
  std::thread reader_;
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::string received_;
};

using Terminal = screentest::Utf8Terminal;

// The text screen as a terminal can show it: 00h is a blank.
Grid Expected(const TextScreen& screen) {
  Grid grid = screentest::FromTextScreen(screen);
  for (screentest::Cell& c : grid.cells) {
    if (c.ch == 0) c.ch = ' ';
  }
  return grid;
}

// Rows 1..rows, columns 1..columns of both grids as text and attributes.
void ExpectSameScreen(const Grid& want, const Grid& got, int rows = 25, int columns = 80) {
  auto cut = [rows, columns](const Grid& g) {
    Grid c;
    for (int y = 1; y <= rows; ++y) {
      for (int x = 1; x <= columns; ++x) c.At(x, y) = g.At(x, y);
    }
    return c;
  };
  const Grid a = cut(want);
  const Grid b = cut(got);
  EXPECT_EQ(screentest::TextDump(a, 1, rows, true), screentest::TextDump(b, 1, rows, true));
  EXPECT_EQ(screentest::AttrDump(a, 1, rows), screentest::AttrDump(b, 1, rows));
}

// Every attribute, every glyph, a double-line box with shades and blocks inside.
void DrawSample(TextScreen& s) {
  for (int i = 0; i < 256; ++i) {
    s.SetWord(i % 80 + 1, i / 80 + 1, static_cast<std::uint16_t>((i << 8) | ('A' + i % 26)));
  }
  for (int i = 0; i < 256; ++i) {
    s.SetWord(i % 80 + 1, i / 80 + 6, static_cast<std::uint16_t>(0x1F00 | i));
  }
  const char* box[] = {"\xC9\xCD\xCD\xCD\xCD\xCD\xCD\xBB", "\xBA\xB0\xB1\xB2\xDB\xDC\xDF\xBA",
                       "\xC8\xCD\xCD\xCD\xCD\xCD\xCD\xBC"};
  for (int row = 0; row < 3; ++row) {
    for (int i = 0; i < 8; ++i) {
      const std::uint8_t ch = static_cast<std::uint8_t>(box[row][i]);
      s.SetWord(30 + i, 12 + row, static_cast<std::uint16_t>(0x4E00 | ch));
    }
  }
  for (int x = 1; x <= 80; ++x)
    s.SetWord(x, 25, static_cast<std::uint16_t>(0x7000 | ('0' + x % 10)));
  s.SetCursorRaw(10, 20);
}

// What the console has sent the terminal since the last look.
std::string Sent(Pty& pty, TerminalConsole& console) {
  console.FlushOutput(10000);
  return pty.Drain();
}

std::unique_ptr<TerminalConsole> OpenOn(Pty& pty, const char* term) {
  auto console = TerminalConsole::Open(pty.TakeSlave(), true, term);
  EXPECT_TRUE(console);
  return console;
}

class MirrorTest : public ::testing::TestWithParam<const char*> {};

TEST_P(MirrorTest, TerminalShowsTheTextScreenAndOnlyChangesFollow) {
  Pty pty(25, 80);
  auto console = OpenOn(pty, GetParam());
  TextScreen screen;
  DrawSample(screen);
  Terminal terminal(25, 80);
  console->Refresh(screen);
  terminal.Feed(Sent(pty, *console));
  Grid shown = terminal.Snapshot();
  ExpectSameScreen(Expected(screen), shown);
  EXPECT_EQ(shown.cursor_x, 10);
  EXPECT_EQ(shown.cursor_y, 20);
  EXPECT_TRUE(shown.cursor_visible);
  EXPECT_EQ(terminal.scrolled, 0);

  console->Refresh(screen);
  EXPECT_EQ(Sent(pty, *console), "") << "nothing changed, nothing sent";

  screen.SetWord(40, 12, 0x1E00 | 0xDB);
  console->Refresh(screen);
  const std::string small = Sent(pty, *console);
  EXPECT_NE(small.find("\xE2\x96\x88"), std::string::npos);  // the block glyph
  EXPECT_LT(small.size(), 40u) << "only the changed cell and the cursor";
  terminal.Feed(small);
  ExpectSameScreen(Expected(screen), terminal.Snapshot());

  screen.SetCursorRaw(1, 1);
  console->Refresh(screen);
  terminal.Feed(Sent(pty, *console));
  shown = terminal.Snapshot();
  EXPECT_EQ(shown.cursor_x, 1);
  EXPECT_EQ(shown.cursor_y, 1);
}

INSTANTIATE_TEST_SUITE_P(Terminals, MirrorTest,
                         ::testing::Values("xterm-256color", "xterm", "linux", "screen",
                                           "rxvt-unicode", "no-such-terminal", nullptr),
                         [](const auto& info) {
                           std::string name = info.param ? info.param : "unset";
                           for (char& c : name) {
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           }
                           return name;
                         });

TEST(ConsoleMirror, SmallTerminalShowsWhatFitsAndNeverScrolls) {
  Pty pty(10, 40);
  auto console = OpenOn(pty, "linux");  // no alternate screen: a scroll would be counted
  TextScreen screen;
  for (int y = 1; y <= 25; ++y) {
    for (int x = 1; x <= 80; ++x) {
      screen.SetWord(x, y,
                     static_cast<std::uint16_t>(((y % 8) << 12) | 0x0F00 | ('A' + (x + y) % 26)));
    }
  }
  screen.SetCursorRaw(60, 5);  // outside the terminal: hidden there
  Terminal terminal(10, 40);
  console->Refresh(screen);
  const std::string sent = Sent(pty, *console);
  terminal.Feed(sent);
  const Grid shown = terminal.Snapshot();
  ExpectSameScreen(Expected(screen), shown, 10, 40);
  EXPECT_EQ(terminal.scrolled, 0);
  EXPECT_FALSE(shown.cursor_visible);
  EXPECT_EQ(sent.find("\x1b[11;"), std::string::npos) << "no move below the terminal";

  // Grown to full size: the rest is drawn.
  pty.Resize(25, 80);
  terminal.Resize(25, 80);
  screen.SetCursorRaw(60, 5);
  screen.SetWord(1, 1, 0x0758);
  console->Refresh(screen);
  terminal.Feed(Sent(pty, *console));
  ExpectSameScreen(Expected(screen), terminal.Snapshot());
  EXPECT_TRUE(terminal.Snapshot().cursor_visible);
  EXPECT_EQ(terminal.scrolled, 0);
}

TEST(ConsoleMirror, CursorVisibilityAndBells) {
  Pty pty(25, 80);
  auto console = OpenOn(pty, "xterm-256color");
  TextScreen screen;
  Terminal terminal(25, 80);
  screen.SetCursorVisible(false);
  console->Refresh(screen);
  terminal.Feed(Sent(pty, *console));
  EXPECT_FALSE(terminal.Snapshot().cursor_visible);

  screen.SetCursorVisible(true);
  screen.Write("\a\a");
  console->Refresh(screen);
  terminal.Feed(Sent(pty, *console));
  EXPECT_TRUE(terminal.Snapshot().cursor_visible);
  EXPECT_EQ(terminal.bells, 2);
}

// Whatever the screen holds (ESC, CSI 9Bh, BEL, CR, ...), the terminal receives only the
// console's own control sequences and printable characters.
TEST(ConsoleMirror, ScreenBytesNeverReachTheTerminalAsControls) {
  Pty pty(25, 80);
  auto console = OpenOn(pty, "xterm-256color");
  TextScreen screen;
  for (int i = 0; i < 2000; ++i) {
    screen.SetWord(i % 80 + 1, i / 80 + 1,
                   static_cast<std::uint16_t>(((i * 7) & 0xFF) << 8 | (i & 0xFF)));
  }
  console->Refresh(screen);
  const std::string sent = Sent(pty, *console);
  std::size_t i = 0;
  while (i < sent.size()) {
    const unsigned char b = static_cast<unsigned char>(sent[i]);
    if (b == 0x1B) {
      ASSERT_LT(i + 1, sent.size());
      ASSERT_EQ(sent[i + 1], '[') << "only control sequences of the console's own at " << i;
      std::size_t j = i + 2;
      while (j < sent.size() && static_cast<unsigned char>(sent[j]) >= 0x20 &&
             static_cast<unsigned char>(sent[j]) < 0x40) {
        ++j;
      }
      ASSERT_LT(j, sent.size());
      ASSERT_GE(static_cast<unsigned char>(sent[j]), 0x40);
      ASSERT_LE(static_cast<unsigned char>(sent[j]), 0x7E);
      i = j + 1;
      continue;
    }
    ASSERT_GE(b, 0x20) << "a raw control byte at " << i;
    ASSERT_NE(b, 0x7F);
    if (b == 0xC2) {  // a C1 control in UTF-8 would be C2 80..C2 9F
      ASSERT_LT(i + 1, sent.size());
      ASSERT_GE(static_cast<unsigned char>(sent[i + 1]), 0xA0);
    }
    ++i;
  }
}

TEST(ConsoleMirror, RestorePutsTheTerminalBack) {
  Pty pty(25, 80);
  termios before{};
  ASSERT_EQ(tcgetattr(pty.slave(), &before), 0);
  const int flags_before = fcntl(pty.slave(), F_GETFL);
  Terminal terminal(25, 80);
  auto console = OpenOn(pty, "xterm-256color");

  termios raw{};
  ASSERT_EQ(tcgetattr(pty.slave(), &raw), 0);
  EXPECT_FALSE(raw.c_lflag & (ECHO | ICANON | ISIG | IEXTEN));
  EXPECT_FALSE(raw.c_iflag & (ICRNL | IXON));
  EXPECT_FALSE(raw.c_oflag & OPOST);

  TextScreen screen;
  DrawSample(screen);
  screen.SetCursorVisible(false);
  console->Refresh(screen);
  terminal.Feed(Sent(pty, *console));
  EXPECT_TRUE(terminal.alt_screen);
  EXPECT_FALSE(terminal.cursor_visible);
  EXPECT_FALSE(terminal.DefaultPen());

  console->Restore();
  terminal.Feed(Sent(pty, *console));
  EXPECT_FALSE(terminal.alt_screen);
  EXPECT_TRUE(terminal.cursor_visible);
  EXPECT_TRUE(terminal.DefaultPen());
  termios after{};
  ASSERT_EQ(tcgetattr(pty.slave(), &after), 0);
  testlines::ExpectSameModes(after, before);
  EXPECT_EQ(fcntl(pty.slave(), F_GETFL), flags_before);

  // Twice is harmless, and a restored console draws and reads no more.
  console->Restore();
  screen.SetWord(1, 1, 0x1E41);
  console->Refresh(screen);
  EXPECT_EQ(Sent(pty, *console), "") << "nothing after Restore";
  EXPECT_FALSE(console->Present());
  EXPECT_FALSE(console->KeyPressed());
  console.reset();
  EXPECT_EQ(pty.Drain(), "") << "closing sends nothing more";
}

TEST(ConsoleMirror, WithoutAnAlternateScreenRestoreEndsBelowTheMirror) {
  Pty pty(25, 80);
  Terminal terminal(25, 80);
  auto console = OpenOn(pty, "linux");
  TextScreen screen;
  DrawSample(screen);
  console->Refresh(screen);
  console->Restore();
  terminal.Feed(Sent(pty, *console));
  const Grid shown = terminal.Snapshot();
  EXPECT_EQ(shown.cursor_x, 1);
  EXPECT_EQ(shown.cursor_y, 25);
  EXPECT_TRUE(terminal.cursor_visible);
  EXPECT_TRUE(terminal.DefaultPen());
}

// Reads keys until `count` BIOS key bytes came (or a generous safety limit passed).
std::vector<std::uint8_t> ReadKeys(TerminalConsole& console, std::size_t count) {
  std::vector<std::uint8_t> keys;
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (keys.size() < count && std::chrono::steady_clock::now() < give_up) {
    while (keys.size() < count && console.KeyPressed()) keys.push_back(console.ReadKey());
    if (keys.size() >= count) break;
    pollfd p{console.InputFd(), POLLIN, 0};
    poll(&p, 1, 20);  // also lets the escape time pass for a lone ESC
  }
  return keys;
}

TEST(ConsoleKeyboard, KeysTypedOnTheTerminal) {
  Pty pty(25, 80);
  auto console = OpenOn(pty, "xterm-256color");
  // Up, x, Ctrl-C (a key, no signal), Enter, Backspace, Ctrl-PgUp, Alt-H, F1 from terminfo.
  pty.Type("\x1b[Ax\x03\r\x7f\x1b[5;5~\x1bh\x1bOP");
  EXPECT_EQ(ReadKeys(*console, 12),
            (std::vector<std::uint8_t>{0, 0x48, 'x', 0x03, 0x0D, 0x08, 0, 0x84, 0, 0x23, 0, 0x3B}));
  EXPECT_FALSE(console->KeyPressed());

  pty.Type("\x1b");
  EXPECT_EQ(ReadKeys(*console, 1), (std::vector<std::uint8_t>{0x1B}));
}

// Regression: a paste of more than the decoder holds lost every key past its first 256 bytes.
TEST(ConsoleKeyboard, ALongPasteLosesNoKey) {
  Pty pty(25, 80);
  auto console = OpenOn(pty, "xterm-256color");
  const std::string paste = std::string(600, 'a') + "q";
  pty.Type(paste);
  const std::vector<std::uint8_t> keys = ReadKeys(*console, paste.size());
  EXPECT_EQ(std::string(keys.begin(), keys.end()), paste);
}

TEST(ConsoleKeyboard, HangUpEndsTheConsole) {
  Pty pty(25, 80);
  auto console = OpenOn(pty, "xterm-256color");
  pty.CloseMaster();
  for (int i = 0; i < 100 && console->Present(); ++i) {
    EXPECT_FALSE(console->KeyPressed());
    usleep(10000);
  }
  EXPECT_FALSE(console->Present());
  EXPECT_EQ(console->InputFd(), -1);
  TextScreen screen;
  console->Refresh(screen);  // nothing to draw on, and no harm
}

}  // namespace
