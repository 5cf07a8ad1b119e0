#include "tests/support/door_process.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "tests/support/answering_terminal.h"
#include "tests/support/scratch_dir.h"

extern char** environ;

namespace doorproc {
namespace {

// `text` with "$PTS" in it standing for the caller's terminal's path `pts` (when there is one).
std::string WithPts(std::string text, const std::string& pts) {
  if (const std::size_t at = text.find("$PTS"); at != std::string::npos && !pts.empty()) {
    text.replace(at, 4, pts);
  }
  return text;
}

// Variables of the test's own environment that would change what the door does.
bool IsDoorVariable(std::string_view name) {
  return name == "RA" || name == "DOOR_CONSOLE" || name.starts_with("DOOR_COM") ||
         name == "TAVRIN_RUN_DIR" || name == "DOOR_CHARSET" || name == "TAVRIN_REPORT_FD";
}

std::string ReadWholeFile(int fd) {
  std::string text;
  if (fd < 0) return text;
  char buffer[4096];
  off_t offset = 0;
  while (true) {
    const ssize_t n = pread(fd, buffer, sizeof buffer, offset);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
    offset += n;
  }
  return text;
}

int CaptureFile(const char* name) {
  const int fd = memfd_create(name, MFD_CLOEXEC);
  if (fd < 0) throw std::runtime_error(std::string("memfd_create: ") + std::strerror(errno));
  return fd;
}

void CloseFd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

bool WriteAllTo(int fd, std::string_view bytes, bool socket) {
  while (!bytes.empty()) {
    const ssize_t n = socket ? send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL)
                             : write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      pollfd p{fd, POLLOUT, 0};
      poll(&p, 1, 100);
      continue;
    }
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// In the child between fork and exec only async-signal-safe calls: put `from` on `to`, with
// close-on-exec cleared even when it is already there.
void MoveFd(int from, int to) {
  if (from == to) {
    fcntl(to, F_SETFD, 0);
  } else {
    dup2(from, to);
  }
}

// A new pseudo-terminal: its master (non-blocking), its slave's path in `path`.
int OpenPseudoTerminal(std::string& path) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  char name[128];
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0 ||
      ptsname_r(master, name, sizeof name) != 0) {
    throw std::runtime_error(std::string("pseudo-terminal: ") + std::strerror(errno));
  }
  path = name;
  fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
  return master;
}

int OpenSlave(const std::string& path, bool raw) {
  const int slave = open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slave < 0) throw std::runtime_error("cannot open " + path);
  if (raw) {
    termios mode{};
    tcgetattr(slave, &mode);
    cfmakeraw(&mode);
    tcsetattr(slave, TCSANOW, &mode);
  }
  return slave;
}

// Whether a process of the process group `group` still runs (one that has ended and waits to
// be reaped holds nothing of the test's and does not count).
bool GroupRuns(pid_t group) {
  if (kill(-group, 0) != 0 && errno == ESRCH) return false;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return false;
  bool runs = false;
  while (dirent* entry = readdir(proc)) {
    if (entry->d_name[0] < '1' || entry->d_name[0] > '9') continue;
    std::ifstream stat(std::string("/proc/") + entry->d_name + "/stat");
    std::string line;
    std::getline(stat, line);
    // "pid (name) state ppid pgrp ...": the name may hold anything, ')' too.
    const std::size_t end = line.rfind(')');
    if (end == std::string::npos) continue;
    char state = 0;
    long parent = 0;
    long pgrp = 0;
    if (std::sscanf(line.c_str() + end + 1, " %c %ld %ld", &state, &parent, &pgrp) == 3 &&
        pgrp == group && state != 'Z') {
      runs = true;
      break;
    }
  }
  closedir(proc);
  return runs;
}

}  // namespace

std::string ExitStatus::Describe() const {
  switch (kind) {
    case Kind::Exited:
      return "exit code " + std::to_string(code);
    case Kind::Signalled:
      return "killed by signal " + std::to_string(signal);
    case Kind::TimedOut:
      return "timed out (killed)";
  }
  return "?";
}

DoorProcess::DoorProcess(const Options& options) {
  try {
    Start(options);
  } catch (...) {
    Release();  // no destructor runs for an object whose constructor threw
    throw;
  }
}

void DoorProcess::Start(const Options& options) {
  if (options.argv.empty()) throw std::invalid_argument("DoorProcess: no program");

  // --- the environment ---
  std::vector<std::pair<std::string, std::string>> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string_view entry(*e);
    const std::size_t eq = entry.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string name(entry.substr(0, eq));
    bool drop = IsDoorVariable(name);
    for (const std::string& unset : options.unset_env) drop = drop || unset == name;
    if (!drop) env.emplace_back(name, std::string(entry.substr(eq + 1)));
  }
  auto set = [&env](const std::string& name, const std::string& value) {
    for (auto& [n, v] : env) {
      if (n == name) {
        v = value;
        return;
      }
    }
    env.emplace_back(name, value);
  };
  const std::string com = "DOOR_COM" + std::to_string(options.com_port);
  const std::string fd_form = "fd:" + std::to_string(options.caller_fd);
  switch (options.caller) {
    case Caller::Fd:
      set(com, fd_form);
      break;
    case Caller::TelnetFd:
      set(com, "telnet:" + fd_form);
      break;
    case Caller::Stdio:
      set(com, "stdio");
      break;
    case Caller::TelnetStdio:
      set(com, "telnet:stdio");
      break;
    case Caller::Pty:
      break;  // set once the terminal's path is known
    case Caller::None:
    case Caller::SocketOnly:
      break;
  }

  // --- the descriptors ---
  stdout_file_ = CaptureFile("door-stdout");
  stderr_file_ = CaptureFile("door-stderr");
  int child_socket = -1;
  int caller_slave = -1;
  std::string caller_pty;  // the caller's terminal's path, for "$PTS"
  if (options.caller == Caller::Pty) {
    if (options.console == ConsoleMode::Controlling) {
      throw std::invalid_argument("DoorProcess: one controlling terminal only");
    }
    std::string path;
    caller_.fd = OpenPseudoTerminal(path);
    caller_slave = OpenSlave(path, true);
    caller_on_pty_ = true;
    caller_pty = path;
    set(com, WithPts(options.pty_link, caller_pty));
  } else if (options.caller != Caller::None) {
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
      throw std::runtime_error(std::string("socketpair: ") + std::strerror(errno));
    }
    caller_.fd = pair[0];
    child_socket = pair[1];
    fcntl(caller_.fd, F_SETFL, fcntl(caller_.fd, F_GETFL) | O_NONBLOCK);
    if (const int size = options.caller_socket_buffer; size > 0) {
      for (int end : pair) {
        setsockopt(end, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
        setsockopt(end, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
      }
    }
  } else {
    caller_.closed = true;
  }
  const bool console_pty =
      options.console == ConsoleMode::Pty || options.console == ConsoleMode::Controlling;
  if (console_pty) {
    console_.fd = OpenPseudoTerminal(console_path_);
    // Holding the slave open keeps the master readable until the test is done with it.
    slave_fd_ = OpenSlave(console_path_, options.console_raw);
    ResizeConsole(options.console_columns, options.console_rows);
    if (options.console == ConsoleMode::Pty) set("DOOR_CONSOLE", console_path_);
  } else {
    console_.closed = true;
    if (options.console == ConsoleMode::None) set("DOOR_CONSOLE", "none");
  }
  // A door with no console listens for watchers: in a run directory of its own, so that
  // tests never touch the machine's.
  bool own_run_dir = false;
  for (const auto& [name, value] : options.env)
    own_run_dir = own_run_dir || name == "TAVRIN_RUN_DIR";
  if (!own_run_dir) {
    run_dir_ = scratch::MakeDir("/tmp/door-run.");
    set("TAVRIN_RUN_DIR", run_dir_);
  }
  for (const auto& [name, value] : options.env) set(name, value);

  if (pipe2(wake_pipe_, O_CLOEXEC | O_NONBLOCK) != 0) {
    throw std::runtime_error(std::string("pipe2: ") + std::strerror(errno));
  }
  const int dev_null = open("/dev/null", O_RDONLY | O_CLOEXEC);
  const int stdout_to =
      options.stdout_path.empty() ? -1 : open(options.stdout_path.c_str(), O_WRONLY | O_CLOEXEC);
  if (!options.stdout_path.empty() && stdout_to < 0) {
    throw std::runtime_error("cannot open " + options.stdout_path);
  }
  const auto closed_pipe = [](bool wanted) {
    int ends[2] = {-1, -1};
    if (!wanted) return -1;
    if (pipe2(ends, O_CLOEXEC) != 0) {
      throw std::runtime_error(std::string("pipe2: ") + std::strerror(errno));
    }
    close(ends[0]);
    return ends[1];
  };
  const int stdout_pipe = closed_pipe(options.stdout_to_closed_pipe);
  const int stderr_pipe = closed_pipe(options.stderr_to_closed_pipe);
  sigset_t blocked;
  sigemptyset(&blocked);
  for (const int s : options.blocked_signals) sigaddset(&blocked, s);

  // --- everything exec needs, made before fork ---
  std::vector<std::string> env_strings;
  for (const auto& [name, value] : env) env_strings.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (std::string& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_strings;
  for (const std::string& arg : options.argv) argv_strings.push_back(WithPts(arg, caller_pty));
  std::vector<char*> argv;
  for (std::string& s : argv_strings) argv.push_back(s.data());
  argv.push_back(nullptr);
  const bool stdio_caller =
      options.caller == Caller::Stdio || options.caller == Caller::TelnetStdio;
  const bool fd_caller = child_socket >= 0 && !stdio_caller;
  const int caller_fd = options.caller_fd;
  const char* cwd = options.cwd.empty() ? nullptr : options.cwd.c_str();
  const int stdout_file = stdout_to >= 0     ? stdout_to
                          : stdout_pipe >= 0 ? stdout_pipe
                                             : stdout_file_;
  const int stderr_file = stderr_pipe >= 0 ? stderr_pipe : stderr_file_;
  const int controlling = caller_slave >= 0                             ? caller_slave
                          : options.console == ConsoleMode::Controlling ? slave_fd_
                                                                        : -1;

  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
  if (pid_ == 0) {
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    for (int s = 1; s < NSIG; ++s) sigaction(s, &default_action, nullptr);
    setsid();
    if (controlling >= 0 && ioctl(controlling, TIOCSCTTY, 0) != 0) _exit(126);
    if (cwd != nullptr && chdir(cwd) != 0) _exit(127);
    if (caller_slave >= 0) {
      MoveFd(caller_slave, 0);
      MoveFd(caller_slave, 1);
      MoveFd(caller_slave, 2);
    } else {
      MoveFd(stdio_caller ? child_socket : dev_null, 0);
      MoveFd(stdio_caller ? child_socket : stdout_file, 1);
      MoveFd(stderr_file, 2);
    }
    if (fd_caller) MoveFd(child_socket, caller_fd);
    sigprocmask(SIG_SETMASK, &blocked, nullptr);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }

  if (child_socket >= 0 && options.keep_door_end) {
    door_end_fd_ = child_socket;
  } else if (child_socket >= 0) {
    close(child_socket);
  }
  if (caller_slave >= 0) close(caller_slave);  // the door's copies are the only ones now
  if (dev_null >= 0) close(dev_null);
  if (stdout_to >= 0) close(stdout_to);
  if (stdout_pipe >= 0) close(stdout_pipe);
  if (stderr_pipe >= 0) close(stderr_pipe);
  caller_terminal_ = options.caller_terminal;
  on_caller_output_ = options.on_caller_output;
  if (caller_terminal_ != nullptr) {
    caller_terminal_->SendAnswersTo([this](std::string_view answer) { SendToDoor(answer); });
  }
  reader_ = std::thread([this] { ReaderLoop(); });
}

DoorProcess::~DoorProcess() {
  Release();
}

void DoorProcess::Kill() {
  kill(-pid_, SIGKILL);  // the child's session and what it started there
  kill(pid_, SIGKILL);   // the child, also before its setsid
}

void DoorProcess::Release() {
  if (pid_ > 0 && !reaped_) {
    Kill();
    Reap(true);
  }
  StopReader();
  if (caller_terminal_ != nullptr) caller_terminal_->SendAnswersTo(nullptr);
  CloseFd(caller_.fd);
  CloseFd(console_.fd);
  CloseFd(slave_fd_);
  CloseFd(door_end_fd_);
  CloseFd(stdout_file_);
  CloseFd(stderr_file_);
  CloseFd(wake_pipe_[0]);
  CloseFd(wake_pipe_[1]);
  // What the child started may outlive it (a door whose tavrin the test killed goes on), in the
  // child's process group, and still use the run directory: with the caller's link closed it
  // soon ends; whatever has not by the deadline is killed, so that the run directory goes for
  // good and no process is left using it.
  if (pid_ > 0) {
    const auto deadline = std::chrono::steady_clock::now() + kDefaultTimeout;
    while (GroupRuns(pid_) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(2ms);
    }
    if (GroupRuns(pid_)) kill(-pid_, SIGKILL);
  }
  if (!run_dir_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(run_dir_, ignored);
  }
}

void DoorProcess::StopReader() {
  if (!reader_.joinable()) return;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  const char byte = 0;
  [[maybe_unused]] const ssize_t n = write(wake_pipe_[1], &byte, 1);
  reader_.join();
}

void DoorProcess::ReaderLoop() {
  char buffer[4096];
  while (true) {
    pollfd polled[3];
    int count = 0;
    int caller_index = -1;
    int console_index = -1;
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return;
      if (!caller_.closed && !caller_.paused) {
        caller_index = count;
        polled[count++] = {caller_.fd, POLLIN, 0};
      }
      if (!console_.closed) {
        console_index = count;
        polled[count++] = {console_.fd, POLLIN, 0};
      }
    }
    polled[count++] = {wake_pipe_[0], POLLIN, 0};
    if (poll(polled, static_cast<nfds_t>(count), -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (polled[count - 1].revents != 0) {
      while (read(wake_pipe_[0], buffer, sizeof buffer) > 0) {
      }
    }
    auto drain = [&](int index, Stream& stream) {
      if (index < 0 || polled[index].revents == 0) return;
      while (true) {
        const ssize_t n = read(stream.fd, buffer, sizeof buffer);
        if (n > 0 && &stream == &caller_) {
          // Fed before it is kept: bytes a test has seen in CallerOutput() are on the terminal.
          const std::string_view piece(buffer, static_cast<std::size_t>(n));
          if (caller_terminal_ != nullptr) caller_terminal_->Feed(piece);
          if (on_caller_output_) on_caller_output_(piece);
        }
        std::lock_guard lock(mutex_);
        if (n > 0) {
          stream.data.append(buffer, static_cast<std::size_t>(n));
          changed_.notify_all();
          continue;
        }
        if (n < 0 && (errno == EINTR)) continue;
        if (n < 0 && errno == EAGAIN) return;
        stream.closed = true;  // end of file, a reset, or EIO on the console
        changed_.notify_all();
        return;
      }
    };
    drain(caller_index, caller_);
    drain(console_index, console_);
  }
}

bool DoorProcess::WaitFor(Duration timeout, const std::function<bool()>& done) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, done);
}

bool DoorProcess::SendToDoor(std::string_view bytes) {
  int fd;
  {
    std::lock_guard lock(mutex_);
    if (caller_hung_up_ || caller_.fd < 0) return false;
    fd = caller_.fd;
  }
  return WriteAllTo(fd, bytes, !caller_on_pty_);
}

std::string DoorProcess::CallerOutput() const {
  std::lock_guard lock(mutex_);
  return caller_.data;
}

std::string DoorProcess::TakeCallerOutput() {
  std::lock_guard lock(mutex_);
  std::string data;
  data.swap(caller_.data);
  return data;
}

bool DoorProcess::WaitForCallerOutput(std::string_view needle, Duration timeout) {
  const std::string wanted(needle);
  return WaitFor(timeout, [&] { return caller_.data.find(wanted) != std::string::npos; });
}

bool DoorProcess::WaitForCallerBytes(std::size_t count, Duration timeout) {
  return WaitFor(timeout, [&] { return caller_.data.size() >= count; });
}

bool DoorProcess::CallerClosed() const {
  std::lock_guard lock(mutex_);
  return caller_.closed;
}

bool DoorProcess::WaitForCallerClosed(Duration timeout) {
  return WaitFor(timeout, [&] { return caller_.closed; });
}

void DoorProcess::CloseCaller() {
  std::lock_guard lock(mutex_);
  if (caller_.fd < 0 || caller_hung_up_) return;
  // The descriptor itself stays until the reader thread is gone; the door sees end of file now.
  shutdown(caller_.fd, SHUT_RDWR);
  caller_hung_up_ = true;
}

void DoorProcess::PauseCallerReading(bool paused) {
  {
    std::lock_guard lock(mutex_);
    caller_.paused = paused;
  }
  const char byte = 1;
  [[maybe_unused]] const ssize_t n = write(wake_pipe_[1], &byte, 1);
}

bool DoorProcess::WriteToConsole(std::string_view bytes) {
  if (console_.fd < 0) return false;
  return WriteAllTo(console_.fd, bytes, false);
}

std::string DoorProcess::ConsoleOutput() const {
  std::lock_guard lock(mutex_);
  return console_.data;
}

std::string DoorProcess::TakeConsoleOutput() {
  std::lock_guard lock(mutex_);
  std::string data;
  data.swap(console_.data);
  return data;
}

bool DoorProcess::WaitForConsoleOutput(std::string_view needle, Duration timeout) {
  const std::string wanted(needle);
  return WaitFor(timeout, [&] { return console_.data.find(wanted) != std::string::npos; });
}

std::string DoorProcess::AllConsoleOutput() {
  static constexpr std::string_view kMarker = "\x1b_end of output\x1b\\";
  if (slave_fd_ < 0 ||
      write(slave_fd_, kMarker.data(), kMarker.size()) != static_cast<ssize_t>(kMarker.size()) ||
      !WaitForConsoleOutput(kMarker)) {
    return {};
  }
  std::string output = ConsoleOutput();
  output.erase(output.find(kMarker));
  return output;
}

void DoorProcess::ResizeConsole(int columns, int rows) {
  if (console_.fd < 0) return;
  winsize size{};
  size.ws_col = static_cast<unsigned short>(columns);
  size.ws_row = static_cast<unsigned short>(rows);
  ioctl(console_.fd, TIOCSWINSZ, &size);
}

void DoorProcess::Signal(int signal_number) {
  if (pid_ > 0 && !reaped_) kill(pid_, signal_number);
}

bool DoorProcess::Reap(bool block) {
  if (reaped_) return true;
  int raw = 0;
  pid_t got;
  do {
    got = waitpid(pid_, &raw, block ? 0 : WNOHANG);
  } while (got < 0 && errno == EINTR);
  if (got == 0) return false;
  reaped_ = true;
  if (got < 0) {
    status_ = {};
    return true;
  }
  if (WIFEXITED(raw)) {
    status_.kind = ExitStatus::Kind::Exited;
    status_.code = WEXITSTATUS(raw);
  } else if (WIFSIGNALED(raw)) {
    status_.kind = ExitStatus::Kind::Signalled;
    status_.signal = WTERMSIG(raw);
  }
  return true;
}

ExitStatus DoorProcess::Wait(Duration timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!Reap(false)) {
    if (std::chrono::steady_clock::now() >= deadline) {
      Kill();
      Reap(true);
      ExitStatus timed_out;
      timed_out.kind = ExitStatus::Kind::TimedOut;
      timed_out.signal = SIGKILL;
      status_ = timed_out;
      return status_;
    }
    std::this_thread::sleep_for(2ms);
  }
  return status_;
}

bool DoorProcess::Running() {
  return !Reap(false);
}

std::string DoorProcess::Stderr() const {
  return ReadWholeFile(stderr_file_);
}

std::string DoorProcess::Stdout() const {
  return ReadWholeFile(stdout_file_);
}

RunResult Run(const Options& options, Duration timeout) {
  DoorProcess door(options);
  RunResult result;
  result.status = door.Wait(timeout);
  result.stderr_text = door.Stderr();
  result.stdout_text = door.Stdout();
  return result;
}

}  // namespace doorproc
