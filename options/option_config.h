// The option configuration file: fifty setting lines of DOS text.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace door {

struct OptionConfig {
  std::array<std::string, 3> Reserved;  // lines 1-3, ignored
  std::string ScreenDir;                // line 4
  std::uint8_t YesColumn = 0;           // line 5
  std::uint8_t YesRow = 0;              // line 6
  std::uint8_t NoColumn = 0;            // line 7
  std::uint8_t NoRow = 0;               // line 8
  // Items 1..14 at index 1..14 (index 0 unused): label, help line 1, help line 2.
  std::array<std::string, 15> ItemLabel;
  std::array<std::array<std::string, 3>, 15> ItemHelp;  // ItemHelp[k][1], ItemHelp[k][2]
};

// Fill `config` from the file at `path`. A file that cannot be opened or read ends the program
// with a run-time I/O error (exit code = DOS error number).
void ReadOptionConfig(std::string_view path, OptionConfig& config);

// Where the bytes of an option file come from as it is read: puts up to `buffer.size()` bytes
// at the front of `buffer` and returns how many, 0 once the file has ended.
using OptionTextRead = std::function<std::size_t(std::span<std::uint8_t> buffer)>;

// How a line of the file ended.
enum class OptionLineEnd {
  CarriageReturn,  // a CR alone
  CrLf,            // a CR and the LF right after it
  EndOfText,       // the end of the file, or a Ctrl-Z
};

// One line as the reader met it, for a tool that explains a file to the sysop or copies it with
// one line changed. Watching the reading changes nothing of what it fills in.
struct OptionLine {
  std::size_t offset = 0;      // of the line's first byte in the file
  std::size_t length = 0;      // bytes of its text before the cut to 255 (its line end not counted)
  std::size_t line_feeds = 0;  // LF bytes in its text: a LF not right after a CR is text
  bool ends_in_line_feed = false;  // its text's last byte is one of them
  OptionLineEnd end = OptionLineEnd::EndOfText;
  bool ctrl_z = false;    // the text ends here at a Ctrl-Z
  int setting = 0;        // the setting line it is (1, 2, ..., also past 50), 0 for a comment
  std::string_view text;  // as stored: its first 255 bytes
};
using OptionLineSeen = std::function<void(const OptionLine& line)>;

// Fill `config` from the text `read` gives, by exactly the rules ReadOptionConfig reads a file
// with (it reads the file through this). However the text comes in pieces, the result is the
// same. `seen`, when given, is told of every line as it is read.
void ReadOptionText(const OptionTextRead& read, OptionConfig& config,
                    const OptionLineSeen& seen = nullptr);

// ReadOptionConfig without its ending of the program: the DOS error number of a file that
// cannot be opened or read (the settings then as far as they were read), 0 once it is read.
int ReadOptionFile(std::string_view path, OptionConfig& config,
                   const OptionLineSeen& seen = nullptr);

// A setting line read as a number.
struct NumberLine {
  bool valid = false;    // the line is a number by the file's rules
  bool reduced = false;  // its value was beyond 0..255 and is kept as its low 8 bits
  std::uint8_t value = 0;
};
NumberLine ReadNumberLine(std::string_view line);

// The number value of a setting line: invalid gives 0, a valid number its low 8 bits.
std::uint8_t NumberValue(std::string_view line);

// The logon door's yes/no screen: the screen directory and "\YesNo.ans", joined with nothing
// between them.
std::string YesNoScreenName(const OptionConfig& config);

}  // namespace door
