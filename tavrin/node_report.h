// What the door tells tavrin about the call: a pipe whose write end the door inherits, named in
// TAVRIN_REPORT_FD, and the lines the door wrote there, read once it has ended. The door says
// which charset its caller got ("charset utf-8"), so that the sysop's line for the call can
// name it. A channel that cannot be made costs the report, never the call.
#pragma once

#include <optional>
#include <string>

namespace tavrin {

class NodeReport {
 public:
  NodeReport();  // makes the pipe; without one, Environment() is empty and nothing is read
  ~NodeReport();
  NodeReport(const NodeReport&) = delete;
  NodeReport& operator=(const NodeReport&) = delete;

  // "TAVRIN_REPORT_FD=N" for the door's environment, or empty without a channel. From here on
  // the write end is inherited by a door tavrin starts.
  std::string Environment();
  // After the door's end: read what it wrote, never waiting (the write end tavrin holds, or
  // one a door's stray child may hold, does not hold tavrin up). The charset the door named,
  // as DOOR_CHARSET spells it, or nothing.
  std::optional<std::string> Charset();

 private:
  int read_fd_ = -1;
  int write_fd_ = -1;
};

}  // namespace tavrin
