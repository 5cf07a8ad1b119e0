// The caller sees what the local console shows: random sequences of output operations, the
// bytes sent fed into an independent terminal (libvterm for ANSI, the AVATAR renderer for
// AVATAR), and the two screens compared after every operation.
//
// The local console is the model of the caller's screen only as far as the runtime promises,
// so the sequences stay inside that promise:
// - with a status page on rows 24-25 nothing may scroll or wrap on row 23 (the local window
//   ends there, the caller's screen does not) and a DoorWrite on row 23 that would pass
//   column 80 goes into video memory only; rows 24-25 are compared only without a status page;
// - a glyph in column 80 must be followed by another glyph: a terminal keeps its cursor in
//   column 80 until the next glyph, where the PC console has already gone to the next row;
// - DoorClearEol keeps column 80 locally and the caller's terminal clears it, so it is used
//   where column 80 already holds a space of the current background;
// - text is printable code page 437 (no C0 controls but CR, LF and BS, no DEL): the PC shows
//   the other controls as glyphs, a terminal acts on them;
// - popups sit where the cursor is and fit on the row with room to spare.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "platform/text_screen.h"
#include "runtime/door_state.h"
#include "runtime/popup.h"
#include "runtime/screen_output.h"
#include "runtime/status_line.h"
#include "tests/support/avatar_renderer.h"
#include "tests/support/screen_grid.h"
#include "tests/support/scripted_platform.h"
#include "tests/support/vterm_screen.h"

namespace door {
namespace {

using platform::Screen;
using screentest::Differences;
using screentest::FromTextScreen;
using screentest::Grid;

// Where the caller's screen is read back from.
class Caller {
 public:
  explicit Caller(GraphicsMode mode) : mode_(mode) {}
  void Feed(const std::string& bytes) {
    if (mode_ == GraphicsMode::Avatar) {
      avatar_.Feed(bytes);
    } else {
      vterm_.Feed(bytes);
    }
  }
  Grid Snapshot() const {
    return mode_ == GraphicsMode::Avatar ? avatar_.grid() : vterm_.Snapshot();
  }

 private:
  GraphicsMode mode_;
  screentest::VtermScreen vterm_;
  screentest::AvatarRenderer avatar_;
};

class SequenceGenerator {
 public:
  SequenceGenerator(unsigned seed, bool status_page) : random_(seed), status_page_(status_page) {}

  // Run one random operation that keeps both screens comparable; returns what it did.
  std::string Step() {
    for (;;) {
      switch (Pick(0, 13)) {
        case 0:
        case 1:
        case 2: {
          const std::string text = Text();
          if (!WriteKeepsTheModel(text)) continue;
          DoorWrite(text);
          return "DoorWrite(" + Shown(text) + ")";
        }
        case 3:
        case 4: {
          const auto attr = static_cast<std::uint8_t>(Pick(0, 255));
          DoorSetColor(attr);
          return "DoorSetColor(" + std::to_string(attr) + ")";
        }
        case 5:
        case 6:
        case 7: {
          const auto [x, y] = Target();
          DoorGotoXY(x, y);
          return "DoorGotoXY(" + std::to_string(x) + "," + std::to_string(y) + ")";
        }
        case 8: {
          if (Pick(0, 5) != 0) continue;  // rarely: it wipes everything
          DoorClearScreen();
          return "DoorClearScreen()";
        }
        case 9: {
          const int y = Screen().CursorY();
          if (Screen().Char(80, y) != ' ' ||
              (Screen().Attr(80, y) & 0x70) != (CurrentAttr() & 0x70))
            continue;
          DoorClearEol();
          return "DoorClearEol()";
        }
        case 10: {
          const int n = Pick(0, 3) == 0 ? Pick(0, 3) : Pick(4, 100);
          if (!WriteKeepsTheModel(std::string(static_cast<std::size_t>(n), ' '))) continue;
          DoorWriteSpaces(static_cast<std::uint8_t>(n));
          return "DoorWriteSpaces(" + std::to_string(n) + ")";
        }
        case 11:
        case 12: {
          const auto n = static_cast<std::uint8_t>(Pick(0, 6));
          // A popup that replaces another keeps the place of the first.
          const int x = DoorState.PopupShown ? DoorState.PopupX : Screen().CursorX();
          if (x + 21 >= 80) continue;
          DoorPopup(n);
          return "DoorPopup(" + std::to_string(n) + ")";
        }
        case 13: {
          // A run that wraps from one row to the next.
          const int length = Pick(81, 200);
          const std::string text(static_cast<std::size_t>(length),
                                 static_cast<char>(Pick('A', 'Z')));
          if (!WriteKeepsTheModel(text)) continue;
          DoorWrite(text);
          return "DoorWrite(" + std::to_string(length) + " x " + text.substr(0, 1) + ")";
        }
      }
    }
  }

 private:
  int Pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }
  int Bottom() const { return status_page_ ? 23 : 25; }

  std::string Text() {
    std::string text;
    const int length = Pick(1, Pick(0, 4) == 0 ? 90 : 12);
    for (int i = 0; i < length; ++i) {
      const int kind = Pick(0, 30);
      if (kind == 0) {
        text += "\n\r";  // a line break as the door bodies write it
      } else if (kind == 1) {
        text += '\r';
      } else if (kind == 2) {
        text += '\b';
      } else if (kind == 3) {
        text += '\n';
      } else if (kind < 10) {
        text += static_cast<char>(Pick(0x80, 0xFF));  // box drawing, blocks, letters
      } else {
        text += static_cast<char>(Pick(0x20, 0x7E));
      }
    }
    return text;
  }

  // Whether writing `text` at the cursor keeps the local console the model of the caller's
  // screen (see the top of this file).
  bool WriteKeepsTheModel(const std::string& text) const {
    int x = Screen().CursorX();
    int y = Screen().CursorY();
    if (status_page_ && y == 23 && x + static_cast<int>(text.size()) > 80) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
      const char c = text[i];
      if (c == '\r') {
        x = 1;
      } else if (c == '\b') {
        if (x > 1) --x;
      } else if (c == '\n') {
        if (y == Bottom()) {
          if (status_page_) return false;
        } else {
          ++y;
        }
      } else if (x < 80) {
        ++x;
      } else {
        const bool glyph_follows = i + 1 < text.size() && text[i + 1] != '\r' &&
                                   text[i + 1] != '\n' && text[i + 1] != '\b';
        if (!glyph_follows) return false;
        x = 1;
        if (y == Bottom()) {
          if (status_page_) return false;
        } else {
          ++y;
        }
      }
    }
    return true;
  }

  std::pair<int, int> Target() {
    const int X = Screen().CursorX();
    const int Y = Screen().CursorY();
    auto clamp = [this](int x, int y) {
      return std::pair{std::clamp(x, 1, 80), std::clamp(y, 1, Bottom())};
    };
    switch (Pick(0, 7)) {
      case 0:
        return clamp(1, Y + 1);
      case 1:
        return clamp(X + Pick(-1, 1), Y);
      case 2:
        return clamp(X, Y + Pick(-1, 1));
      case 3:
        return clamp(X + Pick(-30, 30), Y);
      case 4:
        return clamp(X, Y + Pick(-10, 10));
      case 5:
        return {X, Y};
      default:
        return {Pick(1, 80), Pick(1, Bottom())};
    }
  }

  static std::string Shown(const std::string& text) {
    std::string shown = "\"";
    for (const char c : text) {
      const auto b = static_cast<unsigned char>(c);
      if (b >= 0x20 && b < 0x7F && c != '\\') {
        shown += c;
      } else {
        char hex[8];
        std::snprintf(hex, sizeof hex, "\\x%02X", b);
        shown += hex;
      }
    }
    return shown + "\"";
  }

  std::mt19937 random_;
  bool status_page_;
};

// Runs `sequences` seeded sequences of `steps` operations in `mode`; half of them with status
// page 0 on rows 24-25.
void RunSequences(GraphicsMode mode, unsigned first_seed, int sequences, int steps) {
  for (int s = 0; s < sequences; ++s) {
    const unsigned seed = first_seed + static_cast<unsigned>(s);
    const bool status_page = seed % 2 == 0;
    scripted::Platform p;
    p.StartRemoteCall(mode, 38400, 255);
    DoorState.RaConfig.Set(RaConfigRecord::StatusFore, 15);
    DoorState.RaConfig.Set(RaConfigRecord::StatusBack, 3);
    DoorStatusLine(status_page ? 0 : 9);
    Caller caller(mode);
    SequenceGenerator generator(seed, status_page);
    std::vector<std::string> done;
    const int last_row = status_page ? 23 : 25;
    for (int i = 0; i < steps; ++i) {
      done.push_back(generator.Step());
      caller.Feed(p.TakeSent());
      const std::string differences =
          Differences(FromTextScreen(Screen()), caller.Snapshot(), 1, last_row);
      if (!differences.empty()) {
        std::string recent;
        for (std::size_t k = done.size() > 8 ? done.size() - 8 : 0; k < done.size(); ++k)
          recent += "  " + done[k] + "\n";
        ADD_FAILURE() << "seed " << seed << (status_page ? " (status page)" : "") << ", step " << i
                      << ":\n"
                      << recent << differences;
        break;
      }
    }
  }
}

TEST(ScreenOracle, AnsiCallerSeesTheLocalScreen) {
  RunSequences(GraphicsMode::Ansi, 1, 300, 60);
}

TEST(ScreenOracle, AvatarCallerSeesTheLocalScreen) {
  RunSequences(GraphicsMode::Avatar, 1001, 300, 60);
}

// The oracles themselves: every glyph and colour comes back as the PC has it.
TEST(ScreenOracle, TerminalsShowEveryGlyphAndColour) {
  std::string glyphs;
  for (int b = 0x20; b <= 0xFF; ++b)
    if (b != 0x7F) glyphs += static_cast<char>(b);
  std::string colours;
  for (const char* sgr : {"\x1b[0;1;33;44m", "\x1b[0;5;31;46m", "\x1b[0;30;47m", "\x1b[0;1;32m"})
    colours += std::string(sgr) + "x";
  const std::uint8_t attrs[] = {0x1E, 0xB4, 0x70, 0x0A};
  for (bool avatar : {false, true}) {
    Caller caller(avatar ? GraphicsMode::Avatar : GraphicsMode::Ansi);
    caller.Feed(glyphs + "\r\n" + colours);
    const Grid grid = caller.Snapshot();
    for (std::size_t i = 0; i < glyphs.size(); ++i) {
      const int x = static_cast<int>(i) % 80 + 1, y = static_cast<int>(i) / 80 + 1;
      ASSERT_EQ(grid.At(x, y).ch, static_cast<std::uint8_t>(glyphs[i])) << avatar << " " << i;
    }
    for (int i = 0; i < 4; ++i) EXPECT_EQ(grid.At(i + 1, 4).attr, attrs[i]) << avatar << " " << i;
    EXPECT_EQ(grid.cursor_x, 5);
    EXPECT_EQ(grid.cursor_y, 4);
  }
}

TEST(ScreenOracle, AvatarRendererCodes) {
  screentest::AvatarRenderer r;
  r.Feed(
      "abc\x16\x08\x05\x0a"
      "X\x16\x03Y\x16\x05\x16\x05Z\x16\x04\x16\x06"
      "W");
  EXPECT_EQ(r.grid().At(10, 5).ch, 'X');
  EXPECT_EQ(r.grid().At(11, 4).ch, 'Y');
  EXPECT_EQ(r.grid().At(10, 4).ch, 'Z');
  EXPECT_EQ(r.grid().At(12, 5).ch, 'W');
  r.Feed(
      "\x16\x08\x02\x01"
      "\x19"
      "Q\x05"
      "\x16\x01\x1e"
      "\x16\x08\x02\x03\x16\x07");
  EXPECT_EQ(screentest::TextDump(r.grid(), 2, 2), "QQ");
  EXPECT_EQ(r.grid().At(3, 2).attr & 0x70, 0x10);
  EXPECT_EQ(r.grid().At(80, 2).attr & 0x70, 0x10);
  r.Feed("\x0c");
  EXPECT_EQ(screentest::TextDump(r.grid()), std::string(24, '\n'));
  EXPECT_EQ(r.attr(), 0x03);
  EXPECT_EQ(r.grid().cursor_x, 1);
  EXPECT_EQ(r.grid().cursor_y, 1);
}

}  // namespace
}  // namespace door
