#include "tavrin/call_log.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "platform/file_io.h"
#include "platform/process/error_lines.h"
#include "platform/user_name.h"

namespace tavrin {
namespace {

// The bytes of the UTF-8 character that starts `text` at `at`, or 0 when none starts there.
std::size_t Utf8Length(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  std::size_t length = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
  } else {
    return 0;
  }
  if (at + length > text.size()) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return 0;
  }
  // Overlong forms, UTF-16 surrogates and code points beyond U+10FFFF.
  const unsigned char second = byte(at + 1);
  if ((lead == 0xE0 && second < 0xA0) || (lead == 0xED && second >= 0xA0) ||
      (lead == 0xF0 && second < 0x90) || (lead == 0xF4 && second >= 0x90)) {
    return 0;
  }
  return length;
}

bool IsWordByte(unsigned char byte) {
  return byte > 0x20 && byte < 0x7F && byte != '"' && byte != '\\' && byte != '=';
}

std::string Hex2(unsigned value) {
  static const char kHex[] = "0123456789ABCDEF";
  return {kHex[(value >> 4) & 0x0F], kHex[value & 0x0F]};
}

std::string FlagsText(std::uint8_t flags) {
  return Hex2(flags);
}

std::string BeforeAfter(const std::string& before, const std::string& after) {
  return before + ">" + after;
}

// The options a call changed: "answer", "setup", "item1".."item14", comma-separated.
std::string ChangedOptions(const OptionsOf& before, const OptionsOf& after) {
  std::string changed;
  const auto add = [&](const std::string& name) { changed += (changed.empty() ? "" : ",") + name; };
  if (before.answer != after.answer) add("answer");
  if (before.setup_done != after.setup_done) add("setup");
  for (std::size_t i = 0; i < before.items.size(); ++i) {
    if (before.items[i] != after.items[i]) add("item" + std::to_string(i + 1));
  }
  return changed;
}

// The fields every line of a call begins with.
LogLine CallLine(const CallResult& result, std::string_view time, std::string_view event) {
  LogLine line(time, event);
  line.Number("pid", result.pid)
      .Number("node", result.node)
      .Quoted("door", result.door)
      .Number("number", result.number)
      .Quoted("name", result.name);
  return line;
}

// Why this user may not write the log `path` (`why` the open's errno), in the sysop's words:
// who tavrin runs as, who owns the file or, for a log to be made, its directory, and what to do.
std::string NotWritable(const std::string& path, int why) {
  const std::string user = platform::UserCalled(geteuid());
  struct stat st {};
  const bool exists = stat(path.c_str(), &st) == 0;
  std::string directory = std::filesystem::path(path).parent_path().string();
  if (directory.empty()) directory = ".";
  if (!exists) stat(directory.c_str(), &st);
  char mode[8];
  std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
  return std::string(exists ? "" : "no log there yet, and its directory " + directory + " is ") +
         "not writable by " + user + " (" + std::strerror(why) + ", owner " +
         platform::UserCalled(st.st_uid) + ", mode " + mode + "); make " +
         (exists ? "it" : "the directory") + " writable by " + user +
         " (chown or chmod) or name another log with --log or TAVRIN_LOG";
}

}  // namespace

std::string LogQuoted(std::string_view text) {
  std::string out = "\"";
  std::size_t at = 0;
  for (; at < text.size() && at < kMostQuotedBytes;) {
    const auto byte = static_cast<unsigned char>(text[at]);
    if (byte == '"' || byte == '\\') {
      out += '\\';
      out += static_cast<char>(byte);
      ++at;
    } else if (byte >= 0x20 && byte < 0x7F) {
      out += static_cast<char>(byte);
      ++at;
    } else if (const std::size_t length = byte >= 0x80 ? Utf8Length(text, at) : 0; length > 0) {
      out.append(text.substr(at, length));
      at += length;
    } else {
      out += "\\x" + Hex2(byte);
      ++at;
    }
  }
  if (at < text.size()) out += "...";
  return out + "\"";
}

LogLine::LogLine(std::string_view time, std::string_view event) {
  text_.append(time).append(" ").append(event);
}

LogLine& LogLine::Word(std::string_view key, std::string_view value) {
  text_.append(" ").append(key).append("=");
  if (value.empty()) {
    text_ += "-";
    return *this;
  }
  for (const char ch : value) {
    if (!IsWordByte(static_cast<unsigned char>(ch))) {
      text_ += LogQuoted(value);
      return *this;
    }
  }
  text_.append(value);
  return *this;
}

LogLine& LogLine::Quoted(std::string_view key, std::string_view text) {
  text_.append(" ").append(key).append("=").append(LogQuoted(text));
  return *this;
}

LogLine& LogLine::Number(std::string_view key, std::optional<std::int64_t> value) {
  return Word(key, value ? std::to_string(*value) : "-");
}

LogLine StartLine(const CallResult& result, std::string_view time) {
  const OptionsOf options = ReadOptions(result.before.flags_c, result.before.flags_d);
  LogLine line = CallLine(result, time, "start");
  line.Quoted("drop", result.drop_file)
      .Word("link", result.link)
      .Number("security", result.before.security)
      .Number("minutes_left", result.before.minutes_left)
      .Word("flags_c", FlagsText(result.before.flags_c))
      .Word("flags_d", FlagsText(result.before.flags_d))
      .Word("answer", YesNo(options.answer))
      .Word("setup", YesNo(options.setup_done));
  return line;
}

LogLine EndLine(const CallResult& result) {
  const CallerState& b = result.before;
  const CallerState& a = result.after;
  const OptionsOf before = ReadOptions(b.flags_c, b.flags_d);
  const OptionsOf after = ReadOptions(a.flags_c, a.flags_d);
  const std::string sysop =
      (result.sysop_minutes > 0 ? "+" : "") + std::to_string(result.sysop_minutes);
  LogLine line = CallLine(result, result.time, "end");
  // Known only once the door has asked the caller's terminal.
  line.Word("charset", result.charset.value_or(""))
      .Number("exit", result.exit_code)
      .Number("signal", result.signal)
      .Word("written_back", YesNo(result.written_back))
      .Word("stored", StoredWord(result.stored))
      .Number("minutes_used", result.minutes_used)
      .Word("sysop_minutes", sysop)
      .Word("minutes_left",
            BeforeAfter(std::to_string(b.minutes_left), std::to_string(a.minutes_left)))
      .Word("security", BeforeAfter(std::to_string(b.security), std::to_string(a.security)))
      .Word("locked_out", YesNo(result.locked_out))
      .Word("flags_c", BeforeAfter(FlagsText(b.flags_c), FlagsText(a.flags_c)))
      .Word("flags_d", BeforeAfter(FlagsText(b.flags_d), FlagsText(a.flags_d)))
      .Word("answer", BeforeAfter(YesNo(before.answer), YesNo(after.answer)))
      .Word("setup", BeforeAfter(YesNo(before.setup_done), YesNo(after.setup_done)))
      .Word("changed", ChangedOptions(before, after));
  return line;
}

bool AppendLogLine(const std::string& path, std::string_view line, std::string& error) {
  // O_NONBLOCK: a FIFO put in the log's place must not hold tavrin at the open.
  const int fd =
      open(path.c_str(),
           O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC | O_NONBLOCK, 0640);
  if (fd < 0) {
    // ENXIO: a FIFO nobody reads or a device with nothing behind it.
    error = errno == ELOOP                      ? "a symbolic link, never written"
            : errno == ENXIO                    ? "not a regular file, never written"
            : errno == EACCES || errno == EROFS ? NotWritable(path, errno)
                                                : std::strerror(errno);
    return false;
  }
  platform::OwnedFd owned(fd);
  struct stat status {};
  if (fstat(fd, &status) != 0) {
    error = std::strerror(errno);
    return false;
  }
  if (!S_ISREG(status.st_mode)) {
    error = "not a regular file, never written";
    return false;
  }
  if (status.st_nlink != 1) {
    error = "a file with other hard links, never written";
    return false;
  }
  std::string whole(line.substr(0, PIPE_BUF - 1));
  whole += '\n';
  ssize_t written = -1;
  do {
    written = write(fd, whole.data(), whole.size());
  } while (written < 0 && errno == EINTR);
  if (written == static_cast<ssize_t>(whole.size())) return true;
  error = written < 0 ? std::strerror(errno) : "only part of the line was written (disk full?)";
  return false;
}

bool CallLog::Append(const LogLine& line) {
  if (!has_file() || failed_) return false;
  std::string error;
  if (AppendLogLine(path_, line.text(), error)) return true;
  failed_ = true;
  platform::WriteErrorLine("cannot append to the log " + path_ + ": " + error +
                           "; its lines go here instead");
  return false;
}

void CallLog::Write(const LogLine& line, bool also_without_file) {
  if (!Append(line) && (also_without_file || has_file())) platform::WriteErrorLine(line.text());
}

void CallLog::Error(std::string_view message) {
  Append(LogLine(LocalTimeStamp(std::chrono::system_clock::now()), "error")
             .Number("pid", getpid())
             .Quoted("text", message));
}

}  // namespace tavrin
