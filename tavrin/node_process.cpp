#include "tavrin/node_process.h"

#include <signal.h>
#include <spawn.h>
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

int RunDoorProcess(const DoorLaunch& launch, std::string& error, int* signal_number) {
  // The signals are taken by sigwaitinfo below, never by a handler; SIGCHLD is set to its
  // default in case the BBS left it ignored (children would then never be waitable).
  signal(SIGCHLD, SIG_DFL);
  sigset_t waited, old_mask;
  sigemptyset(&waited);
  sigaddset(&waited, SIGCHLD);
  for (const int s : kForwardedSignals) sigaddset(&waited, s);
  sigprocmask(SIG_BLOCK, &waited, &old_mask);

  std::vector<char*> argv, envp;
  for (const std::string& a : launch.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (const std::string& e : launch.environment) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  // posix_spawn rather than fork: the child shares tavrin's memory until it has run the door
  // (no copy of tavrin's page tables to make and tear down again on the way to the caller's
  // first byte), and a failed chdir or exec comes back as its result. The door gets the
  // signal mask tavrin had before blocking the signals above.
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  int failed = posix_spawn_file_actions_init(&actions);
  if (failed == 0) {
    failed = posix_spawnattr_init(&attributes);
    if (failed != 0) posix_spawn_file_actions_destroy(&actions);
  }
  if (failed != 0) {
    error = std::string("cannot start the door: ") + std::strerror(failed);
    sigprocmask(SIG_SETMASK, &old_mask, nullptr);
    return -1;
  }
  pid_t pid = -1;
  failed = posix_spawn_file_actions_addchdir_np(&actions, launch.directory.c_str());
  if (failed == 0) failed = posix_spawnattr_setsigmask(&attributes, &old_mask);
  if (failed == 0) failed = posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
  if (failed == 0) {
    failed =
        posix_spawn(&pid, launch.program.c_str(), &actions, &attributes, argv.data(), envp.data());
  }
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (failed != 0) {
    // The termination signals stay blocked, as after a door's end.
    error = launch.program + ": cannot run it: " + std::strerror(failed);
    return -1;
  }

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

}  // namespace tavrin
