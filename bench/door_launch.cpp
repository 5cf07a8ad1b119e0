#include "bench/door_launch.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <utility>

#include "bench/table.h"
#include "runtime/records.h"

extern char** environ;

namespace bench {
namespace {

constexpr int kCallerFd = 3;

std::string ReadSourceFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

const char* ExitInfoOf(Call call) {
  switch (call) {
    case Call::kLocal:
      return "EXITINFO.BBS";
    case Call::kRemoteAnsi:
      return "remote-ansi/EXITINFO.BBS";
    case Call::kRemoteAvatar:
      return "remote-avatar/EXITINFO.BBS";
  }
  return "EXITINFO.BBS";
}

// The benchmark's own environment less anything that would change what the door does.
// A door listens for watchers in the node's own run directory unless `run_dir` says otherwise.
std::vector<std::string> DoorEnvironment(const Node& node, bool caller,
                                         const std::string& run_dir) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view entry(*e);
    if (entry.starts_with("RA=") || entry.starts_with("DOOR_") || entry.starts_with("TAVRIN_")) {
      continue;
    }
    env.emplace_back(entry);
  }
  env.push_back("RA=" + node.path());
  env.push_back("DOOR_CONSOLE=none");
  env.push_back("TAVRIN_RUN_DIR=" + (run_dir.empty() ? node.RunDir() : run_dir));
  if (caller) env.push_back("DOOR_COM1=fd:" + std::to_string(kCallerFd));
  return env;
}

}  // namespace

std::string ExampleBbsPath() {
  return std::string(SOURCE_DIR) + "/examples/bbs";
}

Node::Node(Call call) {
  const std::string source = ExampleBbsPath();
  for (const char* file : {"CONFIG.RA", "MODEM.RA", "TAVRIN.CFG"}) {
    WriteFile(file, ReadSourceFile(source + "/" + file));
  }
  dir_.MakeDir("screens");
  WriteFile("screens/YesNo.ans", ReadSourceFile(source + "/screens/YesNo.ans"));
  WriteFile("EXITINFO.BBS", ReadSourceFile(source + "/" + ExitInfoOf(call)));
}

void Node::WriteFile(std::string_view relative, std::string_view bytes) {
  dir_.WriteFile(relative, bbs::Bytes(bytes.begin(), bytes.end()));
}

void Node::SetStatusLinePage(std::uint8_t value) {
  const bbs::Bytes bytes = dir_.ReadFile("EXITINFO.BBS");
  door::ExitInfoRecord info;
  std::copy_n(bytes.begin(), std::min(bytes.size(), info.bytes.size()), info.bytes.begin());
  info.Set(door::ExitInfoRecord::StatusLinePage, value);
  dir_.WriteFile("EXITINFO.BBS", bbs::Bytes(info.bytes.begin(), info.bytes.end()));
}

LaunchedDoor::LaunchedDoor(const std::string& program, const std::vector<std::string>& args,
                           const Node& node, bool caller, const std::string& run_dir) {
  // Everything the child needs is made before the fork: after it, only exec-safe calls.
  std::vector<std::string> env_strings = DoorEnvironment(node, caller, run_dir);
  std::vector<char*> envp;
  for (std::string& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_strings{program};
  argv_strings.insert(argv_strings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& s : argv_strings) argv.push_back(s.data());
  argv.push_back(nullptr);

  int pair[2] = {-1, -1};
  if (caller && socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
    throw std::runtime_error(std::string("socketpair: ") + std::strerror(errno));
  }
  caller_fd_ = pair[0];
  const int door_end = pair[1];
  stderr_fd_ = memfd_create("door-stderr", MFD_CLOEXEC);
  const int dev_null = open("/dev/null", O_RDWR | O_CLOEXEC);
  const std::string cwd = node.path();
  const int stderr_fd = stderr_fd_;

  started_ns_ = NowNs();
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
  if (pid_ == 0) {
    setsid();  // no controlling terminal: the door's console is what DOOR_CONSOLE says
    if (chdir(cwd.c_str()) != 0) _exit(127);
    dup2(dev_null, 0);
    dup2(dev_null, 1);
    dup2(stderr_fd, 2);
    if (door_end >= 0) dup2(door_end, kCallerFd);  // dup2 clears close-on-exec
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  if (door_end >= 0) close(door_end);
  close(dev_null);
}

LaunchedDoor::~LaunchedDoor() {
  if (pid_ > 0 && !reaped_) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (caller_fd_ >= 0) close(caller_fd_);
  if (stderr_fd_ >= 0) close(stderr_fd_);
}

LaunchedDoor::Arrival LaunchedDoor::ReadUntil(std::string_view needle, int timeout_ms) {
  Arrival arrival;
  if (caller_fd_ < 0) return arrival;
  const std::uint64_t deadline = NowNs() + static_cast<std::uint64_t>(timeout_ms) * 1'000'000;
  std::string window;  // the last bytes read, enough to find a needle split across reads
  char buffer[65536];
  while (true) {
    const std::uint64_t now = NowNs();
    if (now >= deadline) return arrival;
    pollfd p{caller_fd_, POLLIN, 0};
    const int ready = poll(&p, 1, static_cast<int>((deadline - now) / 1'000'000) + 1);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) continue;
    const ssize_t n = read(caller_fd_, buffer, sizeof buffer);
    const std::uint64_t came = NowNs();
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return arrival;  // the door closed the link
    if (arrival.bytes == 0) arrival.first_ns = came;
    arrival.bytes += static_cast<std::size_t>(n);
    window.append(buffer, static_cast<std::size_t>(n));
    if (window.find(needle) != std::string::npos) {
      arrival.arrived = true;
      arrival.last_ns = came;
      return arrival;
    }
    if (window.size() > needle.size()) window.erase(0, window.size() - needle.size());
  }
}

bool LaunchedDoor::Send(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = send(caller_fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

void LaunchedDoor::HangUp() {
  if (caller_fd_ >= 0) close(caller_fd_);
  caller_fd_ = -1;
}

int LaunchedDoor::Wait(int timeout_ms) {
  const std::uint64_t deadline = NowNs() + static_cast<std::uint64_t>(timeout_ms) * 1'000'000;
  int status = 0;
  while (!reaped_) {
    const pid_t got = waitpid(pid_, &status, WNOHANG);
    if (got == pid_) {
      reaped_ = true;
      break;
    }
    if (NowNs() >= deadline) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      reaped_ = true;
      return -1;
    }
    usleep(1000);
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string LaunchedDoor::Stderr() const {
  std::string text;
  char buffer[4096];
  off_t offset = 0;
  ssize_t n;
  while ((n = pread(stderr_fd_, buffer, sizeof buffer, offset)) > 0) {
    text.append(buffer, static_cast<std::size_t>(n));
    offset += n;
  }
  return text;
}

}  // namespace bench
