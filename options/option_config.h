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

// Fill `config` from the text `read` gives, by exactly the rules ReadOptionConfig reads a file
// with (it reads the file through this). However the text comes in pieces, the result is the
// same.
void ReadOptionText(const OptionTextRead& read, OptionConfig& config);

// The number value of a setting line: invalid gives 0, a valid number its low 8 bits.
std::uint8_t NumberValue(std::string_view line);

}  // namespace door
