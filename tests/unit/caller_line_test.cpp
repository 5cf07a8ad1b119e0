// What a cursor position report is: ESC [ row ; column R with a row of 2 or more and numbers
// of one to four digits; told as soon as it can be, so that a key that is none (F3 with
// modifiers is ESC [ 1 ; m R) is never held back. How reports are taken out of the stream key
// input reads is in key_input_test (the escape sequence table) and charset_probe_test.
#include "runtime/caller_line.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using door::PositionReport;
using door::ReportMatch;

TEST(MatchPositionReport, ReportsAndWhatIsNone) {
  const struct {
    const char* bytes;
    ReportMatch match;
    std::size_t length;  // Complete only
    PositionReport report;
  } cases[] = {
      {"\x1b[2;1R", ReportMatch::Complete, 6, {2, 1}},
      {"\x1b[25;80R", ReportMatch::Complete, 8, {25, 80}},
      {"\x1b[02;005R", ReportMatch::Complete, 9, {2, 5}},
      {"\x1b[9999;9999R", ReportMatch::Complete, 12, {9999, 9999}},
      {"\x1b[2;2Rq", ReportMatch::Complete, 6, {2, 2}},  // what follows is not its
      {"\x1b", ReportMatch::NeedMore, 0, {}},
      {"\x1b[", ReportMatch::NeedMore, 0, {}},
      {"\x1b[1", ReportMatch::NeedMore, 0, {}},  // row 1, or 10 to 19
      {"\x1b[12;", ReportMatch::NeedMore, 0, {}},
      {"\x1b[12;4", ReportMatch::NeedMore, 0, {}},
      {"\x1b[1;2R", ReportMatch::NoMatch, 0, {}},  // Shift-F3
      {"\x1b[1;", ReportMatch::NoMatch, 0, {}},    // told at its ";": F3 with modifiers
      {"\x1b[0;5R", ReportMatch::NoMatch, 0, {}},
      {"\x1b[;5R", ReportMatch::NoMatch, 0, {}},
      {"\x1b[5R", ReportMatch::NoMatch, 0, {}},
      {"\x1b[5;R", ReportMatch::NoMatch, 0, {}},
      {"\x1b[5;5~", ReportMatch::NoMatch, 0, {}},
      {"\x1b[5~", ReportMatch::NoMatch, 0, {}},  // PgUp of a VT terminal
      {"\x1b[?5;5R", ReportMatch::NoMatch, 0, {}},
      {"\x1b[12345;1R", ReportMatch::NoMatch, 0, {}},
      {"\x1b[2;12345R", ReportMatch::NoMatch, 0, {}},
      {"\x1b[A", ReportMatch::NoMatch, 0, {}},
      {"\x1bO2;2R", ReportMatch::NoMatch, 0, {}},
      {"x\x1b[2;2R", ReportMatch::NoMatch, 0, {}},
  };
  for (const auto& c : cases) {
    const std::string bytes(c.bytes);
    SCOPED_TRACE(bytes.substr(1));
    std::size_t length = 0;
    PositionReport report;
    const auto span = std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    EXPECT_EQ(door::MatchPositionReport(span, length, report), c.match);
    if (c.match != ReportMatch::Complete) continue;
    EXPECT_EQ(length, c.length);
    EXPECT_EQ(report, c.report);
  }
}

}  // namespace
