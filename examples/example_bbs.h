// The example BBS directory: CONFIG.RA, MODEM.RA, EXITINFO.BBS for a local call and for two
// remote callers, the option configuration file and the yes/no screen. Everything in
// examples/bbs is made here, so that what the files hold can be read and changed in one place;
// make_example_bbs writes them and a test checks that the committed files are what this makes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/records.h"

namespace example_bbs {

struct File {
  std::string path;  // relative to examples/bbs
  std::string bytes;
};

// Copied byte by byte: GCC 12 at -O2 drops stores to a local record read back through a
// char pointer (its scalar replacement of aggregates), which left fields of these files 0.
template <class Record>
std::string RecordBytes(const Record& record) {
  return std::string(record.bytes.begin(), record.bytes.end());
}

// CONFIG.RA: version 2.00, inactivity time-out of five minutes, status line bright white on
// blue. The system path is left empty: MODEM.RA is found in the door's directory.
inline std::string ConfigRa() {
  door::RaConfigRecord config;
  config.Set(door::RaConfigRecord::Version, 0x0200);
  config.Set(door::RaConfigRecord::SystemPath, "");
  config.Set(door::RaConfigRecord::InactivitySeconds, 300);
  config.Set(door::RaConfigRecord::StatusFore, 15);
  config.Set(door::RaConfigRecord::StatusBack, 0);
  return RecordBytes(config);
}

// MODEM.RA: the doors read only its first byte, the port (1 = COM1, served by DOOR_COM1).
inline std::string ModemRa() {
  return std::string(1, '\x01');
}

enum class Caller { Local, RemoteAnsi, RemoteAvatar };

// EXITINFO.BBS for a caller who has never answered (" No! ") and never set the options up, so
// that the logon door goes on to the option editor.
inline std::string ExitInfoBbs(Caller caller) {
  using door::ExitInfoRecord;
  namespace user = door::UserRecord;
  ExitInfoRecord info;
  const bool local = caller == Caller::Local;
  info.Set(ExitInfoRecord::BaudRate, local ? 0 : 38400);
  info.Set(ExitInfoRecord::TotalCalls, 4242);
  info.Set(ExitInfoRecord::LastCaller, "Mira Hollander");
  info.Set(ExitInfoRecord::EventStatus, 1);
  info.Set(ExitInfoRecord::EventStartTime, "04:30");
  info.Set(ExitInfoRecord::EventErrorLevel, 99);
  info.Set(ExitInfoRecord::MinutesLeft, 60);
  info.Set(ExitInfoRecord::KbDownloadLimit, 2048);
  info.Set(ExitInfoRecord::NextOn, false);
  info.Set(ExitInfoRecord::EmsiEstablished, false);
  info.Set(ExitInfoRecord::StatusLinePage, 1);

  info.Set(user::Name, local ? "Sysop" : "Ann Caller");
  info.Set(user::Location, local ? "The console" : "Utrecht, NL");
  info.Set(user::Handle, local ? "Sysop" : "Annie");
  info.Set(user::Comment, "Example caller of the Tavrin doors");
  info.Set(user::DataPhone, "030-555-0199");
  info.Set(user::VoicePhone, "030-555-0123");
  info.Set(user::LastTime, "21:30");
  info.Set(user::LastDate, "12-24-95");
  info.Set(user::FirstDate, "01-15-94");
  info.Set(user::BirthDate, "07-04-70");
  info.Set(user::Attribute, 0x08);  // ANSI
  info.Set(user::Attribute2, caller == Caller::RemoteAvatar ? 0x02 : 0x00);
  info.Set(user::FlagsA, 0x01);
  info.Set(user::FlagsB, 0x00);
  info.Set(user::FlagsC, 0x00);  // answer " No! ", items 1-7 off
  info.Set(user::FlagsD, 0x00);  // never set up, items 8-14 off
  info.Set(user::Credit, 100);
  info.Set(user::MsgsPosted, 17);
  info.Set(user::Security, 100);
  info.Set(user::LastRead, 312);
  info.Set(user::TimesCalled, 58);
  info.Set(user::Uploads, 3);
  info.Set(user::Downloads, 21);
  info.Set(user::UploadsK, 740);
  info.Set(user::DownloadsK, 5210);
  info.Set(user::KbDownloadedToday, 0);
  info.Set(user::MinutesUsedToday, 5);
  info.Set(user::Group, 1);
  return RecordBytes(info);
}

// Where the logon door draws its two answers on the yes/no screen.
inline constexpr int kYesColumn = 28, kYesRow = 15, kNoColumn = 47, kNoRow = 15;

struct Item {
  const char* label;
  const char* help1;
  const char* help2;
};

inline constexpr Item kItems[14] = {
    {"Show the news bulletin at logon", "Yes: the latest news is shown each time you log on.",
     "No: the news waits for you in the main menu under N."},
    {"Scan for new mail at logon", "Yes: your mail areas are searched for new messages.",
     "No: logon is faster; read mail from the message menu."},
    {"Full screen message editor", "Yes: write messages with the cursor keys (ANSI needed).",
     "No: the line editor, which works on any terminal."},
    {"Hot keys in the menus", "Yes: a menu key acts at once, without Enter.",
     "No: type the key and press Enter."},
    {"Clear the screen between messages", "Yes: every message starts on a clean screen.",
     "No: messages scroll on one after the other."},
    {"Colour file descriptions", "Yes: file lists are shown in colour.",
     "No: plain text, for readers and slow lines."},
    {"Pause after each screen page", "Yes: long texts stop at the end of each screen.",
     "No: texts run through without a More? prompt."},
    {"Show the last callers", "Yes: the ten callers before you are listed at logon.",
     "No: see them from the main menu under L."},
    {"Scan for new files at logon", "Yes: files uploaded since your last call are listed.",
     "No: use the file menu's new files scan instead."},
    {"Show the one-liner wall", "Yes: the wall of one-liners appears after the news.",
     "No: skip it; you can still add a line from the main menu."},
    {"Quote the message you reply to", "Yes: a reply starts with the lines you answer.",
     "No: replies start empty."},
    {"Sound when the sysop chats", "Yes: your terminal beeps when the sysop starts a chat.",
     "No: chats open silently."},
    {"Show the quote of the day", "Yes: a short quote is shown before the main menu.",
     "No: straight on to the main menu."},
    {"List me in the user list", "Yes: other callers can find you in the user list.",
     "No: your name is left out of the list."},
};

// The option configuration file (DOS text, CR LF): comment lines, then the fifty settings.
inline std::string OptionFile() {
  std::vector<std::string> lines = {
      "; Tavrin logon options: the option configuration file of logondoor and setupdoor.",
      "; Lines that begin with \";\" are comments and are not counted. The settings follow",
      "; in order, one per line; do not leave empty lines between them, since an empty line",
      "; after a setting is the next setting (an empty text, or 0).",
      ";   1-3   reserved, ignored",
      ";   4     directory of YesNo.ans, without a trailing backslash",
      ";   5-8   column and row of \" Yes \", then column and row of \" No! \"",
      ";   9-50  fourteen items: the label, then two help lines",
      "; Keep the DOS line ends (CR LF): a line that ends in LF alone runs on into the next.",
      "; After each edit, tavrin check TAVRIN.CFG tells what the doors will make of the file.",
      "; Under tavrin run the callers' options are kept in tavrin.sqlite beside this file",
      "; (unless --store or TAVRIN_STORE names a store), so the BBS's user must be able to",
      "; write this directory; tavrin makes no store under /usr: copy this file and screens/.",
      "reserved",
      "reserved",
      "reserved",
      "; Directory of the yes/no screen. A relative one is taken from this file's own",
      "; directory under tavrin run, and from the door's working directory (the node",
      "; directory) when a RemoteAccess BBS starts the door: copy screens/ there.",
      "screens",
      "; Where the answers go on the screen.",
      std::to_string(kYesColumn),
      std::to_string(kYesRow),
      std::to_string(kNoColumn),
      std::to_string(kNoRow),
  };
  for (int k = 0; k < 14; ++k) {
    lines.push_back("; Item " + std::to_string(k + 1));
    lines.push_back(kItems[k].label);
    lines.push_back(kItems[k].help1);
    lines.push_back(kItems[k].help2);
  }
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

// --- The yes/no screen ---

// Builds an ANSI screen file: positions, colours and code page 437 text.
class AnsiWriter {
 public:
  AnsiWriter& At(int column, int row) {
    out_ += "\x1b[" + std::to_string(row) + ";" + std::to_string(column) + "H";
    return *this;
  }
  AnsiWriter& Right(int n) {
    out_ += "\x1b[" + std::to_string(n) + "C";
    return *this;
  }
  AnsiWriter& Sgr(std::string_view params) {
    out_ += "\x1b[" + std::string(params) + "m";
    return *this;
  }
  AnsiWriter& Text(std::string_view cp437) {
    out_ += cp437;
    return *this;
  }
  AnsiWriter& Repeat(char cp437, int n) {
    out_ += std::string(static_cast<std::size_t>(n), cp437);
    return *this;
  }
  const std::string& bytes() const { return out_; }

 private:
  std::string out_;
};

// Code page 437 glyphs the screen uses.
namespace glyph {
inline constexpr char kLight = '\xB0', kMedium = '\xB1', kDark = '\xB2', kFull = '\xDB';
inline constexpr char kUpperHalf = '\xDF', kLowerHalf = '\xDC';
inline constexpr char kDTopLeft = '\xC9', kDTopRight = '\xBB', kDBottomLeft = '\xC8',
                      kDBottomRight = '\xBC', kDHorizontal = '\xCD', kDVertical = '\xBA';
inline constexpr char kTopLeft = '\xDA', kTopRight = '\xBF', kBottomLeft = '\xC0',
                      kBottomRight = '\xD9', kHorizontal = '\xC4', kVertical = '\xB3';
inline constexpr char kSquare = '\xFE', kMiddleDot = '\xFA';
}  // namespace glyph

// The logo: "TAVRIN" in a five-row block font, '#' for a full block.
inline constexpr const char* kLogo[5] = {
    "#####   ###   #   #  ####   ###  #   #", "  #    #   #  #   #  #   #   #   ##  #",
    "  #    #####  #   #  ####    #   # # #", "  #    #   #   # #   #  #    #   #  ##",
    "  #    #   #    #    #   #  ###  #   #",
};
// Row colours of the logo, top to bottom: a warm gradient.
inline constexpr const char* kLogoColours[5] = {"1;37", "1;33", "0;33", "1;31", "0;31"};

// Box interior colour: light text on blue.
inline constexpr const char* kBoxColour = "0;1;36;44";

inline std::string YesNoAns() {
  using namespace glyph;
  AnsiWriter w;
  w.Sgr("0");

  // Row 1: a shaded band, darkest at the edges and full in the middle.
  w.At(1, 1).Sgr("0;34");
  for (int column = 1; column <= 79; ++column) {
    const int d = column < 40 ? 40 - column : column - 40;
    w.Text(std::string(1, d < 6 ? kFull : d < 16 ? kDark : d < 28 ? kMedium : kLight));
  }

  // Rows 2-20: a double-line box, blue inside, with a grey shadow.
  constexpr int left = 3, right = 77, top = 2, bottom = 20;
  w.At(left, top).Sgr(kBoxColour).Text(std::string(1, kDTopLeft));
  w.Repeat(kDHorizontal, right - left - 1).Text(std::string(1, kDTopRight));
  for (int row = top + 1; row < bottom; ++row) {
    w.At(left, row).Sgr(kBoxColour).Text(std::string(1, kDVertical));
    w.Repeat(' ', right - left - 1).Text(std::string(1, kDVertical));
    w.Sgr("0;1;30").Text(std::string(1, kFull));
  }
  w.At(left, bottom).Sgr(kBoxColour).Text(std::string(1, kDBottomLeft));
  w.Repeat(kDHorizontal, right - left - 1).Text(std::string(1, kDBottomRight));
  w.Sgr("0;1;30").Text(std::string(1, kFull));
  w.At(left + 1, bottom + 1).Repeat(kUpperHalf, right - left + 1);

  // Rows 4-8: the logo, blocks on blue; gaps are skipped with cursor moves.
  constexpr int logo_column = 21, logo_row = 4;
  for (int r = 0; r < 5; ++r) {
    w.At(logo_column, logo_row + r).Sgr(std::string(kLogoColours[r]) + ";44");
    std::string_view line = kLogo[r];
    std::size_t i = 0;
    while (i < line.size()) {
      std::size_t j = i;
      if (line[i] == ' ') {
        while (j < line.size() && line[j] == ' ') ++j;
        if (j < line.size()) w.Right(static_cast<int>(j - i));
      } else {
        while (j < line.size() && line[j] == '#') ++j;
        w.Repeat(kFull, static_cast<int>(j - i));
      }
      i = j;
    }
  }
  // Under the logo: a lower-half shadow line.
  w.At(logo_column + 1, logo_row + 5).Sgr("0;1;34;44").Repeat(kLowerHalf, 38);

  // Row 10: a welcome in a few languages, with some of the code page's accented letters.
  w.At(13, 10).Sgr("0;36;44").Text(
      "Welcome \xFA V\x84lkommen \xFA \x9A"
      "dv\x94z\x94lj\x81k \xFA Bienvenue \xFA Benvenuto");

  // Rows 11-12: the question and what the answer does.
  w.At(15, 11).Sgr("0;1;37;44").Text("Log on the quick way, with your saved Tavrin options?");
  w.At(12, 12).Sgr("0;36;44").Text("(Answer No! the first time, and you can set the options up.)");

  // Rows 14-16: a frame around each answer; the door draws the answers inside.
  for (int column : {kYesColumn, kNoColumn}) {
    w.At(column - 1, kYesRow - 1).Sgr("0;1;33;44").Text(std::string(1, kTopLeft));
    w.Repeat(kHorizontal, 5).Text(std::string(1, kTopRight));
    w.At(column - 1, kYesRow).Text(std::string(1, kVertical)).Right(5);
    w.Text(std::string(1, kVertical));
    w.At(column - 1, kYesRow + 1).Text(std::string(1, kBottomLeft));
    w.Repeat(kHorizontal, 5).Text(std::string(1, kBottomRight));
  }
  w.At(36, kYesRow).Sgr("0;1;35;44").Text("\xFA\xFA or \xFA\xFA");

  // Row 18: the keys.
  w.At(17, 18).Sgr("0;37;44").Text("Any key switches the answer ").Sgr("1;33");
  w.Text(std::string(1, kSquare)).Sgr("0;37;44").Text(" Enter confirms it");

  // Row 19: a signature in the box corner.
  w.At(53, 19).Sgr("0;36;44").Text("\xAE Tavrin doors \xFA v1.0 \xAF");

  // Row 22: colour swatches, each a light-to-full-to-light ramp.
  w.At(6, 22);
  for (const char* colour : {"0;34", "0;32", "0;36", "0;31", "0;35", "0;33", "1;34", "1;32", "1;36",
                             "1;31", "1;35", "1;33"}) {
    w.Sgr(colour).Text(std::string{kLight, kDark, kFull, kDark, kLight});
    w.Text(" ");
  }
  w.Sgr("0");

  // DOS end of text, then a SAUCE record describing the file, as ANSI editors save it.
  std::string ans = w.bytes();
  const std::size_t file_size = ans.size();
  ans += '\x1A';
  std::string sauce = "SAUCE00";
  auto field = [&sauce](std::string_view text, std::size_t width) {
    std::string f(text.substr(0, width));
    f.resize(width, ' ');
    sauce += f;
  };
  field("Tavrin yes/no screen", 35);
  field("Tavrin doors", 20);
  field("", 20);
  field("19951230", 8);
  for (int i = 0; i < 4; ++i) sauce += static_cast<char>((file_size >> (8 * i)) & 0xFF);
  sauce += '\x01';                              // data type: character
  sauce += '\x01';                              // file type: ANSi
  sauce += std::string("\x50\x00\x19\x00", 4);  // 80 columns, 25 rows
  sauce += std::string(4, '\0');                // tinfo 3 and 4
  sauce += '\0';                                // no comment lines
  sauce += '\0';                                // flags
  sauce += std::string(22, '\0');               // filler
  return ans + sauce;
}

inline std::vector<File> Files() {
  return {
      {"CONFIG.RA", ConfigRa()},
      {"MODEM.RA", ModemRa()},
      {"EXITINFO.BBS", ExitInfoBbs(Caller::Local)},
      {"remote-ansi/EXITINFO.BBS", ExitInfoBbs(Caller::RemoteAnsi)},
      {"remote-avatar/EXITINFO.BBS", ExitInfoBbs(Caller::RemoteAvatar)},
      {"TAVRIN.CFG", OptionFile()},
      {"screens/YesNo.ans", YesNoAns()},
  };
}

}  // namespace example_bbs
