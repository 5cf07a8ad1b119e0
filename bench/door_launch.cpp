#include "bench/door_launch.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/tcp.h>
#include <netinet/in.h>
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
#include <tuple>
#include <utility>

#include "bench/table.h"
#include "runtime/records.h"

extern char** environ;

namespace bench {
namespace {

std::string ReadSourceFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

const char* ExitInfoOf(Call call) {
  switch (call) {
    case Call::Local:
      return "EXITINFO.BBS";
    case Call::RemoteAnsi:
      return "remote-ansi/EXITINFO.BBS";
    case Call::RemoteAvatar:
      return "remote-avatar/EXITINFO.BBS";
  }
  return "EXITINFO.BBS";
}

// The benchmark's own environment less anything that would change what the door does.
// A door listens for watchers in the node's own run directory unless `run_dir` says otherwise.
std::vector<std::string> DoorEnvironment(const Node& node, const Launch& launch) {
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
  env.push_back("TAVRIN_RUN_DIR=" + (launch.run_dir.empty() ? node.RunDir() : launch.run_dir));
  if (launch.caller) {
    env.push_back(launch.on_stdio ? "DOOR_COM1=stdio"
                                  : "DOOR_COM1=fd:" + std::to_string(kDoorLinkFd));
  }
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

namespace {

// A connected loopback TCP pair: {the caller's end, the door's end as accepted}.
std::pair<int, int> LoopbackConnection() {
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      listen(listener, 1) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw std::runtime_error(std::string("loopback listener: ") + std::strerror(errno));
  }
  const int caller = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (caller < 0 || connect(caller, reinterpret_cast<sockaddr*>(&address), length) != 0) {
    throw std::runtime_error(std::string("loopback connect: ") + std::strerror(errno));
  }
  const int door = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  close(listener);
  if (door < 0) throw std::runtime_error(std::string("accept: ") + std::strerror(errno));
  return {caller, door};
}

}  // namespace

LaunchedDoor::LaunchedDoor(const std::string& program, const std::vector<std::string>& args,
                           const Node& node, bool caller, const std::string& run_dir)
    : LaunchedDoor(program, args, node, Launch{.caller = caller, .run_dir = run_dir}) {}

LaunchedDoor::LaunchedDoor(const std::string& program, const std::vector<std::string>& args,
                           const Node& node, const Launch& launch) {
  // Everything the child needs is made before the fork: after it, only exec-safe calls.
  std::vector<std::string> env_strings = DoorEnvironment(node, launch);
  std::vector<char*> envp;
  for (std::string& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_strings{program};
  argv_strings.insert(argv_strings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& s : argv_strings) argv.push_back(s.data());
  argv.push_back(nullptr);

  int door_end = -1;
  if (launch.caller && launch.line == Launch::Line::Tcp) {
    std::tie(caller_fd_, door_end) = LoopbackConnection();
  } else if (launch.caller) {
    int pair[2] = {-1, -1};
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
      throw std::runtime_error(std::string("socketpair: ") + std::strerror(errno));
    }
    caller_fd_ = pair[0];
    door_end = pair[1];
  }
  int hold[2] = {-1, -1};
  if (launch.held && pipe2(hold, O_CLOEXEC) != 0) {
    throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
  }
  hold_fd_ = hold[1];
  const int hold_wait = hold[0];
  const int hold_go = hold[1];
  stderr_fd_ = memfd_create("door-stderr", MFD_CLOEXEC);
  const int dev_null = open("/dev/null", O_RDWR | O_CLOEXEC);
  const std::string cwd = node.path();
  const int stderr_fd = stderr_fd_;
  const bool on_stdio = launch.on_stdio;

  started_ns_ = NowNs();
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
  if (pid_ == 0) {
    if (hold_wait >= 0) {  // first: the descriptors below may take its number
      // Only the benchmark holds the other end: when it ends without a go-ahead, so does this.
      close(hold_go);
      char go = 0;
      ssize_t got;
      while ((got = read(hold_wait, &go, 1)) < 0 && errno == EINTR) {
      }
      if (got != 1) _exit(127);
    }
    setsid();  // no controlling terminal: the door's console is what DOOR_CONSOLE says
    if (chdir(cwd.c_str()) != 0) _exit(127);
    const int standard = on_stdio && door_end >= 0 ? door_end : dev_null;
    dup2(standard, 0);
    dup2(standard, 1);
    dup2(stderr_fd, 2);
    if (!on_stdio && door_end == kDoorLinkFd) fcntl(door_end, F_SETFD, 0);  // kept open
    if (!on_stdio && door_end >= 0 && door_end != kDoorLinkFd) dup2(door_end, kDoorLinkFd);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  if (door_end >= 0) close(door_end);
  if (hold_wait >= 0) close(hold_wait);
  close(dev_null);
}

void LaunchedDoor::Release() {
  if (hold_fd_ < 0) return;
  const char go = 1;
  if (write(hold_fd_, &go, 1) != 1) {
    // The child is gone already; closing below ends its wait either way.
  }
  close(hold_fd_);
  hold_fd_ = -1;
}

std::uint64_t LaunchedDoor::SegmentsReceived() const {
  tcp_info info{};
  socklen_t length = sizeof info;
  if (caller_fd_ < 0 || getsockopt(caller_fd_, IPPROTO_TCP, TCP_INFO, &info, &length) != 0) {
    return 0;
  }
  return info.tcpi_data_segs_in;
}

std::size_t LaunchedDoor::SegmentSize() const {
  int mss = 0;
  socklen_t length = sizeof mss;
  if (caller_fd_ < 0 || getsockopt(caller_fd_, IPPROTO_TCP, TCP_MAXSEG, &mss, &length) != 0) {
    return 0;
  }
  return mss > 0 ? static_cast<std::size_t>(mss) : 0;
}

std::size_t LaunchedDoor::ReadUntilQuiet(int quiet_ms) {
  std::size_t bytes = 0;
  char buffer[65536];
  while (caller_fd_ >= 0) {
    pollfd p{caller_fd_, POLLIN, 0};
    const int ready = poll(&p, 1, quiet_ms);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    const ssize_t n = read(caller_fd_, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    bytes += static_cast<std::size_t>(n);
  }
  return bytes;
}

LaunchedDoor::~LaunchedDoor() {
  if (pid_ > 0 && !reaped_) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (caller_fd_ >= 0) close(caller_fd_);
  if (stderr_fd_ >= 0) close(stderr_fd_);
  if (hold_fd_ >= 0) close(hold_fd_);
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
