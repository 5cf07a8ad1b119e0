// The call log: a line for the sysop when a call starts and when it ends (and for the program
// run after it, and for tavrin's errors), readable as it stands and parseable by a script.
//
// A line is the local time stamp, the event (start, end, after, output, error) and then
// key=value fields in a fixed order for each event. A value is either a bare word (no space, no
// double quote, no backslash, no "=", printable ASCII; "-" for none) or a double-quoted string
// in which \" is a quote, \\ a backslash and \xHH any other byte that is a control byte or not
// part of UTF-8. Text fields (name, door, drop, program, error, text) are always quoted. A
// quoted value is cut after kMostQuotedBytes bytes of its text (ending in "..."), so that a line
// stays shorter than PIPE_BUF. Later versions may add fields; a parser takes them by key.
//
// With a log file every line is appended to it in one write() on a descriptor opened with
// O_APPEND for that line, so that the lines of any number of nodes never interleave or tear,
// and a log that logrotate moved away is made anew at the next line. Without one, the end of a
// call (and the program's failure and output) go where tavrin's other lines go: standard error,
// or syslog when standard error is the caller's line (platform/process/error_lines.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tavrin/call_result.h"

namespace tavrin {

inline constexpr std::size_t kMostQuotedBytes = 200;

class LogLine {
 public:
  LogLine(std::string_view time, std::string_view event);
  // A value that is normally a bare word; quoted when it holds anything a word may not.
  LogLine& Word(std::string_view key, std::string_view value);
  // A text value, always quoted.
  LogLine& Quoted(std::string_view key, std::string_view text);
  // A whole number, "-" for none.
  LogLine& Number(std::string_view key, std::optional<std::int64_t> value);
  // The line, without its newline.
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

// `text` as a double-quoted log value (the escapes above), cut after kMostQuotedBytes.
std::string LogQuoted(std::string_view text);

// The start line of a call: the caller and their record as the door gets it.
LogLine StartLine(const CallResult& result, std::string_view time);
// The end line: how the door ended and what it changed.
LogLine EndLine(const CallResult& result);

// Where the lines of one `tavrin run` go.
class CallLog {
 public:
  // The log file `path`, made with mode 0640 (less the umask) when missing; empty: none. The
  // file must be a regular file with one link: a symbolic link (the last part of the path) or
  // a file with other hard links is never written, so that a log in a directory others can
  // write cannot be turned onto another file.
  explicit CallLog(std::string path = {}) : path_(std::move(path)) {}
  bool has_file() const { return !path_.empty(); }

  // Appended to the log file. Without one, or once it has failed (told in one line), the line
  // goes to the sysop's lines too when `also_without_file`.
  void Write(const LogLine& line, bool also_without_file);
  // One of tavrin's own error lines, which already went to the sysop's lines: into the log
  // file as well.
  void Error(std::string_view message);

 private:
  // Into the file: false without one, or when it failed (now, told in a line, or before).
  bool Append(const LogLine& line);

  std::string path_;
  bool failed_ = false;
};

// Append `line` and a newline to the file at `path` in one write, under the rules of CallLog;
// false with `error` when it cannot.
bool AppendLogLine(const std::string& path, std::string_view line, std::string& error);

}  // namespace tavrin
