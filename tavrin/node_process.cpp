#include "tavrin/node_process.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string_view>

#include "platform/link/file_identity.h"

extern char** environ;

namespace tavrin {
namespace {

// Every signal whose default ends the process and that a handler can take, as the doors take
// them (platform/process/signals.h) and SIGHUP; the real-time signals are added at run time.
constexpr int kPassedOnSignals[] = {
    SIGTERM, SIGINT,  SIGHUP,    SIGQUIT, SIGALRM, SIGUSR1, SIGUSR2,
    SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGPWR,  SIGIO,   SIGSTKFLT,
};
// What a door gets when its tavrin has gone: the caller's line is gone with it.
constexpr int kHostGoneSignal = SIGHUP;
// A wait status that is neither an exit nor a signal (never seen for a waited-for child).
constexpr int kExitUnknown = 1;
// The exit code of a child that could not become the door.
constexpr int kNotStarted = 127;

sigset_t PassedOnSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (const int s : kPassedOnSignals) sigaddset(&set, s);
  for (int s = SIGRTMIN; s <= SIGRTMAX; ++s) sigaddset(&set, s);
  return set;
}

bool IsExecutableFile(const std::string& path) {
  std::error_code ec;
  return access(path.c_str(), X_OK) == 0 && std::filesystem::is_regular_file(path, ec);
}

std::string Absolute(const std::string& path) {
  std::error_code ec;
  const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
  return ec ? path : absolute.lexically_normal().string();
}

std::string_view VariableName(std::string_view entry) {
  return entry.substr(0, entry.find('='));
}

// The waited-for child's status as an exit code: its own, or 128 + the signal that ended it.
int ExitCodeOf(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return kExitUnknown;
}

// The door's process, started with vfork: the child borrows tavrin's memory until its exec, as
// posix_spawn's does (no copy of tavrin's page tables to make and tear down on the way to the
// caller's first byte), and sets in between what posix_spawn cannot, the signal that ends the
// door when tavrin goes. The child makes system calls only; tavrin waits until it has run the
// door or given up, and holds every signal blocked meanwhile, so that no handler runs in the
// child on tavrin's memory. The child sets every caught signal and SIGPIPE to its default,
// the death signal (and ends at once when tavrin has gone already, before that was set), the
// directory and then `door_mask`, and runs the door. -1 with `error` when it could not.
pid_t StartDoor(const DoorLaunch& launch, char* const* argv, char* const* envp,
                const sigset_t& door_mask, std::string& error) {
  const pid_t host = getpid();
  volatile int failed_errno = 0;
  volatile bool failed_chdir = false;
  const pid_t pid = vfork();
  if (pid == 0) {
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    sigemptyset(&default_action.sa_mask);
    for (int s = 1; s < NSIG; ++s) {
      struct sigaction now {};
      if (sigaction(s, nullptr, &now) != 0) continue;
      if (s == SIGPIPE || (now.sa_handler != SIG_IGN && now.sa_handler != SIG_DFL)) {
        sigaction(s, &default_action, nullptr);
      }
    }
    prctl(PR_SET_PDEATHSIG, kHostGoneSignal);
    if (getppid() != host) _exit(128 + kHostGoneSignal);
    if (chdir(launch.directory.c_str()) != 0) {
      failed_errno = errno;
      failed_chdir = true;
      _exit(kNotStarted);
    }
    sigprocmask(SIG_SETMASK, &door_mask, nullptr);
    execve(launch.program.c_str(), argv, envp);
    failed_errno = errno;
    _exit(kNotStarted);
  }
  if (pid < 0) {
    error = std::string("cannot start the door: ") + std::strerror(errno);
    return -1;
  }
  if (failed_errno == 0) return pid;
  waitpid(pid, nullptr, 0);
  error = failed_chdir
              ? "cannot start the door in " + launch.directory + ": " + std::strerror(failed_errno)
              : launch.program + ": cannot run it: " + std::strerror(failed_errno);
  return -1;
}

// The descriptors this process has open.
std::vector<int> OpenDescriptors() {
  std::vector<int> fds;
  DIR* listing = opendir("/proc/self/fd");
  if (listing == nullptr) {
    for (int fd = 0; fd < 1024; ++fd) {
      if (fcntl(fd, F_GETFD) >= 0) fds.push_back(fd);
    }
    return fds;
  }
  while (const dirent* entry = readdir(listing)) {
    const std::string_view name = entry->d_name;
    int fd = -1;
    const auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), fd);
    if (ec == std::errc() && end == name.data() + name.size() && fd != dirfd(listing)) {
      fds.push_back(fd);
    }
  }
  closedir(listing);
  return fds;
}

}  // namespace

void TakeSignalsAtStart() {
  signal(SIGPIPE, SIG_IGN);
  const sigset_t passed_on = PassedOnSignals();
  sigprocmask(SIG_UNBLOCK, &passed_on, nullptr);
}

std::vector<std::string> EnvironmentWith(const std::vector<std::string>& set,
                                         const std::vector<std::string>& unset) {
  std::vector<std::string> out;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view name = VariableName(*e);
    bool replaced = false;
    for (const std::string& s : set) replaced = replaced || VariableName(s) == name;
    for (const std::string& u : unset) replaced = replaced || u == name;
    if (!replaced) out.emplace_back(*e);
  }
  out.insert(out.end(), set.begin(), set.end());
  return out;
}

std::optional<std::string> DoorConsoleSetting(bool remote_call,
                                              const std::optional<std::string>& asked) {
  if (asked) return "DOOR_CONSOLE=" + *asked;
  if (std::getenv("DOOR_CONSOLE") != nullptr || !remote_call) return std::nullopt;
  return "DOOR_CONSOLE=none";
}

std::string FindDoorProgram(const std::string& door, std::string& error) {
  if (door.find('/') != std::string::npos) {
    if (IsExecutableFile(door)) return Absolute(door);
    error = door + ": not an executable file";
    return "";
  }
  std::error_code ec;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    const std::string beside = (self.parent_path() / door).string();
    if (IsExecutableFile(beside)) return beside;
  }
  const char* path = std::getenv("PATH");
  std::string_view dirs = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
  while (true) {
    const std::size_t colon = dirs.find(':');
    const std::string_view dir = dirs.substr(0, colon);
    const std::string candidate = (dir.empty() ? std::string(".") : std::string(dir)) + "/" + door;
    if (IsExecutableFile(candidate)) return Absolute(candidate);
    if (colon == std::string_view::npos) break;
    dirs.remove_prefix(colon + 1);
  }
  error = door + ": no such door beside tavrin" +
          (ec ? std::string() : " (" + self.parent_path().string() + ")") + " or on PATH";
  return "";
}

int RunDoorProcess(const DoorLaunch& launch, std::string& error, int* signal_number) {
  // The signals are taken by sigwaitinfo below, never by a handler; SIGCHLD is set to its
  // default in case the BBS left it ignored (children would then never be waitable).
  signal(SIGCHLD, SIG_DFL);
  const sigset_t passed_on = PassedOnSignals();
  sigset_t waited = passed_on;
  sigaddset(&waited, SIGCHLD);
  sigset_t everything, before;
  sigfillset(&everything);
  sigprocmask(SIG_BLOCK, &everything, &before);
  // The door's mask is the one tavrin was started with, less the signals the door handles.
  sigset_t door_mask = before, after = before;
  for (int s = 1; s < NSIG; ++s) {
    if (sigismember(&passed_on, s) == 1) sigdelset(&door_mask, s);
    if (sigismember(&waited, s) == 1) sigaddset(&after, s);
  }

  std::vector<char*> argv, envp;
  for (const std::string& a : launch.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (const std::string& e : launch.environment) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  const pid_t pid = StartDoor(launch, argv.data(), envp.data(), door_mask, error);
  // The waited-for signals stay blocked, also when the door could not start.
  sigprocmask(SIG_SETMASK, &after, nullptr);
  if (pid < 0) return -1;
  if (launch.callers_line) LetGoOfCallersLine(*launch.callers_line);

  int status = 0;
  while (true) {
    siginfo_t info{};
    const int s = sigwaitinfo(&waited, &info);
    if (s < 0) {
      if (errno == EINTR) continue;
      if (waitpid(pid, &status, 0) == pid) break;
      continue;
    }
    if (s != SIGCHLD) {
      kill(pid, s);
      continue;
    }
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
  }
  // The termination signals stay blocked: once the door has ended, one more only comes before
  // tavrin's own end, which stores what the door wrote back and then exits.
  if (signal_number != nullptr) *signal_number = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  return ExitCodeOf(status);
}

void LetGoOfCallersLine(const platform::LinkAddress& line) {
  // The line's files are told once, before any of its descriptors is let go.
  const std::vector<platform::FileIdentity> identities = platform::LineIdentities(line);
  if (identities.empty()) return;
  for (const int fd : OpenDescriptors()) {
    const std::optional<platform::FileIdentity> identity = platform::IdentityOf(fd);
    bool on_line = false;
    for (const platform::FileIdentity& caller : identities) {
      on_line = on_line || (identity && platform::MaybeSameLine(*identity, caller));
    }
    if (!on_line) continue;
    if (fd > STDERR_FILENO) {
      close(fd);
      continue;
    }
    const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null < 0) continue;
    dup2(null, fd);
    close(null);
  }
}

}  // namespace tavrin
