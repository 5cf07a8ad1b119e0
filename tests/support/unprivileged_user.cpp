// Running one test again as an unprivileged user made for the tests.
#include "tests/support/unprivileged_user.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace unprivileged {
namespace {

// Set in the environment of the run as the test user, so that a run that is somehow still root
// fails instead of starting itself again.
constexpr const char kMarker[] = "DOORS_RUNNING_AS_TEST_USER";

struct Outcome {
  int status = -1;  // as waitpid gives it; -1 when the program could not be started
  std::string output;
};

// Run `argv` (found on PATH) with `extra_env` added, its output and errors collected.
Outcome RunProgram(const std::vector<std::string>& argv,
                   const std::vector<std::string>& extra_env = {}) {
  Outcome outcome;
  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) return outcome;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDERR_FILENO);
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  std::vector<char*> env;
  for (char** e = environ; *e != nullptr; ++e) env.push_back(*e);
  for (const std::string& e : extra_env) env.push_back(const_cast<char*>(e.c_str()));
  env.push_back(nullptr);
  pid_t pid = -1;
  const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  close(pipe_fds[1]);
  if (spawned != 0) {
    close(pipe_fds[0]);
    outcome.output = argv[0] + ": " + std::strerror(spawned);
    return outcome;
  }
  char buffer[4096];
  for (ssize_t n; (n = read(pipe_fds[0], buffer, sizeof buffer)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    outcome.output.append(buffer, static_cast<std::size_t>(n));
  }
  close(pipe_fds[0]);
  while (waitpid(pid, &outcome.status, 0) < 0 && errno == EINTR) {
  }
  return outcome;
}

bool Succeeded(const Outcome& outcome) {
  return outcome.status >= 0 && WIFEXITED(outcome.status) && WEXITSTATUS(outcome.status) == 0;
}

std::string SelfPath() {
  std::string path(4096, '\0');
  const ssize_t n = readlink("/proc/self/exe", path.data(), path.size());
  path.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  return path;
}

}  // namespace

const char* TestUserName() {
  const char* name = std::getenv("DOORS_TEST_USER");
  return name != nullptr && *name != '\0' ? name : "tavrin-test";
}

// Test programs run in parallel may race to make the user: a useradd that finds the password
// file locked or the user made meanwhile is tried again until the user is there.
bool FindOrMakeTestUser(uid_t& uid, gid_t& gid, std::string& error) {
  const char* name = TestUserName();
  for (int attempt = 0; attempt < 100; ++attempt) {
    if (const passwd* entry = getpwnam(name)) {
      uid = entry->pw_uid;
      gid = entry->pw_gid;
      return true;
    }
    const Outcome made = RunProgram({"useradd", "--system", "--user-group", "--no-create-home",
                                     "--home-dir", "/nonexistent", "--shell", "/usr/sbin/nologin",
                                     "--comment", "Tavrin doors tests", name});
    if (Succeeded(made)) continue;
    error = made.output;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

bool RanAsTestUser() {
  if (geteuid() != 0) return false;
  if (std::getenv(kMarker) != nullptr) {
    ADD_FAILURE() << "still root after switching to the test user " << TestUserName();
    return true;
  }
  uid_t uid = 0;
  gid_t gid = 0;
  std::string error;
  if (!FindOrMakeTestUser(uid, gid, error)) {
    ADD_FAILURE() << "cannot make the test user " << TestUserName() << ": " << error;
    return true;
  }
  const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
  const std::string name = std::string(test->test_suite_name()) + "." + test->name();
  const Outcome run =
      RunProgram({"setpriv", "--reuid=" + std::to_string(uid), "--regid=" + std::to_string(gid),
                  "--clear-groups", "--", SelfPath(), "--gtest_filter=" + name, "--gtest_color=no"},
                 {std::string(kMarker) + "=1"});
  // The run's own report, so that its failures read as this test's.
  std::printf("--- %s as the user %s (uid %u):\n%s--- end of the run as %s\n", name.c_str(),
              TestUserName(), static_cast<unsigned>(uid), run.output.c_str(), TestUserName());
  std::fflush(stdout);
  EXPECT_TRUE(Succeeded(run)) << name << " failed as the user " << TestUserName()
                              << " (it needs search permission on the directories of the test "
                                 "and door programs and of the source tree)";
  EXPECT_NE(run.output.find("[  PASSED  ] 1 test."), std::string::npos)
      << name << " did not run as the user " << TestUserName();
  EXPECT_EQ(run.output.find("[  SKIPPED ]"), std::string::npos)
      << name << " was skipped as the user " << TestUserName();
  return true;
}

}  // namespace unprivileged
