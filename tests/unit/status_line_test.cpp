// The sysop's status line: each page's rows 24-25, the date and age texts, and the window.
#include "runtime/status_line.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <utility>

#include "platform/text_screen.h"
#include "runtime/door_state.h"
#include "runtime/screen_output.h"
#include "tests/support/screen_grid.h"
#include "tests/support/scripted_platform.h"

namespace door {
namespace {

using platform::Screen;

// A row made of texts at given columns, trailing spaces cut (as TextDump gives rows).
std::string Columns(std::initializer_list<std::pair<int, std::string>> items) {
  // Columns count from 1, so a text at column 39 starts at index 38. Each text replaces as many
  // blanks as it has characters, which keeps the row at 80 as long as the text ends by column 80;
  // a later item overwrites an earlier one where they overlap.
  std::string row(80, ' ');
  for (const auto& [x, text] : items) row.replace(x - 1, text.size(), text);
  while (!row.empty() && row.back() == ' ') row.pop_back();
  return row;
}

// The two rows come joined by one newline with none at the end, so two blank rows read as "\n".
std::string StatusRows() {
  return screentest::TextDump(screentest::FromTextScreen(Screen()), 24, 25);
}

// The caller and system every page is drawn from.
void FillRecord() {
  // Every field that a TextVariants case changes is set again here, so calling this before each
  // case undoes the change of the case before it. Dates are stored month first: 12-25-94 is shown
  // as 25-Dec-94.
  ExitInfoRecord& e = DoorState.ExitInfo;
  e.Set(UserRecord::Name, "Joe Caller");
  e.Set(UserRecord::Location, "Springfield");
  e.Set(ExitInfoRecord::BaudRate, 38400);
  e.Set(UserRecord::Security, 100);
  e.Set(ExitInfoRecord::MinutesLeft, 45);
  e.Set(ExitInfoRecord::NextOn, true);
  e.Set(UserRecord::VoicePhone, "555-1234");
  e.Set(UserRecord::DataPhone, "555-9876");
  e.Set(UserRecord::LastTime, "19:30");
  e.Set(UserRecord::LastDate, "12-25-94");
  e.Set(UserRecord::TimesCalled, 123);
  e.Set(UserRecord::BirthDate, "06-15-70");
  e.Set(UserRecord::FirstDate, "01-02-90");
  e.Set(UserRecord::UploadsK, 1500);
  e.Set(UserRecord::Uploads, 12);
  e.Set(UserRecord::DownloadsK, 3000);
  e.Set(UserRecord::Downloads, 40);
  // Bit 0 is the leftmost flag on page 2: 01h gives X-------, and 0Ah, with bits 1 and 3 set,
  // gives -X-X----.
  e.Set(UserRecord::FlagsA, 0x01);
  e.Set(UserRecord::FlagsB, 0x00);
  e.Set(UserRecord::FlagsC, 0x0A);
  e.Set(UserRecord::FlagsD, 0xFF);
  e.Set(ExitInfoRecord::LastCaller, "Ann Other");
  e.Set(ExitInfoRecord::TotalCalls, 98765);
  e.Set(ExitInfoRecord::EventStatus, 1);
  e.Set(ExitInfoRecord::EventStartTime, "03:00");
  e.Set(ExitInfoRecord::EventErrorLevel, 20);
  e.Set(UserRecord::MsgsPosted, 7);
  e.Set(UserRecord::LastRead, 1234);
  e.Set(UserRecord::Credit, -50);
  e.Set(UserRecord::Handle, "JC");
  e.Set(UserRecord::Group, 3);
  e.Set(UserRecord::Comment, "Nice guy");
  e.Set(ExitInfoRecord::PageReason, "wants to chat");
  e.Set(ExitInfoRecord::EmsiEstablished, true);
  // Page 6 splits this at the commas into name, version and serial number.
  e.Set(ExitInfoRecord::EmsiSoftware, "Terminate,5.00,ABC123");
  e.Set(ExitInfoRecord::EmsiRequests, "NEWS,MAIL");
  // Foreground 7 on background 0 gives the attribute 17h that the page test expects in rows 24-25,
  // as the background is raised by one.
  DoorState.RaConfig.Set(RaConfigRecord::StatusFore, 7);
  DoorState.RaConfig.Set(RaConfigRecord::StatusBack, 0);
  DoorState.Ansi = true;
  DoorState.Avatar = true;
  DoorState.ClockHour = 9;
  DoorState.ClockMinute = 5;
}

TEST(DoorStatusLine, EachPageAsTheSysopSeesIt) {
  // Page 7 centres this text from its length, so the expected column is computed too: a text of 30
  // characters would start at column (80 - 30) / 2 = 25.
  const std::string about = std::string("Tavrin door runtime ") + DOORS_VERSION;
  const std::string pages[] = {
      // 0
      Columns({{1, "Joe Caller from Springfield at 38400 bps"}}) + "\n" +
          Columns({{1, "Security: 100 Time: 45 mins"},
                   {39, "[SN]"},
                   {44, "[ANSI]"},
                   {51, "[AVT]"},
                   {70, "[F9]=Help"}}),
      // 1: born 06-15-70, today 12-30-95: 25 years
      Columns({{1, "Voice#: 555-1234"},
               {23, "Last Call    : 19:30 on 25-Dec-94"},
               {58, "First Call : 02-Jan-90"}}) +
          "\n" +
          Columns({{1, "Data #: 555-9876"},
                   {23, "Times Called : 123"},
                   {48, "Age : 25"},
                   {59, "Birthdate : 15-Jun-70"}}),
      // 2
      Columns({{1, "Uploads: 1500k, 12 files"}, {33, "Downloads: 3000k, 40 files"}}) + "\n" +
          "Flags: (A):X-------  (B):--------  (C):-X-X----  (D):XXXXXXXX",
      // 3
      Columns({{1, "Last Caller : Ann Other"},
               {28, "Total System Calls : 98765"},
               {68, "[Time:09:05]"}}) +
          "\n" + "Next event: 03:00, errorlevel 20",
      // 4
      Columns({{1, "Msgs posted    : 7"}, {30, "Highread : 1234"}, {68, "Group : 3"}}) + "\n" +
          Columns({{1, "Netmail credit : -50"}, {30, "Handle   : JC"}}),
      // 5
      "Nice guy\nwants to chat",
      // 6
      "Remote is using Terminate 5.00\n" +
          Columns({{1, "Serial number ABC123"}, {71, "NEWS,MAIL"}}),
      // 7
      Columns({{(80 - static_cast<int>(about.size())) / 2, about}}) + "\n",
      // 8
      "ALT: [H]angup [L]ockOut [N]extOn [Q]uit to BBS\n"
      "     [^PgUp]-Inc Time  [^PgDn]-Dec Time  [F1]-[F8]=Extra Stats",
      // 9
      "\n",
  };
  for (std::uint8_t page = 0; page <= 9; ++page) {
    scripted::Platform p;
    // Starting at page 255 means no status page is up, so the window and the rows seen below are
    // the work of DoorStatusLine alone.
    p.StartRemoteCall(GraphicsMode::Avatar, 38400, 255);
    FillRecord();
    // The 160 characters fill both rows from column 1 of row 24, so a page that failed to blank
    // the cells between its texts would leave a # in the comparison.
    VideoWrite(1, 24, CharString(160, '#'));  // what stood there before
    // 1Eh differs from both 17h and 07h, the attributes the pages are drawn in, so a missing
    // restore cannot pass unnoticed.
    SetCurrentAttr(0x1E);
    Screen().GotoXY(40, 10);
    DoorStatusLine(page);
    EXPECT_EQ(StatusRows(), pages[page]) << "page " << int(page);
    EXPECT_EQ(DoorState.StatusPage, page);
    EXPECT_EQ(CurrentAttr(), 0x1E) << "page " << int(page);  // put back
    // Pages 0 to 8 keep rows 24-25 out of the scrolling window; page 9 hands them back.
    EXPECT_EQ(Screen().WindowBottom(), page < 9 ? 23 : 25);
    EXPECT_EQ(Screen().CursorX(), 40);
    EXPECT_EQ(Screen().CursorY(), 10);
    const std::uint8_t attr = page < 9 ? 0x17 : 0x07;
    // StatusRows compares only characters, so the attribute of each of the 160 cells is checked
    // here, blank ones included. ASSERT ends the test at the first wrong cell instead of reporting
    // them all.
    for (int y = 24; y <= 25; ++y)
      for (int x = 1; x <= 80; ++x)
        ASSERT_EQ(Screen().Attr(x, y), attr)
            << "page " << int(page) << " (" << x << "," << y << ")";
    EXPECT_EQ(p.TakeSent(), "") << "page " << int(page);  // never sent to the caller
  }
}

TEST(DoorStatusLine, TextVariants) {
  struct Case {
    const char* name;
    std::uint8_t page;
    // A lambda without captures converts to this plain function pointer, so a change can reach its
    // data only through globals such as DoorState.
    void (*change)();
    std::string rows;
  };
  const Case cases[] = {
      {"no flags on page 0", 0,
       [] {
         // The three bracketed marks vanish without moving the rest: [F9]=Help stays at column 70.
         DoorState.ExitInfo.Set(ExitInfoRecord::NextOn, false);
         DoorState.Ansi = false;
         DoorState.Avatar = false;
       },
       Columns({{1, "Joe Caller from Springfield at 38400 bps"}}) + "\n" +
           Columns({{1, "Security: 100 Time: 45 mins"}, {70, "[F9]=Help"}})},
      {"no event", 3, [] { DoorState.ExitInfo.Set(ExitInfoRecord::EventStatus, 0); },
       Columns({{1, "Last Caller : Ann Other"},
                {28, "Total System Calls : 98765"},
                {68, "[Time:09:05]"}}) +
           "\nNext event: none"},
      {"no IEMSI session", 6,
       [] { DoorState.ExitInfo.Set(ExitInfoRecord::EmsiEstablished, false); },
       "No IEMSI session established\n"},
      {"IEMSI software without a comma", 6,
       [] { DoorState.ExitInfo.Set(ExitInfoRecord::EmsiSoftware, "Telix"); },
       "Remote is using Telix\n" + Columns({{71, "NEWS,MAIL"}})},
      {"IEMSI name and version only", 6,
       [] { DoorState.ExitInfo.Set(ExitInfoRecord::EmsiSoftware, "Telix,3.51"); },
       "Remote is using Telix 3.51\n" + Columns({{71, "NEWS,MAIL"}})},
      {"IEMSI serial kept to ten characters", 6,
       [] {
         // The serial has 13 characters and loses XYZ. With the requests empty as well, nothing is
         // left at column 71.
         DoorState.ExitInfo.Set(ExitInfoRecord::EmsiSoftware, "T,1,0123456789XYZ");
         DoorState.ExitInfo.Set(ExitInfoRecord::EmsiRequests, "");
       },
       "Remote is using T 1\nSerial number 0123456789"},
      {"32-bit fields are signed", 2,
       [] {
         // Read as unsigned, -1 would print as 4294967295; the second value is the largest that a
         // signed 32-bit field holds.
         DoorState.ExitInfo.Set(UserRecord::UploadsK, -1);
         DoorState.ExitInfo.Set(UserRecord::Uploads, 2147483647);
       },
       Columns({{1, "Uploads: -1k, 2147483647 files"}, {33, "Downloads: 3000k, 40 files"}}) +
           "\nFlags: (A):X-------  (B):--------  (C):-X-X----  (D):XXXXXXXX"},
      {"invalid dates", 1,
       [] {
         // Three ways to fail on the month: out of range, not a number, and an empty field. The
         // birth date also brings the age down to 0, while the labels and the call time stay.
         DoorState.ExitInfo.Set(UserRecord::LastDate, "13-01-95");
         DoorState.ExitInfo.Set(UserRecord::FirstDate, "xx-01-95");
         DoorState.ExitInfo.Set(UserRecord::BirthDate, "");
       },
       Columns({{1, "Voice#: 555-1234"},
                {23, "Last Call    : 19:30 on Invalid"},
                {58, "First Call : Invalid"}}) +
           "\n" +
           Columns({{1, "Data #: 555-9876"},
                    {23, "Times Called : 123"},
                    {48, "Age : 0"},
                    {59, "Birthdate : Invalid"}})},
  };
  for (const Case& c : cases) {
    scripted::Platform p;
    FillRecord();
    // The change has to follow FillRecord, which would otherwise overwrite it, and come before the
    // page is drawn from the record.
    c.change();
    DoorStatusLine(c.page);
    EXPECT_EQ(StatusRows(), c.rows) << c.name;
  }
}

TEST(DoorStatusLine, PagesFrom10OnDrawNothingAndGiveTheWindowBack) {
  scripted::Platform p;
  FillRecord();
  DoorStatusLine(0);
  // Page 0 is kept for comparison because pages from 10 on leave its text standing, unlike page 9,
  // which blanks both rows. The page number is still stored and the window still grows to 25 rows.
  const std::string shown = StatusRows();
  DoorStatusLine(10);
  EXPECT_EQ(StatusRows(), shown);
  EXPECT_EQ(DoorState.StatusPage, 10);
  EXPECT_EQ(Screen().WindowBottom(), 25);
  DoorStatusLine(255);
  EXPECT_EQ(StatusRows(), shown);
}

// Rows lettered a..y, so that scrolls show.
void LetterRows() {
  // Row 1 gets a, row 23 w, row 24 x and row 25 y, all in attribute 07h, so the letter found in a
  // row tells which row it came from.
  for (int y = 1; y <= 25; ++y)
    for (int x = 1; x <= 80; ++x)
      Screen().SetWord(x, y, static_cast<std::uint16_t>(0x0700 | ('a' + y - 1)));
}

TEST(DoorStatusLine, F10ThenF1WithTheCursorOnRow25ScrollsTwoLines) {
  scripted::Platform p;
  p.StartRemoteCall(GraphicsMode::Ansi, 38400, 255);
  FillRecord();
  DoorStatusLine(0);
  DoorStatusLine(9);  // F10: rows 24-25 blank in 07h, window 25 rows
  EXPECT_EQ(StatusRows(), "\n");
  EXPECT_EQ(Screen().WindowBottom(), 25);
  // Lettering comes after page 9 so that rows 24-25 hold text that the next page must either
  // scroll up or cover.
  LetterRows();
  Screen().GotoXY(7, 25);
  // The window is about to end at row 23 with the cursor on row 25, so the screen moves up 25 - 23
  // = 2 lines: c from row 3 reaches row 1, x reaches row 22 and y row 23. The cursor goes up with
  // its text and keeps column 7. Only then may the page be drawn, or its own text would be
  // scrolled into the window.
  DoorStatusLine(0);  // F1
  EXPECT_EQ(Screen().CursorX(), 7);
  EXPECT_EQ(Screen().CursorY(), 23);
  EXPECT_EQ(Screen().WindowBottom(), 23);
  EXPECT_EQ(Screen().Char(1, 1), 'c');
  EXPECT_EQ(Screen().Char(1, 22), 'x');
  EXPECT_EQ(Screen().Char(1, 23), 'y');  // the cursor's text, now on row 23
  EXPECT_EQ(StatusRows().substr(0, 10), "Joe Caller");
  // Neither the scroll nor the page text goes out on the link, so the caller's screen is not
  // disturbed.
  EXPECT_EQ(p.TakeSent(), "");
}

TEST(DoorStatusLine, CursorOnRow24ScrollsOneLineAndAboveRow24NoScroll) {
  // Row 23 is the boundary: it is still inside the smaller window, so a stays on row 1 and w on
  // row 23. From row 24 one line is enough, which brings b to the top and x to row 23.
  for (int row : {24, 23, 1}) {
    scripted::Platform p;
    FillRecord();
    DoorStatusLine(9);
    LetterRows();
    Screen().GotoXY(3, row);
    DoorStatusLine(4);
    EXPECT_EQ(Screen().CursorY(), row == 24 ? 23 : row);
    EXPECT_EQ(Screen().Char(1, 1), row == 24 ? 'b' : 'a') << row;
    EXPECT_EQ(Screen().Char(1, 23), row == 24 ? 'x' : 'w') << row;
  }
}

TEST(StatusAttr, BackgroundPlusOneOverForeground) {
  struct Case {
    std::uint8_t fore, back, attr;
  };
  // The sum is kept to one byte. Background 6 gives 70h and with foreground 15 makes 7Fh;
  // background 7 becomes 8, which sets the top bit; background 15 becomes 16, whose 100h falls off
  // and leaves the foreground 0Eh alone.
  const Case cases[] = {{7, 0, 0x17}, {0, 7, 0x80}, {15, 6, 0x7F}, {14, 15, 0x0E}, {3, 1, 0x23}};
  for (const Case& c : cases) {
    scripted::Platform p;
    DoorState.RaConfig.Set(RaConfigRecord::StatusFore, c.fore);
    DoorState.RaConfig.Set(RaConfigRecord::StatusBack, c.back);
    EXPECT_EQ(StatusAttr(), c.attr) << int(c.fore) << "/" << int(c.back);
  }
}

TEST(DateText, OnlyTheMonthIsTested) {
  struct Case {
    const char* field;
    const char* text;
  };
  // The day is copied as it stands, so 30 February and xx both pass. The month must read as a
  // number from 1 to 12 in full: 1a is refused, not taken as 1. March is spelled Mrt.
  const Case cases[] = {
      {"12-25-94", "25-Dec-94"}, {"03-01-95", "01-Mrt-95"}, {"02-30-95", "30-Feb-95"},
      {"01-xx-95", "xx-Jan-95"}, {"13-01-95", "Invalid"},   {"00-01-95", "Invalid"},
      {"ab-01-95", "Invalid"},   {"1a-01-95", "Invalid"},   {"", "Invalid"},
  };
  for (const Case& c : cases) EXPECT_EQ(DateText(c.field), c.text) << c.field;
}

TEST(AgeText, AgeAndBirthDate) {
  struct Case {
    const char* birth;
    // The date is passed in, so these cases do not depend on the platform's clock.
    platform::Date today;
    int age;
    const char* text;
  };
  // The age is the difference in years, less one until the birthday comes: for 06-15-70 it is 24
  // on 14 June 1995 and 25 a day later. A two-digit year above the current one belongs to the
  // century before, so 96 seen from 1995 is 1896 and gives 99, while 05 seen from 2024 is 2005 and
  // gives 19. A birthday later this year gives 0 - 1, stored as 255. A day that is unreadable or
  // out of range gives age 0 but keeps its text; a bad month or year makes the text Invalid too.
  const Case cases[] = {
      {"12-31-94", {1995, 12, 30}, 0, "31-Dec-94"},
      {"12-31-94", {1995, 12, 31}, 1, "31-Dec-94"},
      {"06-15-70", {1995, 12, 30}, 25, "15-Jun-70"},
      {"06-15-70", {1995, 6, 14}, 24, "15-Jun-70"},
      {"06-15-70", {1995, 6, 15}, 25, "15-Jun-70"},
      {"12-31-95", {1995, 12, 30}, 255, "31-Dec-95"},  // later this year: one byte wraps
      {"06-15-96", {1995, 12, 30}, 99, "15-Jun-96"},   // a year above this one: last century
      {"01-01-05", {2024, 6, 1}, 19, "01-Jan-05"},
      {"01-01-30", {2024, 6, 1}, 94, "01-Jan-30"},
      {"13-01-80", {1995, 12, 30}, 0, "Invalid"},
      {"06-15-ab", {1995, 12, 30}, 0, "Invalid"},
      {"06-xx-80", {1995, 12, 30}, 0, "xx-Jun-80"},  // the day does not read
      {"06-32-80", {1995, 12, 30}, 0, "32-Jun-80"},
      {"06-00-80", {1995, 12, 30}, 0, "00-Jun-80"},
      {"", {1995, 12, 30}, 0, "Invalid"},
  };
  for (const Case& c : cases) {
    const AgeAndBirthDate result = AgeText(c.birth, c.today);
    EXPECT_EQ(result.age, c.age) << c.birth << " on " << c.today.year << "-" << c.today.month;
    EXPECT_EQ(result.birth_date_text, c.text) << c.birth;
  }
}

}  // namespace
}  // namespace door
