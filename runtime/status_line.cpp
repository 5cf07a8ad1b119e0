// The sysop's status line: ten pages drawn straight into rows 24-25 of the local text screen,
// never sent to the caller.
//
//   ReadNumber, Part, Fill, At, ...   reading the record's texts, writing into the two rows
//   DrawPage0 .. DrawPage9, kPages    one function per page, in a table by page number
//   StatusPageShown, WindowLastRow    whether a page holds the bottom rows, and the window above
//   StatusAttr, DateText, AgeText     the pages' colour and their date and age texts
//   DoorStatusLine                    a page drawn, the window fitted to it
#include "runtime/status_line.h"

#include <string>

#include "platform/services.h"
#include "platform/text_screen.h"
#include "runtime/door_state.h"
#include "runtime/screen_output.h"

namespace door {

namespace {

#ifndef DOORS_VERSION
#define DOORS_VERSION "0"
#endif

constexpr const char kAboutLine[] = "Tavrin door runtime " DOORS_VERSION;

// A field read as a decimal number, as the record's MM-DD-YY texts are read: leading spaces,
// then digits and nothing else. False when the text does not read.
bool ReadNumber(std::string_view text, int* value) {
  std::size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  if (i == text.size()) return false;
  int n = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    n = n * 10 + (text[i] - '0');
  }
  *value = n;
  return true;
}

// Characters start..start+count-1 (1-based) of s, as far as s reaches.
std::string_view Part(std::string_view s, std::size_t start, std::size_t count) {
  if (start > s.size()) return {};
  return s.substr(start - 1, count);
}

std::string Number(std::int64_t n) {
  return std::to_string(n);
}

const ExitInfoRecord& Info() {
  return DoorState.ExitInfo;
}
std::string Text(StringField f) {
  return Info().Get(f);
}

// The two rows every page is drawn on.
constexpr int kTop = platform::kStatusTopRow;
constexpr int kBottom = platform::kScreenRows;

// Row y filled with t: the whole row, t then spaces.
void Fill(int y, std::string_view t) {
  VideoWritePadded(1, y, t, platform::kScreenColumns);
}
void At(int x, int y, std::string_view t) {
  VideoWrite(x, y, t);
}

std::string FlagText() {
  const U8Field sets[4] = {UserRecord::FlagsA, UserRecord::FlagsB, UserRecord::FlagsC,
                           UserRecord::FlagsD};
  std::string text;
  for (int i = 0; i < 4; ++i) {
    const std::uint8_t flags = Info().Get(sets[i]);
    text += "(";
    text += static_cast<char>('A' + i);
    text += "):";
    for (int bit = 0; bit < 8; ++bit) text += (flags >> bit) & 1 ? 'X' : '-';
    text += "  ";
  }
  return text;
}

std::string EventText() {
  if (Info().Get(ExitInfoRecord::EventStatus) != 1) return "none";
  return Text(ExitInfoRecord::EventStartTime) + ", errorlevel " +
         Number(Info().Get(ExitInfoRecord::EventErrorLevel));
}

void DrawPage0() {
  Fill(kTop, Text(UserRecord::Name) + " from " + Text(UserRecord::Location) + " at " +
                 Number(Info().Get(ExitInfoRecord::BaudRate)) + " bps");
  Fill(kBottom, "Security: " + Number(Info().Get(UserRecord::Security)) +
                    " Time: " + Number(Info().Get(ExitInfoRecord::MinutesLeft)) + " mins");
  if (Info().Get(ExitInfoRecord::NextOn)) At(39, kBottom, "[SN]");
  if (DoorState.Ansi) At(44, kBottom, "[ANSI]");
  if (DoorState.Avatar) At(51, kBottom, "[AVT]");
  At(70, kBottom, "[F9]=Help");
}

void DrawPage1() {
  const AgeAndBirthDate age =
      AgeText(Text(UserRecord::BirthDate), platform::Current().clock->Today());
  Fill(kTop, "Voice#: " + Text(UserRecord::VoicePhone));
  Fill(kBottom, "Data #: " + Text(UserRecord::DataPhone));
  At(23, kTop,
     "Last Call    : " + Text(UserRecord::LastTime) + " on " +
         DateText(Text(UserRecord::LastDate)));
  At(23, kBottom, "Times Called : " + Number(Info().Get(UserRecord::TimesCalled)));
  At(48, kBottom, "Age : " + Number(age.age));
  At(59, kBottom, "Birthdate : " + age.birth_date_text);
  At(58, kTop, "First Call : " + DateText(Text(UserRecord::FirstDate)));
}

void DrawPage2() {
  Fill(kTop, "Uploads: " + Number(Info().Get(UserRecord::UploadsK)) + "k, " +
                 Number(Info().Get(UserRecord::Uploads)) + " files");
  At(33, kTop,
     "Downloads: " + Number(Info().Get(UserRecord::DownloadsK)) + "k, " +
         Number(Info().Get(UserRecord::Downloads)) + " files");
  Fill(kBottom, "Flags: " + FlagText());
}

void DrawPage3() {
  Fill(kTop, "Last Caller : " + Text(ExitInfoRecord::LastCaller));
  At(28, kTop, "Total System Calls : " + Number(Info().Get(ExitInfoRecord::TotalCalls)));
  At(68, kTop,
     "[Time:" + TwoDigits(DoorState.ClockHour) + ":" + TwoDigits(DoorState.ClockMinute) + "]");
  Fill(kBottom, "Next event: " + EventText());
}

void DrawPage4() {
  Fill(kTop, "Msgs posted    : " + Number(Info().Get(UserRecord::MsgsPosted)));
  At(30, kTop, "Highread : " + Number(Info().Get(UserRecord::LastRead)));
  Fill(kBottom, "Netmail credit : " + Number(Info().Get(UserRecord::Credit)));
  At(30, kBottom, "Handle   : " + Text(UserRecord::Handle));
  At(68, kTop, "Group : " + Number(Info().Get(UserRecord::Group)));
}

void DrawPage5() {
  Fill(kTop, Text(UserRecord::Comment));
  Fill(kBottom, Text(ExitInfoRecord::PageReason));
}

// The IEMSI page: the caller's software as "name version" and its serial number.
void DrawPage6() {
  if (!Info().Get(ExitInfoRecord::EmsiEstablished)) {
    Fill(kTop, "No IEMSI session established");
    Fill(kBottom, "");
    return;
  }
  const std::string software = Text(ExitInfoRecord::EmsiSoftware);
  std::string name = software;
  std::string serial;
  const std::size_t comma = software.find(',');
  if (comma != std::string::npos) {
    name = software.substr(0, comma) + " " + CopyFrom(software, static_cast<int>(comma) + 2);
    if (name.size() > 60) name.resize(60);
    const std::size_t second = name.find(',');
    if (second != std::string::npos) {
      serial = name.substr(second + 1, 10);
      name.resize(second);
    }
  }
  Fill(kTop, "Remote is using " + name);
  Fill(kBottom, serial.empty() ? std::string() : "Serial number " + serial);
  const std::string requests = Text(ExitInfoRecord::EmsiRequests);
  At(platform::kScreenColumns - static_cast<int>(requests.size()), kBottom, requests);
}

void DrawPage7() {
  Fill(kTop, "");
  Fill(kBottom, "");
  const std::string about = kAboutLine;
  At((platform::kScreenColumns - static_cast<int>(about.size())) / 2, kTop, about);
}

void DrawPage8() {
  Fill(kTop, "ALT: [H]angup [L]ockOut [N]extOn [Q]uit to BBS");
  Fill(kBottom, "     [^PgUp]-Inc Time  [^PgDn]-Dec Time  [F1]-[F8]=Extra Stats");
}

void DrawPage9() {
  SetCurrentAttr(0x07);
  Fill(kTop, "");
  Fill(kBottom, "");
}

constexpr void (*kPages[])() = {DrawPage0, DrawPage1, DrawPage2, DrawPage3, DrawPage4,
                                DrawPage5, DrawPage6, DrawPage7, DrawPage8, DrawPage9};

}  // namespace

int WindowLastRow() {
  return StatusPageShown() ? platform::kWindowBottomUnderStatus : platform::kScreenRows;
}

std::uint8_t StatusAttr() {
  const RaConfigRecord& config = DoorState.RaConfig;
  return static_cast<std::uint8_t>((config.Get(RaConfigRecord::StatusBack) + 1) * 16 +
                                   config.Get(RaConfigRecord::StatusFore));
}

std::string DateText(std::string_view mm_dd_yy) {
  int month = 0;
  if (!ReadNumber(Part(mm_dd_yy, 1, 2), &month) || month < 1 || month > 12) return "Invalid";
  return std::string(Part(mm_dd_yy, 4, 2)) + "-" + MonthNames[month - 1] + "-" +
         std::string(Part(mm_dd_yy, 7, 2));
}

AgeAndBirthDate AgeText(std::string_view birth_date, platform::Date today) {
  AgeAndBirthDate result;
  int yy = 0;
  if (!ReadNumber(Part(birth_date, 7, 2), &yy)) return result;
  const int century = today.year / 100 * 100;
  const int born = yy <= today.year % 100 ? yy + century : yy + century - 100;
  result.age = static_cast<std::uint8_t>((today.year - born - 1) & 0xFF);
  int month = 0;
  if (!ReadNumber(Part(birth_date, 1, 2), &month) || month < 1 || month > 12) {
    result.age = 0;
    return result;
  }
  result.birth_date_text = DateText(birth_date);
  int day = 0;
  if (!ReadNumber(Part(birth_date, 4, 2), &day) || day < 1 || day > 31) {
    result.age = 0;
    return result;
  }
  if (today.month > month || (today.month == month && today.day >= day)) ++result.age;
  return result;
}

void DoorStatusLine(std::uint8_t page) {
  platform::TextScreen& screen = platform::Screen();
  const std::uint8_t saved_attr = CurrentAttr();
  DoorState.StatusPage = page;
  SetCurrentAttr(StatusAttr());
  if (page < kStatusLineOff) {
    // The status rows are taken from the window: a cursor standing there is scrolled up with
    // the whole screen so that it stays on the same text, now on the window's last row.
    const int row = screen.CursorY();
    if (row > platform::kWindowBottomUnderStatus) {
      VideoScroll(1, 1, platform::kScreenColumns, platform::kScreenRows,
                  static_cast<std::int8_t>(row - platform::kWindowBottomUnderStatus));
      screen.SetCursorRaw(screen.CursorX(), platform::kWindowBottomUnderStatus);
    }
  }
  screen.SetWindowBottom(WindowLastRow());
  if (page < sizeof kPages / sizeof kPages[0]) kPages[page]();
  SetCurrentAttr(saved_attr);
}

}  // namespace door
