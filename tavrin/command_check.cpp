// tavrin check [--store STORE] OPTIONFILE [DROPFILE]: what the doors will make of an option
// file, before the first caller meets it. The file is read by the doors' own reader, watched
// line by line, and every place where what the doors show differs from what the sysop wrote is
// one line "FILE:LINE: ..." on standard output, as a compiler reports. It also names the option
// store tavrin run would use for the file and whether that run could make or write it there,
// and with a drop file which caller, node and link tavrin run would take. Nothing is written
// or made and no door is run.
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "logon/logon_door.h"
#include "options/option_config.h"
#include "options/option_editor.h"
#include "platform/cp437.h"
#include "platform/dos_files.h"
#include "platform/file_io.h"
#include "platform/link/link_address.h"
#include "platform/text_screen.h"
#include "runtime/ansi_display.h"
#include "tavrin/command.h"
#include "tavrin/drop_file.h"
#include "tavrin/node_option_file.h"
#include "tavrin/store_place.h"

namespace tavrin {
namespace {

constexpr int kExitFaults = 1;

constexpr int kSettings = 50;
constexpr int kScreenDirSetting = 4;
constexpr int kFirstItemSetting = 9;
constexpr int kLastAnswerRow = platform::kStatusTopRow - 1;  // rows 24-25: the status line
constexpr std::size_t kMaxLine = 255;
constexpr std::size_t kKeptExamples = 5;  // line numbers given in a hint, at most

// A line of the file as the sysop's editor numbers it, from 1 (a LF, CR LF or CR ends one).
using LineNumber = long long;

// One thing to tell about the file: a fault (what the sysop did not mean) or a note.
struct Finding {
  LineNumber line = 0;  // 0: the file as a whole
  bool fault = true;
  std::string text;
};

// A setting line as the check keeps it.
struct SettingLine {
  LineNumber line = 0;  // where it begins
  std::size_t length = 0;
  std::size_t line_feeds = 0;
  std::string text;  // as the doors store it
};

// Everything the reading showed of the file.
struct FileSeen {
  std::vector<SettingLine> settings;  // settings 1 to 51 (51: where the ignored ones begin)
  int setting_lines = 0;
  LineNumber last_line = 0;  // the line the text ends on
  bool any_line_end = false;
  bool ctrl_z = false;
  bool comment_after_bom = false;  // line 1 is a comment but for a UTF-8 byte order mark
  struct LinesAsOne {
    LineNumber first = 0;       // the first of the lines that end with LF alone
    LineNumber line_feeds = 0;  // how many do
    LineNumber last = 0;        // the last of the lines the doors read as one
    int setting = 0;            // the setting the doors make of them, 0 a comment
  };
  std::vector<LinesAsOne> lf_runs;  // the first few
  LineNumber lf_run_count = 0;
  std::vector<LineNumber> empty_settings;  // lines of empty setting lines (the first few)
  LineNumber empty_setting_count = 0;
};

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// The sysop's name for setting `s`.
std::string SettingName(int s) {
  if (s <= 3) return "reserved setting " + std::to_string(s);
  switch (s) {
    case 4:
      return "the screen directory";
    case 5:
      return "the column of \"" + std::string(door::kYesAnswer) + "\"";
    case 6:
      return "the row of \"" + std::string(door::kYesAnswer) + "\"";
    case 7:
      return "the column of \"" + std::string(door::kNoAnswer) + "\"";
    case 8:
      return "the row of \"" + std::string(door::kNoAnswer) + "\"";
    default:
      break;
  }
  const int item = (s - kFirstItemSetting) / 3 + 1;
  const int part = (s - kFirstItemSetting) % 3;
  if (part == 0) return "the label of item " + std::to_string(item);
  return "help line " + std::to_string(part) + " of item " + std::to_string(item);
}

// Code page 437 text as the sysop's terminal shows it, in quotes.
std::string Shown(std::string_view cp437) {
  return "\"" + platform::Cp437ToUtf8Text(cp437) + "\"";
}

// The UTF-8 character of more than one byte at the front of `text`: its length, 0 for none.
std::size_t Utf8CharAt(std::string_view text, char32_t& c) {
  const platform::Utf8Char decoded = platform::DecodeUtf8(text);
  c = decoded.code_point;
  const bool ok = decoded.status == platform::Utf8Char::Status::Complete && decoded.length > 1 &&
                  !(c >= 0xD800 && c <= 0xDFFF);
  return ok ? decoded.length : 0;
}

// Whether `text` is UTF-8 throughout, with a character beyond ASCII.
bool IsUtf8Text(std::string_view text) {
  bool beyond_ascii = false;
  while (!text.empty()) {
    char32_t c = 0;
    const bool ascii = static_cast<std::uint8_t>(text.front()) < 0x80;
    const std::size_t length = ascii ? 1 : Utf8CharAt(text, c);
    if (length == 0) return false;
    beyond_ascii = beyond_ascii || !ascii;
    text.remove_prefix(length);
  }
  return beyond_ascii;
}

// Whether `text` holds a character written in UTF-8 anywhere: one of three or four bytes, or one
// of two bytes that code page 437 has a glyph for (é, ü, £, Σ...). Code page 437 text seldom
// holds one; its box drawing often pairs as two bytes of UTF-8, but of characters it lacks
// ("═╗", CDh BBh, is U+037B), which are not counted.
bool HoldsUtf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t c = 0;
    const std::size_t length = Utf8CharAt(text.substr(i), c);
    if (length > 2 || (length == 2 && platform::UnicodeToCp437(c) >= 0)) return true;
  }
  return false;
}

// A path for a command line the sysop may paste.
std::string ShellWord(const std::string& path) {
  const bool plain = !path.empty() && path.find_first_not_of(
                                          "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                          "0123456789_./+-:@%,=") == std::string::npos;
  if (plain) return path;
  std::string quoted = "'";
  for (const char c : path) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

std::string Lines(LineNumber first, LineNumber last) {
  return first == last ? "line " + std::to_string(first)
                       : "lines " + std::to_string(first) + "-" + std::to_string(last);
}

std::string LineList(const std::vector<LineNumber>& lines, LineNumber count) {
  const auto kept = static_cast<LineNumber>(lines.size());
  std::string text;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const bool last = i + 1 == lines.size() && count == kept;
    text += (i == 0 ? "" : last ? " and " : ", ") + std::to_string(lines[i]);
  }
  if (count > kept) text += " and more";
  return text;
}

// --- reading ------------------------------------------------------------------------------

// The file read by the doors' reader, every line watched. The DOS error of a file that cannot
// be read, else 0.
int ReadFile(const std::string& path, FileSeen& seen, door::OptionConfig& config) {
  LineNumber next_line = 1;
  bool first = true;
  const door::OptionLineSeen watch = [&](const door::OptionLine& line) {
    const LineNumber start = next_line;
    const bool line_end = line.end != door::OptionLineEnd::EndOfText;
    const auto line_feeds = static_cast<LineNumber>(line.line_feeds);
    next_line = start + line_feeds + (line_end ? 1 : 0);
    // A LF that ends the file's text ends its last line, with none after it.
    const bool last_lf_ends_text = !line_end && line.ends_in_line_feed;
    seen.last_line = start + line_feeds - (last_lf_ends_text ? 1 : 0);
    seen.any_line_end = seen.any_line_end || line_end;
    seen.ctrl_z = line.ctrl_z;
    if (first && line.offset == 0 && line.text.starts_with(kByteOrderMark)) {
      seen.comment_after_bom = line.text.substr(kByteOrderMark.size()).starts_with(";");
    }
    first = false;
    if (line_feeds > 0 && ++seen.lf_run_count <= static_cast<LineNumber>(kKeptExamples)) {
      seen.lf_runs.push_back({start, line_feeds, seen.last_line, line.setting});
    }
    if (line.setting == 0) return;
    seen.setting_lines = line.setting;
    if (line.length == 0) {
      ++seen.empty_setting_count;
      if (seen.empty_settings.size() < kKeptExamples) seen.empty_settings.push_back(start);
    }
    if (line.setting <= kSettings + 1) {
      seen.settings.push_back({start, line.length, line.line_feeds, std::string(line.text)});
    }
  };
  return door::ReadOptionFile(path, config, watch);
}

// --- what is told -------------------------------------------------------------------------

class FileCheck {
 public:
  FileCheck(std::string file, const FileSeen& seen, const door::OptionConfig& config)
      : file_(std::move(file)), seen_(seen), config_(config) {}

  void Fault(LineNumber line, std::string text) {
    findings_.push_back({line, true, std::move(text)});
  }
  void Note(LineNumber line, std::string text) {
    findings_.push_back({line, false, std::move(text)});
  }

  const SettingLine* Setting(int s) const {
    return s >= 1 && s <= static_cast<int>(seen_.settings.size()) ? &seen_.settings[s - 1]
                                                                  : nullptr;
  }

  void LineEnds();
  void ByteOrderMark();
  void LineCount();
  void LongLines();
  void Numbers();
  void Answers();
  void Texts();
  void Screen();

  int faults() const {
    return static_cast<int>(std::count_if(findings_.begin(), findings_.end(),
                                          [](const Finding& f) { return f.fault; }));
  }
  const std::string& screen_found() const { return screen_found_; }

  // Every finding in the order of its line, as "FILE:LINE: ...".
  std::string Report() const {
    std::vector<Finding> sorted = findings_;
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const Finding& a, const Finding& b) { return a.line < b.line; });
    std::string text;
    for (const Finding& f : sorted) {
      text += file_ + (f.line > 0 ? ":" + std::to_string(f.line) : "") + ": " +
              (f.fault ? "" : "note: ") + f.text + "\n";
    }
    return text;
  }

  bool whole_file_one_line() const { return !seen_.any_line_end && !seen_.lf_runs.empty(); }

 private:
  // The answer `answer` at its column and row settings, when both are numbers the doors read.
  struct Place {
    bool known = false;
    int column = 0, row = 0;
  };
  Place AnswerPlace(int column_setting) const;
  void AnswerOnScreen(std::string_view answer, int column_setting);

  std::string file_;
  const FileSeen& seen_;
  const door::OptionConfig& config_;
  std::vector<Finding> findings_;
  std::string screen_found_;
};

std::string ConvertLineEnds(const std::string& file) {
  return "convert them with: sed -i 's/\\r*$/\\r/' " + ShellWord(file);
}

void FileCheck::LineEnds() {
  if (whole_file_one_line()) {
    Fault(1,
          "the lines end with LF alone, which is no line end to the doors: they read the "
          "whole file as one line, so the screen directory, the answers' places and every "
          "label are empty; " +
              ConvertLineEnds(file_));
    return;
  }
  for (const FileSeen::LinesAsOne& run : seen_.lf_runs) {
    const LineNumber last_lf = run.first + run.line_feeds - 1;
    const std::string setting =
        run.setting == 0 ? "a comment line"
        : run.setting <= kSettings
            ? "setting " + std::to_string(run.setting) + " (" + SettingName(run.setting) + ")"
            : "a line after the fiftieth setting";
    const std::string lines = Lines(run.first, last_lf) +
                              (last_lf == run.first ? " ends" : " end") +
                              " with LF alone, which is no line end to the doors: ";
    if (run.last == run.first) {
      // The file's last line, a LF after its text.
      Fault(run.first, lines + "they keep the LF as a character of " + setting + "; " +
                           ConvertLineEnds(file_));
      continue;
    }
    const bool more = run.last < seen_.last_line;
    Fault(run.first,
          lines + "they read " + Lines(run.first, run.last) + " as one line, " + setting +
              (more ? ", and every setting after it comes from a later line than meant" : "") +
              "; " + ConvertLineEnds(file_));
  }
  const auto told = static_cast<LineNumber>(seen_.lf_runs.size());
  if (seen_.lf_run_count > told) {
    Fault(seen_.lf_runs.back().first, "and " + std::to_string(seen_.lf_run_count - told) +
                                          " more places after this one where lines end with "
                                          "LF alone");
  }
}

void FileCheck::ByteOrderMark() {
  if (!seen_.comment_after_bom) return;
  Fault(1,
        "the file begins with a UTF-8 byte order mark, which the doors read as the first "
        "three characters of line 1: so line 1 is no comment to them but setting 1, and "
        "every setting after it is taken from the line meant for the one before; remove "
        "the mark with: sed -i '1s/^\\xEF\\xBB\\xBF//' " +
            ShellWord(file_));
}

void FileCheck::LineCount() {
  const int count = seen_.setting_lines;
  if (count < kSettings) {
    std::string text =
        count == 0
            ? "the file has no setting lines, where the doors read 50: every setting "
              "is empty (the numbers 0)"
            : "the file has " + std::to_string(count) + " setting line" + (count == 1 ? "" : "s") +
                  ", where the doors read 50: from " + SettingName(count + 1) + " on (setting " +
                  std::to_string(count + 1) + ") every setting is empty";
    if (seen_.ctrl_z) text += "; the text ends at the Ctrl-Z on this line";
    Fault(std::max<LineNumber>(seen_.last_line, 1), text);
  } else if (count > kSettings) {
    std::string text = "setting line " + std::to_string(kSettings + 1) + " and the " +
                       std::to_string(count - kSettings - 1) +
                       " after it are ignored: the doors read the first 50";
    if (count == kSettings + 1) text = "setting line 51 is ignored: the doors read the first 50";
    if (seen_.empty_setting_count > 0) {
      text += " (an empty line after a setting is itself a setting: " +
              std::string(seen_.empty_setting_count == 1 ? "line " : "lines ") +
              LineList(seen_.empty_settings, seen_.empty_setting_count) + ")";
    }
    Fault(seen_.settings[kSettings].line, text);
  }
}

void FileCheck::LongLines() {
  for (int s = kScreenDirSetting; s <= kSettings; ++s) {
    const SettingLine* line = Setting(s);
    if (line == nullptr || line->line_feeds > 0 || line->length <= kMaxLine) continue;
    Fault(line->line, SettingName(s) + " is " + std::to_string(line->length) +
                          " characters long: the doors keep its first 255");
  }
}

void FileCheck::Numbers() {
  for (int s = 5; s <= 8; ++s) {
    const SettingLine* line = Setting(s);
    if (line == nullptr || line->line_feeds > 0) continue;
    const door::NumberLine number = door::ReadNumberLine(line->text);
    if (!number.valid) {
      std::string why;
      const std::size_t end = line->text.find_last_not_of(" \t");
      if (line->text.empty()) {
        why = "an empty line";
      } else if (end != std::string::npos && end + 1 < line->text.size() &&
                 door::ReadNumberLine(line->text.substr(0, end + 1)).valid) {
        why = Shown(line->text) +
              ", no number to the doors: nothing may follow its digits, "
              "not even a blank";
      } else {
        why = Shown(line->text) + ", no number to the doors";
      }
      Fault(line->line, SettingName(s) + " is " + why + "; it is taken as 0, off the screen");
    } else if (number.reduced) {
      Fault(line->line, SettingName(s) + ", " + Shown(line->text) +
                            ", is not in 0 to 255: the doors take it as " +
                            std::to_string(number.value));
    }
  }
}

FileCheck::Place FileCheck::AnswerPlace(int column_setting) const {
  const SettingLine* column = Setting(column_setting);
  const SettingLine* row = Setting(column_setting + 1);
  if (column == nullptr || row == nullptr || !door::ReadNumberLine(column->text).valid ||
      !door::ReadNumberLine(row->text).valid) {
    return {};
  }
  return {true, door::NumberValue(column->text), door::NumberValue(row->text)};
}

void FileCheck::AnswerOnScreen(std::string_view answer, int column_setting) {
  const Place place = AnswerPlace(column_setting);
  if (!place.known) return;
  const std::string name = "\"" + std::string(answer) + "\"";
  const int width = static_cast<int>(answer.size());
  const int last_column = platform::kScreenColumns - width + 1;
  if (place.column == 0 || place.column > platform::kScreenColumns) {
    Fault(Setting(column_setting)->line, name + " at column " + std::to_string(place.column) +
                                             " is off the screen (columns 1 to " +
                                             std::to_string(platform::kScreenColumns) + ")");
  } else if (place.column > last_column) {
    Fault(Setting(column_setting)->line,
          name + " at column " + std::to_string(place.column) + " runs past column " +
              std::to_string(platform::kScreenColumns) + ": it is " + std::to_string(width) +
              " columns wide, so " + std::to_string(last_column) +
              " is the last column it can start in");
  }
  if (place.row == 0 || place.row > platform::kScreenRows) {
    Fault(Setting(column_setting + 1)->line, name + " on row " + std::to_string(place.row) +
                                                 " is off the screen (rows 1 to " +
                                                 std::to_string(platform::kScreenRows) + ")");
  } else if (place.row > kLastAnswerRow) {
    Fault(Setting(column_setting + 1)->line,
          name + " on row " + std::to_string(place.row) + " is under the sysop's status line " +
              "(rows " + std::to_string(kLastAnswerRow + 1) + " and " +
              std::to_string(platform::kScreenRows) +
              "), where the door does not draw: the sysop's console shows the answer elsewhere "
              "than the caller's terminal; " +
              std::to_string(kLastAnswerRow) + " is the last row for an answer");
  }
}

void FileCheck::Answers() {
  AnswerOnScreen(door::kYesAnswer, 5);
  AnswerOnScreen(door::kNoAnswer, 7);
  const Place yes = AnswerPlace(5);
  const Place no = AnswerPlace(7);
  if (!yes.known || !no.known || yes.row != no.row) return;
  const int width = static_cast<int>(door::kYesAnswer.size());
  if (std::abs(yes.column - no.column) >= width) return;
  // What the row shows: " Yes " drawn first, then " No! " over it.
  const int from = std::min(yes.column, no.column);
  std::string row(static_cast<std::size_t>(std::abs(yes.column - no.column) + width), ' ');
  row.replace(static_cast<std::size_t>(yes.column - from), door::kYesAnswer.size(),
              door::kYesAnswer);
  row.replace(static_cast<std::size_t>(no.column - from), door::kNoAnswer.size(), door::kNoAnswer);
  Fault(Setting(7)->line,
        "\"" + std::string(door::kNoAnswer) + "\" at column " + std::to_string(no.column) +
            " of row " + std::to_string(no.row) + " lies over \"" + std::string(door::kYesAnswer) +
            "\" at column " + std::to_string(yes.column) + " (each answer is " +
            std::to_string(width) + " columns wide): the caller sees \"" + row + "\"");
}

// The name of a control character and the glyph the sysop's console shows for it.
std::string ControlName(std::uint8_t byte) {
  static const char* const kNames[32] = {"NUL", "SOH", "STX", "ETX", "EOT", "ENQ", "ACK", "BEL",
                                         "BS",  "TAB", "LF",  "VT",  "FF",  "CR",  "SO",  "SI",
                                         "DLE", "DC1", "DC2", "DC3", "DC4", "NAK", "SYN", "ETB",
                                         "CAN", "EM",  "SUB", "ESC", "FS",  "GS",  "RS",  "US"};
  char hex[8];
  std::snprintf(hex, sizeof hex, "%02Xh", byte);
  return std::string(byte == 0x7F ? "DEL" : kNames[byte]) + " (" + hex + ")";
}

void FileCheck::Texts() {
  for (int s = kFirstItemSetting; s <= kSettings; ++s) {
    const SettingLine* line = Setting(s);
    if (line == nullptr || line->line_feeds > 0) continue;
    const std::string& text = line->text;
    const auto control = std::find_if(text.begin(), text.end(), [](char c) {
      const auto byte = static_cast<std::uint8_t>(c);
      return byte < 0x20 || byte == 0x7F;
    });
    if (control != text.end()) {
      const auto byte = static_cast<std::uint8_t>(*control);
      Fault(line->line, SettingName(s) + " holds the control character " + ControlName(byte) +
                            " at column " + std::to_string(control - text.begin() + 1) +
                            ": the sysop's console shows it as the glyph \"" +
                            std::string(platform::Cp437ToUtf8(byte)) +
                            "\", while the caller's terminal acts on it");
    }
    if (HoldsUtf8(text)) {
      // Written in UTF-8 throughout: what was meant can be shown as it was written.
      const bool whole = IsUtf8Text(text) && control == text.end();
      Fault(line->line, SettingName(s) + (whole ? " is UTF-8 \"" + text + "\"" : " holds UTF-8") +
                            ", but the doors show code page 437, each character beyond ASCII "
                            "as two or more glyphs: " +
                            Shown(text) +
                            "; save the file in code page 437 (iconv -f UTF-8 -t CP437)");
    }
    const bool label = (s - kFirstItemSetting) % 3 == 0;
    const std::size_t room = label ? door::kLongestLabel : door::kLongestHelpLine;
    const std::size_t shown = std::min(line->length, kMaxLine);
    if (shown <= room) continue;
    const std::string where =
        label ? "the editor has room for " + std::to_string(room) + " from column " +
                    std::to_string(door::kLabelColumn) + " of its row"
              : "the editor's help rows have room for " + std::to_string(room);
    Fault(line->line, SettingName(s) + " is " + std::to_string(shown) + " characters long, but " +
                          where + ": the rest runs onto the row below");
  }
}

void FileCheck::Screen() {
  const SettingLine* line = Setting(kScreenDirSetting);
  if (line == nullptr || line->line_feeds > 0) return;
  const std::string& dir = config_.ScreenDir;
  const bool relative = RelativeScreenDir(dir);
  const std::string option_dir = OptionFileDirectory(file_);
  const std::string host_dir = relative ? option_dir + "/" + dir : dir.empty() ? "/" : dir;
  std::string shown_dir = platform::Cp437ToUtf8Text(host_dir);
  std::replace(shown_dir.begin(), shown_dir.end(), '\\', '/');

  if (relative) {
    Note(line->line, "the screen directory " + Shown(dir) +
                         " is relative: tavrin run takes it from the option file's directory, " +
                         shown_dir +
                         "; a door started by a RemoteAccess BBS from its working directory, "
                         "the node directory");
  }

  // The name the door opens, cut as it cuts it.
  door::OptionConfig as_door_reads = config_;
  as_door_reads.ScreenDir = ScreenDirUnderTavrin(dir);
  const std::string name = door::YesNoScreenName(as_door_reads);
  const std::string opened = door::AnsiScreenPath(name);
  if (opened != name) {
    Fault(line->line,
          std::string(relative ? "under tavrin run " : "") +
              "the door opens the yes/no screen as " + Shown(name) +
              (relative ? " (" + std::string(kOptionDirLink) + ": the option file's directory)"
                        : "") +
              ", " + std::to_string(name.size()) +
              " characters, but a door opens only the first 79 of a screen's name, " +
              Shown(opened) + ": the logon door shows no screen");
    return;
  }
  const std::string host_name =
      relative ? option_dir + "/" + name.substr(kOptionDirLink.size() + 1) : name;
  const platform::OpenResult screen = platform::DosOpen(host_name, platform::OpenMode::Read);
  if (screen.dos_error == platform::DosOk) {
    platform::DosClose(screen.fd);
    screen_found_ = platform::HostPath(host_name);
    return;
  }
  std::string hint;
  if (dir.empty()) hint = " (an empty screen directory is the root directory)";
  if (!dir.empty() && (dir.back() == ' ' || dir.back() == '\t')) {
    hint = " (the blank at the end of the line is part of its name)";
  }
  if (dir.size() >= 2 && dir[1] == ':') {
    hint = " (a DOS drive letter means nothing here: \"" + dir.substr(0, 2) +
           "\" is a directory name)";
  }
  const std::string no_screen =
      ": the logon door shows no screen, only the two answers on a blank screen";
  switch (screen.dos_error) {
    case platform::DosPathNotFound:
      Fault(line->line, "the screen directory " + shown_dir + " does not exist" + hint + no_screen);
      break;
    case platform::DosFileNotFound:
      Fault(line->line, "there is no YesNo.ans in " + shown_dir +
                            " (the doors take the name in any case, YESNO.ANS too)" + hint +
                            no_screen);
      break;
    default:
      Fault(line->line, shown_dir + "/YesNo.ans cannot be read (" +
                            std::string(platform::DosErrorText(screen.dos_error)) + ")" +
                            no_screen);
  }
}

// --- the drop file ------------------------------------------------------------------------

std::string LinkText(const DropCaller& caller) {
  if (!caller.link) return "none, a local call: the caller is at the sysop's console";
  const platform::LinkAddress& link = *caller.link;
  const std::string form = platform::LinkAddressText(link) + " (DOOR_COM1), ";
  if (link.form == platform::LinkAddress::Form::Stdio) {
    return form + "the caller on standard input and output" +
           (link.telnet ? ", speaking telnet" : "");
  }
  if (link.form == platform::LinkAddress::Form::Descriptor) {
    return form + (link.telnet ? "the caller's telnet socket" : "the caller's line") +
           " on descriptor " + std::to_string(link.fd) + " that the BBS passes";
  }
  return form + "the caller's link";
}

// What tavrin run would take from the drop file; false with the drop file's fault.
bool DescribeDropFile(const std::string& path, std::string& text, std::string& error) {
  std::string file;
  DropKind kind;
  DropCaller caller;
  if (!FindDropFile(path, file, kind, error) || !ReadDropFile(file, kind, caller, error)) {
    return false;
  }
  const std::string who =
      platform::Cp437ToUtf8Text(caller.name.empty() ? "(no name)" : caller.name);
  text = file + ": the caller: " + who +
         (caller.record_number ? ", user record " + std::to_string(*caller.record_number)
                               : ", no user record number (a " + std::string(DropKindName(kind)) +
                                     " has none): the store knows the caller by name alone") +
         "\n" + file +
         ": the node: " + (caller.node ? std::to_string(*caller.node) : std::string("not given")) +
         "\n" + file + ": the link: " + LinkText(caller) + "\n";
  return true;
}

constexpr CommandOption kOptions[] = {
    {"--store", "STORE",
     "the option store tavrin run is given: an SQLite file or a PostgreSQL URI\n"
     "(default: TAVRIN_STORE, else tavrin.sqlite beside OPTIONFILE)"},
};

// The option store tavrin run would use for `file`, and whether it could make or write it
// there: one line; false when run would stop at it.
bool DescribeStore(std::string_view given, const std::string& file, std::string& text) {
  std::string place, origin, state, error;
  const bool found = FindStorePlace(given, file, place, error, &origin);
  const bool usable = found && LookAtStore(place, state, error);
  text = file + ": the option store" + (origin.empty() ? "" : " (" + origin + ")") + ": " +
         (usable ? state : error) + "\n";
  return usable;
}

int Check(const CommandArgs& args) {
  const std::vector<std::string_view>& positional = args.positional();
  if (positional.empty()) return UsageError(kCheckCommand, "needs OPTIONFILE");
  if (positional.size() > 2) return UsageError(kCheckCommand, "takes OPTIONFILE [DROPFILE]");
  const std::string file(positional[0]);

  std::string report;
  int faults = 0;
  struct stat st {};
  const std::string host = platform::HostPath(file);
  FileSeen seen;
  door::OptionConfig config;
  std::string screen;
  if (stat(host.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
    report = file + ": not a regular file: the doors read it as it comes, whatever comes\n";
    ++faults;
  } else if (const int dos_error = ReadFile(file, seen, config); dos_error != platform::DosOk) {
    report = file + ": cannot be read (" + std::string(platform::DosErrorText(dos_error)) +
             "): the doors end at once with exit code " + std::to_string(dos_error) +
             " and show nothing\n";
    ++faults;
  } else {
    FileCheck check(file, seen, config);
    check.LineEnds();
    if (!check.whole_file_one_line()) {
      check.ByteOrderMark();
      check.LineCount();
      check.LongLines();
      check.Numbers();
      check.Answers();
      check.Texts();
      check.Screen();
    }
    report = check.Report();
    faults = check.faults();
    screen = check.screen_found();
  }

  std::string store_text;
  if (!DescribeStore(args.Value("--store"), file, store_text)) ++faults;
  report += store_text;
  if (faults == 0) {
    report += file + ": good: the doors read its 50 settings as written; the yes/no screen is " +
              screen + "\n";
  }

  if (positional.size() == 2) {
    std::string drop_text;
    std::string error;
    if (DescribeDropFile(std::string(positional[1]), drop_text, error)) {
      report += drop_text;
    } else {
      report += error + "\n";
      ++faults;
    }
  }
  if (faults > 0) report += std::to_string(faults) + (faults == 1 ? " fault\n" : " faults\n");
  platform::WriteStandardOutput(report);
  return faults == 0 ? kExitOk : kExitFaults;
}

}  // namespace

const CommandEntry kCheckCommand = {
    "check",
    "[--store STORE] OPTIONFILE [DROPFILE]",
    "Read OPTIONFILE as the doors read it and tell, one line each as \"FILE:LINE: ...\", what\n"
    "they would show otherwise than written: line ends of LF alone, a screen directory or\n"
    "YesNo.ans that is not there, answers off the screen or over each other, labels and help\n"
    "lines too long for the editor, UTF-8 text, too few or too many setting lines. A relative\n"
    "screen directory is taken from OPTIONFILE's directory, as under tavrin run. Names the\n"
    "option store tavrin run would use and whether it could make or write it there (a store\n"
    "it would refuse is a fault). With DROPFILE, also the caller, node and link tavrin run\n"
    "would take. Writes and makes nothing, runs no door. Exit code 0 when the doors read the\n"
    "file as written and the store can be used, 1 when not, 2 for a bad argument.\n",
    kOptions,
    &Check,
    2,
};

}  // namespace tavrin
