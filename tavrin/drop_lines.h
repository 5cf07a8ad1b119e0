// The lines of a drop file and the checked reading of its fields, shared by the readers of
// each kind. Lines end at LF (a CR before it is dropped); Ctrl-Z ends the file.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/link/link_address.h"
#include "tavrin/drop_file.h"
#include "tavrin/drop_text.h"

namespace tavrin {

class DropLines {
 public:
  DropLines(std::string_view file_name, std::string_view bytes);

  std::size_t count() const { return lines_.size(); }
  // Line n (1-based) as written, spaces at either end trimmed; empty past the end.
  std::string_view Raw(std::size_t n) const;
  // Line n as caller text (code page 437, no control bytes).
  std::string Text(std::size_t n) const { return CallerText(Raw(n)); }

  // False with `error` when the file has fewer than `needed` lines for a drop file of `kind`.
  bool Require(std::size_t needed, DropKind kind, std::string& error) const;
  // Line n as a whole decimal number (an optional sign); false with `error` naming `what`.
  bool Number(std::size_t n, std::string_view what, std::int64_t& out, std::string& error) const;
  // Line n as a node number (0 to 65535); none when the line is missing or holds no such
  // number. A node is not needed to host the door, so a BBS that writes none is no error.
  std::optional<std::uint16_t> Node(std::size_t n) const;
  // The decimal number at the start of line n ("2400 BAUD,N,8,1"); false with `error`.
  bool LeadingNumber(std::size_t n, std::string_view what, std::int64_t& out,
                     std::string& error) const;
  // Several numbers, each as Number (or LeadingNumber) reads it, in order; false with the
  // first one's `error` that is not a number.
  struct NumberLine {
    std::size_t n;
    std::string_view what;
    std::int64_t& out;
    bool leading = false;  // only the number at the start of the line
  };
  bool Numbers(std::initializer_list<NumberLine> lines, std::string& error) const;
  // Line n as the port of the call, "COMn" or "COMn:" in any case (n 0 to 99), and the link
  // it means: port 0 a local call (no link), any other standard input and output, the line
  // the BBS runs the door on. False with `error` naming the `forms` a port has.
  bool PortLink(std::size_t n, std::string_view forms, std::optional<platform::LinkAddress>& link,
                std::string& error) const;
  // An error about line n: "FILE line N: TEXT".
  std::string LineError(std::size_t n, std::string_view text) const;
  // Line n shown in an error message: quoted, as UTF-8 glyphs.
  std::string Quoted(std::size_t n) const;

 private:
  std::string file_name_;
  std::vector<std::string> lines_;
};

// "COMn" or "COMn:" in any case: the port n (0..99), or -1 when the text is no port.
int ComPortNumber(std::string_view text);

// Drop-file numbers into record fields: minutes cut to 0..kMostMinutes, others to their range.
std::uint16_t MinutesFrom(std::int64_t minutes);
std::uint16_t U16From(std::int64_t value);
std::uint32_t SpeedFrom(std::int64_t speed);
std::int32_t I32From(std::int64_t value);
// MM/DD/YY (or MM-DD-YY) as the records write dates, MM-DD-YY.
std::string RecordDate(std::string_view date);

// Readers of each kind, on the lines of a file already found to be of that kind.
bool ReadDoor32Sys(const DropLines& lines, DropCaller& caller, std::string& error);
bool ReadDoorSys(const DropLines& lines, DropCaller& caller, std::string& error);
bool ReadDorInfoDef(const DropLines& lines, DropCaller& caller, std::string& error);

}  // namespace tavrin
