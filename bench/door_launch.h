// A door program as a real process: a scratch BBS node made from the example BBS, and the
// door started in it with a caller on one end of a socketpair or a loopback TCP connection
// (DOOR_COM1=fd:3) and no sysop console. The caller's end is read directly by the benchmark, with
// no thread in between, so that arrival times are taken the moment the bytes come.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/bbs_fixture.h"

namespace bench {

// Which caller of the example BBS the node's EXITINFO.BBS describes.
enum class Call {
  Local,         // examples/bbs/EXITINFO.BBS: speed 0, ANSI
  RemoteAnsi,    // remote-ansi: 38400 bit/s, ANSI
  RemoteAvatar,  // remote-avatar: 38400 bit/s, AVATAR
};

// A copy of examples/bbs (CONFIG.RA, MODEM.RA, TAVRIN.CFG, screens/YesNo.ans and the chosen
// EXITINFO.BBS) in a fresh temporary directory, removed with everything in it when it goes.
class Node {
 public:
  explicit Node(Call call);
  const std::string& path() const { return dir_.path(); }
  std::string OptionFile() const { return dir_.Path("TAVRIN.CFG"); }
  // Where its doors listen for watchers (TAVRIN_RUN_DIR), made by the door.
  std::string RunDir() const { return dir_.Path("run"); }
  void WriteFile(std::string_view relative, std::string_view bytes);
  // The status line the door starts with: ExitInfoRecord.StatusLinePage (page + 1; 10 off).
  void SetStatusLinePage(std::uint8_t value);

 private:
  bbs::BbsDir dir_;
};

// The example BBS in the source tree.
std::string ExampleBbsPath();

// The door's end of the caller's line, DOOR_COM1=fd:3.
inline constexpr int kDoorLinkFd = 3;

// How the door is started.
struct Launch {
  enum class Line {
    SocketPair,  // a local socketpair
    Tcp,  // a TCP connection on loopback, the door's end as accept() gives it (Nagle on, as a
          // BBS hands a caller's socket over)
  };
  bool caller = true;  // false: no link is given (a local call)
  Line line = Line::SocketPair;
  // The caller's line as standard input and output (DOOR_COM1=stdio, as many Linux BBSes
  // start a door) instead of descriptor kDoorLinkFd.
  bool on_stdio = false;
  std::string run_dir;  // where the door listens for watchers; empty: the node's RunDir()
  // The new process waits before it runs the program until Release(): time for a tracer to
  // attach (syscall_tracer.h) and see the door from its first system call.
  bool held = false;
};

class LaunchedDoor {
 public:
  // Starts `program` with `args` in `node` (working directory and RA).
  LaunchedDoor(const std::string& program, const std::vector<std::string>& args, const Node& node,
               const Launch& launch);
  // The same with a socketpair caller, or none with `caller` false.
  LaunchedDoor(const std::string& program, const std::vector<std::string>& args, const Node& node,
               bool caller = true, const std::string& run_dir = "");
  ~LaunchedDoor();  // a door still running is killed and reaped
  LaunchedDoor(const LaunchedDoor&) = delete;
  LaunchedDoor& operator=(const LaunchedDoor&) = delete;

  pid_t pid() const { return pid_; }
  // Monotonic time taken just before the fork.
  std::uint64_t started_ns() const { return started_ns_; }

  struct Arrival {
    bool arrived = false;        // the needle came before the time-out and the end of the link
    std::uint64_t first_ns = 0;  // monotonic time the first byte of this read came
    std::uint64_t last_ns = 0;   // ... and the byte that completed the needle
    std::size_t bytes = 0;       // bytes read
  };
  // Read what the door sends until `needle` has come (only the bytes read in this call count).
  Arrival ReadUntil(std::string_view needle, int timeout_ms = 30000);
  // Read until nothing has come for `quiet_ms`; the bytes read.
  std::size_t ReadUntilQuiet(int quiet_ms);
  // A held door goes on to run its program.
  void Release();
  // The caller's end of a TCP line: data segments received so far, and the segment size of
  // the connection. 0 on a socketpair.
  std::uint64_t SegmentsReceived() const;
  std::size_t SegmentSize() const;
  // Bytes from the caller to the door; false when the door's end is gone.
  bool Send(std::string_view bytes);
  // Close the caller's end: the door sees its carrier go.
  void HangUp();
  // Wait for the end: the exit code, or -1 when it did not come in time (the door is killed).
  int Wait(int timeout_ms = 30000);
  // What the door wrote on standard error (start-up failures).
  std::string Stderr() const;

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
  int caller_fd_ = -1;
  int stderr_fd_ = -1;
  int hold_fd_ = -1;  // a held door's go-ahead: one byte written, or closed
  std::uint64_t started_ns_ = 0;
};

}  // namespace bench
