// Run a real door program as a child process, with a caller on a socket and the sysop's
// console on a pseudo-terminal, and never hang a test doing it.
//
//   doorproc::Options options;
//   options.argv = {TEST_DOOR_PATH, "echo"};
//   options.cwd = dir.path();
//   options.env = dir.Environment();               // RA=...
//   options.caller = doorproc::Caller::Fd;        // DOOR_COM1=fd:3, a socketpair
//   options.console = doorproc::ConsoleMode::Pty; // DOOR_CONSOLE=/dev/pts/N, 80x25
//   doorproc::DoorProcess door(options);           // started here
//   door.SendToDoor("q");
//   EXPECT_TRUE(door.WaitForCallerOutput("[71 0]"));
//   doorproc::ExitStatus status = door.Wait();
//   EXPECT_TRUE(status.Exited(0)) << status.Describe() << door.Stderr();
//
// The child gets its own session (no controlling terminal unless the caller or the console is
// to be it), stdin from /dev/null unless the caller is on stdio, stdout and stderr into files the
// test can read at any time, and an environment without RA, DOOR_CONSOLE, TAVRIN_RUN_DIR,
// DOOR_CHARSET, TAVRIN_REPORT_FD or any DOOR_COM<P> of the test's own (options.env puts back what
// the test wants; without a TAVRIN_RUN_DIR there the child gets a fresh private run directory of
// its own). A background thread keeps reading the caller socket and the console, so the door never
// blocks on output nobody reads. The destructor kills a child that is still running, with its
// process group (what it started), and reaps it; what the child left running in that group (a
// door whose tavrin the test killed) is given a while to end, then killed, before the run
// directory is removed. Many DoorProcess objects may run at once. A caller's terminal that answers
// (Options::caller_terminal) is fed the door's bytes on that thread as they come, and its answers
// go to the door.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace screentest {
class AnsweringTerminal;
}

namespace doorproc {

using namespace std::chrono_literals;
using Duration = std::chrono::milliseconds;

// Safety net of every wait: long enough for a loaded machine and the sanitizers.
inline constexpr Duration kDefaultTimeout = 20s;

enum class Caller {
  None,         // no caller link; DOOR_COM<P> not set
  Fd,           // DOOR_COM<P>=fd:N, a socketpair end inherited as descriptor N
  TelnetFd,     // DOOR_COM<P>=telnet:fd:N
  Stdio,        // DOOR_COM<P>=stdio, the socketpair end as the child's stdin and stdout
  TelnetStdio,  // DOOR_COM<P>=telnet:stdio
  SocketOnly,   // the socketpair end inherited as descriptor N, DOOR_COM<P> left to options.env
  Pty,  // a pseudo-terminal as the child's stdin, stdout, stderr and controlling terminal (as a
        // BBS that runs doors on a pty), DOOR_COM<P>=options.pty_link; the test holds only
        // the master, so it reads end of file (EIO) once the door has let the terminal go
};

enum class ConsoleMode {
  None,         // DOOR_CONSOLE=none: headless
  Pty,          // DOOR_CONSOLE=/dev/pts/N of a pseudo-terminal the test holds
  Inherit,      // DOOR_CONSOLE left to options.env (unset: the child has no controlling terminal)
  Controlling,  // a pseudo-terminal the test holds as the child's controlling terminal,
                // DOOR_CONSOLE unset (not with Caller::Pty, which is the controlling one)
};

struct Options {
  std::vector<std::string> argv;                         // argv[0] is the program's path
  std::vector<std::pair<std::string, std::string>> env;  // set in the child (after clearing)
  std::vector<std::string> unset_env;                    // also removed from the child's
  std::string cwd;                                       // empty: the test's own
  Caller caller = Caller::None;
  int com_port = 1;   // P of DOOR_COM<P>
  int caller_fd = 3;  // N of fd:N (3 or above)
  // Caller::Pty: the value of DOOR_COM<P>; "$PTS" in it, and in an argument of `argv`, stands
  // for the terminal's path.
  std::string pty_link = "stdio";
  ConsoleMode console = ConsoleMode::None;
  int console_columns = 80;
  int console_rows = 25;
  bool console_raw = true;  // put the pseudo-terminal in raw mode before the child starts
  // Keep the test's copy of the child's end of the caller's socketpair (door_end_fd()), as a
  // BBS keeps the caller's socket while a door runs.
  bool keep_door_end = false;
  // The caller's terminal, which is fed every byte the door sends and whose answers (a cursor
  // position report) go back to the door as they are made; it must outlive the DoorProcess.
  // What the door sends is kept for CallerOutput() all the same.
  screentest::AnsweringTerminal* caller_terminal = nullptr;
  // Called with each piece the child sends on the caller's link, as it comes, on the thread
  // that reads it (besides the terminal, and besides keeping it).
  std::function<void(std::string_view)> on_caller_output;
  // With a value > 0: the caller's socketpair gets send and receive buffers of this size (as
  // the kernel rounds it), so that the door's output meets a full line soon.
  int caller_socket_buffer = 0;
  // Signals the child starts with blocked (as some daemons start their children); none by
  // default.
  std::vector<int> blocked_signals;
  // A file the child's standard output goes to instead of the one Stdout() reads ("/dev/full":
  // every write fails). Not with a caller on stdio.
  std::string stdout_path;
  // Standard output or error a pipe whose reader has gone (a write fails with EPIPE or raises
  // SIGPIPE); Stdout() or Stderr() then reads nothing.
  bool stdout_to_closed_pipe = false;
  bool stderr_to_closed_pipe = false;
};

struct ExitStatus {
  enum class Kind { Exited, Signalled, TimedOut };
  Kind kind = Kind::TimedOut;
  int code = -1;   // exit code when Exited
  int signal = 0;  // signal number when Signalled (also the kill after a time-out)

  bool Exited(int expected) const { return kind == Kind::Exited && code == expected; }
  std::string Describe() const;  // "exit code 1", "killed by signal 9", "timed out"
};

class DoorProcess {
 public:
  explicit DoorProcess(const Options& options);  // starts the child; throws when it cannot
  ~DoorProcess();                                // kills (SIGKILL) and reaps a running child
  DoorProcess(const DoorProcess&) = delete;
  DoorProcess& operator=(const DoorProcess&) = delete;

  pid_t pid() const { return pid_; }
  // "/dev/pts/N" of the console, or empty.
  const std::string& console_path() const { return console_path_; }
  // The test's descriptor of the pseudo-terminal's slave side (for tcgetattr), or -1.
  int console_slave_fd() const { return slave_fd_; }
  // The test's copy of the child's end of the caller's socketpair (Options::keep_door_end),
  // or -1.
  int door_end_fd() const { return door_end_fd_; }

  // --- the caller's side of the link ---
  // Send bytes to the door; false when the door's end is gone.
  bool SendToDoor(std::string_view bytes);
  // Everything the door has sent so far that was not taken yet.
  std::string CallerOutput() const;
  // The same, and forget it.
  std::string TakeCallerOutput();
  // Wait until the untaken output contains `needle`; false on time-out.
  bool WaitForCallerOutput(std::string_view needle, Duration timeout = kDefaultTimeout);
  // Wait until at least `count` untaken bytes are there; false on time-out.
  bool WaitForCallerBytes(std::size_t count, Duration timeout = kDefaultTimeout);
  // The door closed or shut down its end (end of file seen).
  bool CallerClosed() const;
  bool WaitForCallerClosed(Duration timeout = kDefaultTimeout);
  // Hang up: close the caller's end (the door sees end of file). Sockets only.
  void CloseCaller();
  // Stop (true) or resume (false) reading what the door sends, so that its output queues up
  // as with a caller whose terminal stopped reading.
  void PauseCallerReading(bool paused);

  // --- the sysop's console ---
  bool WriteToConsole(std::string_view bytes);  // keys the sysop types
  std::string ConsoleOutput() const;
  std::string TakeConsoleOutput();
  bool WaitForConsoleOutput(std::string_view needle, Duration timeout = kDefaultTimeout);
  // Everything the child wrote on the console so far, once the terminal has passed all of it on
  // (a marker the test writes behind it on the same terminal has come through); not taken.
  // Empty when the marker does not come.
  std::string AllConsoleOutput();
  // Tell the child its terminal changed size (TIOCSWINSZ; the kernel sends SIGWINCH).
  void ResizeConsole(int columns, int rows);

  // --- the process ---
  void Signal(int signal_number);
  // Wait for the end; on time-out the child is killed with its process group and reaped, the
  // result TimedOut.
  ExitStatus Wait(Duration timeout = kDefaultTimeout);
  bool Running();
  // What the child wrote to stderr / stdout so far (readable at any time).
  std::string Stderr() const;
  std::string Stdout() const;

 private:
  struct Stream {
    int fd = -1;
    std::string data;
    bool closed = false;
    bool paused = false;
  };

  void ReaderLoop();
  bool WaitFor(Duration timeout, const std::function<bool()>& done);
  bool Reap(bool block);
  void StopReader();
  void Start(const Options& options);
  void Kill();     // SIGKILL to the child not yet reaped and its process group
  void Release();  // the child killed and reaped, the descriptors closed, the run directory gone

  pid_t pid_ = -1;
  bool reaped_ = false;
  ExitStatus status_;
  int stdout_file_ = -1;
  int stderr_file_ = -1;
  int slave_fd_ = -1;
  int door_end_fd_ = -1;
  std::string console_path_;
  std::string run_dir_;  // TAVRIN_RUN_DIR made for this child, removed with it
  int wake_pipe_[2] = {-1, -1};
  screentest::AnsweringTerminal* caller_terminal_ = nullptr;
  std::function<void(std::string_view)> on_caller_output_;

  mutable std::mutex mutex_;
  bool stopping_ = false;        // the reader thread is to end
  bool caller_hung_up_ = false;  // the test closed the caller's end
  bool caller_on_pty_ = false;
  std::condition_variable changed_;
  Stream caller_;
  Stream console_;
  std::thread reader_;
};

// Run to the end with no caller and no console: the exit status and what went to stderr.
struct RunResult {
  ExitStatus status;
  std::string stderr_text;
  std::string stdout_text;
};
RunResult Run(const Options& options, Duration timeout = kDefaultTimeout);

}  // namespace doorproc
