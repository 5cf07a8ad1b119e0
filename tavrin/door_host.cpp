#include "tavrin/door_host.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string_view>

extern char** environ;

namespace tavrin {
namespace {

constexpr int kForwardedSignals[] = {SIGTERM, SIGINT, SIGHUP};
// A wait status that is neither an exit nor a signal (never seen for a waited-for child).
constexpr int kExitUnknown = 1;

bool IsExecutableFile(const std::string& path) {
  std::error_code ec;
  return access(path.c_str(), X_OK) == 0 && std::filesystem::is_regular_file(path, ec);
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

}  // namespace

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

std::string FindDoorProgram(const std::string& door, std::string& error) {
  if (door.find('/') != std::string::npos) {
    // Absolute, since the door starts in another directory.
    std::error_code ec;
    if (IsExecutableFile(door)) return std::filesystem::absolute(door, ec).lexically_normal();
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
    if (IsExecutableFile(candidate)) return candidate;
    if (colon == std::string_view::npos) break;
    dirs.remove_prefix(colon + 1);
  }
  error = door + ": no such door beside tavrin" +
          (ec ? std::string() : " (" + self.parent_path().string() + ")") + " or on PATH";
  return "";
}

int RunDoorProcess(const DoorLaunch& launch, std::string& error) {
  // The signals are taken by sigwaitinfo below, never by a handler; SIGCHLD is set to its
  // default in case the BBS left it ignored (children would then never be waitable).
  signal(SIGCHLD, SIG_DFL);
  sigset_t waited, old_mask;
  sigemptyset(&waited);
  sigaddset(&waited, SIGCHLD);
  for (const int s : kForwardedSignals) sigaddset(&waited, s);
  sigprocmask(SIG_BLOCK, &waited, &old_mask);

  // Everything exec needs, made before fork; a close-on-exec pipe reports a failed exec.
  std::vector<char*> argv, envp;
  for (const std::string& a : launch.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (const std::string& e : launch.environment) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) {
    error = std::string("cannot start the door: ") + std::strerror(errno);
    sigprocmask(SIG_SETMASK, &old_mask, nullptr);
    return -1;
  }

  const pid_t pid = fork();
  if (pid == 0) {
    // Only async-signal-safe calls between fork and exec.
    sigprocmask(SIG_SETMASK, &old_mask, nullptr);
    int err = 0;
    if (chdir(launch.directory.c_str()) != 0) {
      err = errno;
    } else {
      execve(launch.program.c_str(), argv.data(), envp.data());
      err = errno;
    }
    [[maybe_unused]] const ssize_t n = write(report[1], &err, sizeof err);
    _exit(127);
  }
  close(report[1]);
  if (pid < 0) {
    error = std::string("cannot start the door: ") + std::strerror(errno);
    close(report[0]);
    sigprocmask(SIG_SETMASK, &old_mask, nullptr);
    return -1;
  }
  int exec_error = 0;
  ssize_t got;
  do {
    got = read(report[0], &exec_error, sizeof exec_error);
  } while (got < 0 && errno == EINTR);
  close(report[0]);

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
  if (got == static_cast<ssize_t>(sizeof exec_error)) {
    error = launch.program + ": cannot run it: " + std::strerror(exec_error);
    return -1;
  }
  return ExitCodeOf(status);
}

}  // namespace tavrin
