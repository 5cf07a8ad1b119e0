// The ANSI screen display, fed any screen file, in every graphics mode, with and without a
// status page under the window.
//
// Input: byte 0 chooses the caller's mode (bits 0-1: plain, ANSI, AVATAR), whether a status
// page is shown (bit 2) and the colour to start in (bits 3-7: bright, background, blink); the rest
// is the file. Whatever the file holds, the display must keep the local cursor in the window, never
// draw over the status line, send the caller no more than a few bytes per file byte, and never pass
// on an escape sequence of the file: every ESC the caller receives in plain or ANSI mode begins one
// of the door's own sequences. The file fed one byte at a time (the display reads it in pieces)
// must show exactly as it does whole.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>

#include "platform/text_screen.h"
#include "runtime/ansi_display.h"
#include "runtime/door_state.h"
#include "runtime/screen_output.h"
#include "tests/support/scripted_platform.h"

namespace {

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "ansi_display_fuzz: %s\n", what.c_str());
  std::abort();
}

bool IsDigitOrSemicolon(char c) {
  return (c >= '0' && c <= '9') || c == ';';
}

// Every ESC in `sent` starts ESC "[" parameters and one of the finals the door itself sends:
// cursor moves, colours, clear screen, clear to end of line.
void CheckOwnSequencesOnly(const std::string& sent) {
  for (std::size_t i = sent.find('\x1b'); i != std::string::npos; i = sent.find('\x1b', i + 1)) {
    if (i + 1 >= sent.size() || sent[i + 1] != '[') Fail("ESC without [ sent to the caller");
    std::size_t j = i + 2;
    while (j < sent.size() && IsDigitOrSemicolon(sent[j])) ++j;
    if (j >= sent.size() || std::string("ABCDHJKm").find(sent[j]) == std::string::npos) {
      Fail("an escape sequence the door does not make was sent: " + sent.substr(i, 16));
    }
  }
}

// What a display left: the bytes the caller got, the local screen, the cursor and colour.
struct Outcome {
  std::string sent;
  std::array<std::uint8_t, platform::kScreenBytes> memory;
  int x;
  int y;
  std::uint8_t attr;
  bool operator==(const Outcome&) const = default;
};

// The display of `file` from a fresh call: all of it at once, or fed one byte at a time (a cut
// before every byte). `check` runs on the finished display before the outcome is taken.
Outcome Show(std::uint8_t settings, std::span<const std::uint8_t> file, bool byte_by_byte,
             void (*check)(std::uint8_t settings, const platform::TextScreen& screen,
                           const std::array<std::uint8_t, platform::kScreenBytes>& before)) {
  static constexpr door::GraphicsMode kModes[] = {
      door::GraphicsMode::Plain, door::GraphicsMode::Ansi, door::GraphicsMode::Avatar,
      door::GraphicsMode::Ansi};
  const door::GraphicsMode mode = kModes[settings & 3];
  const bool status_page = (settings & 4) != 0;

  scripted::Platform platform;
  platform.StartRemoteCall(mode, 38400, status_page ? 0 : 9);
  platform::TextScreen& screen = platform::Screen();
  door::SetCurrentAttr(static_cast<std::uint8_t>((settings & 0xF8) | 0x07));
  const auto before = screen.Memory();

  if (byte_by_byte) {
    door::AnsiScreenPass pass;
    for (std::size_t i = 0; i < file.size() && pass.Feed(file.subspan(i, 1)); ++i) {
    }
  } else {
    door::ShowAnsiBytes(file);
  }
  if (check != nullptr) check(settings, screen, before);
  return {platform.TakeSent(), screen.Memory(), screen.CursorX(), screen.CursorY(),
          door::CurrentAttr()};
}

void CheckScreen(std::uint8_t settings, const platform::TextScreen& screen,
                 const std::array<std::uint8_t, platform::kScreenBytes>& before) {
  const bool status_page = (settings & 4) != 0;
  const int bottom = status_page ? 23 : 25;
  if (screen.WindowBottom() != bottom) Fail("the window changed");
  if (screen.CursorX() < 1 || screen.CursorX() > 80 || screen.CursorY() < 1 ||
      screen.CursorY() > bottom) {
    Fail("the cursor left the window");
  }
  if (status_page) {
    const auto& now = screen.Memory();
    for (int offset = 23 * 160; offset < platform::kScreenBytes; ++offset) {
      if (now[static_cast<std::size_t>(offset)] != before[static_cast<std::size_t>(offset)]) {
        Fail("the display drew over the status line");
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return -1;
  const std::uint8_t settings = data[0];
  const std::span<const std::uint8_t> file(data + 1, size - 1);

  const Outcome whole = Show(settings, file, /*byte_by_byte=*/false, &CheckScreen);
  if (whole.sent.size() > 16 * file.size() + 64) Fail("far more sent than the file holds");
  if ((settings & 3) != 2) CheckOwnSequencesOnly(whole.sent);  // plain and ANSI modes
  // The file is read in pieces: wherever they are cut, it shows the same.
  if (Show(settings, file, /*byte_by_byte=*/true, nullptr) != whole) {
    Fail("the file shows differently when read in pieces");
  }
  return 0;
}
