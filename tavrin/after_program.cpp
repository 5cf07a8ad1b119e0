// The sysop's program after each call (tavrin/after_program.h).
//
// The file, in order:
//   - what the program writes, read as bounded lines (OutputLines, ReadOutput);
//   - starting it: posix_spawn's attributes and file actions (Spawn), SIGCHLD on a descriptor
//     while it runs (ChildSignal), whether it has ended without reaping it (HasEnded);
//   - RunAfterProgram: the JSON into its input pipe, the start, the wait for its end or its
//     time with its output read meanwhile, SIGTERM and SIGKILL to its process group;
//   - what it is given: the call's JSON (AfterJson) and TAVRIN_* variables (AfterVariables);
//   - RunAfterCall: all of it for one call, its lines and its end in the call log.
#include "tavrin/after_program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <variant>

#include "platform/file_io.h"
#include "tavrin/json.h"
#include "tavrin/node_process.h"

namespace tavrin {
namespace {

using Clock = std::chrono::steady_clock;
using platform::OwnedFd;

// What is read of its output once it has ended (a process it left behind may still write).
constexpr std::size_t kMostOutputAfterEnd = 64 * 1024;

// Its output, split into lines and bounded.
class OutputLines {
 public:
  void Add(std::string_view bytes) {
    for (const char ch : bytes) {
      if (ch == '\n') {
        EndLine();
      } else if (lines_.size() >= kMostAfterOutputLines || current_.size() > kMostQuotedBytes) {
        ++dropped_;  // LogQuoted shows a line cut after kMostQuotedBytes with "..."
      } else {
        current_ += ch;
        open_ = true;
      }
    }
  }
  void Finish(AfterOutcome& outcome) {
    if (open_) EndLine();
    outcome.output = std::move(lines_);
    outcome.dropped_bytes = dropped_;
  }

 private:
  void EndLine() {
    if (lines_.size() < kMostAfterOutputLines) {
      if (!current_.empty() && current_.back() == '\r') current_.pop_back();
      lines_.push_back(std::move(current_));
    } else {
      ++dropped_;
    }
    current_.clear();
    open_ = false;
  }
  std::vector<std::string> lines_;
  std::string current_;
  bool open_ = false;
  std::size_t dropped_ = 0;
};

enum class Read { Some, NoneYet, Ended };

// Read what `fd` has now into `lines`; Ended at its end or on an error.
Read ReadOutput(int fd, OutputLines& lines, std::size_t& total) {
  char buffer[4096];
  const ssize_t got = read(fd, buffer, sizeof buffer);
  if (got < 0) return errno == EINTR || errno == EAGAIN ? Read::NoneYet : Read::Ended;
  if (got == 0) return Read::Ended;
  total += static_cast<std::size_t>(got);
  lines.Add({buffer, static_cast<std::size_t>(got)});
  return Read::Some;
}

// posix_spawn's attributes and file actions, made and given back together.
class Spawn {
 public:
  Spawn() {
    failed_ = posix_spawn_file_actions_init(&actions_);
    if (failed_ == 0) {
      failed_ = posix_spawnattr_init(&attributes_);
      if (failed_ != 0) posix_spawn_file_actions_destroy(&actions_);
    }
  }
  ~Spawn() {
    if (made_) {
      posix_spawnattr_destroy(&attributes_);
      posix_spawn_file_actions_destroy(&actions_);
    }
  }
  Spawn(const Spawn&) = delete;
  Spawn& operator=(const Spawn&) = delete;

  // Standard input from `input`, output and error to `output`, nothing else; its own process
  // group, no signal blocked and every signal at its default (tavrin ignores SIGPIPE and keeps
  // the termination signals blocked, which a new program would otherwise inherit).
  int Prepare(int input, int output) {
    made_ = failed_ == 0;
    if (failed_ != 0) return failed_;
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    for (int s = 1; s < 32; ++s) {
      if (s != SIGKILL && s != SIGSTOP) sigaddset(&defaults, s);
    }
    int failed = posix_spawn_file_actions_adddup2(&actions_, input, STDIN_FILENO);
    if (failed == 0) failed = posix_spawn_file_actions_adddup2(&actions_, output, STDOUT_FILENO);
    if (failed == 0) failed = posix_spawn_file_actions_adddup2(&actions_, output, STDERR_FILENO);
    if (failed == 0) failed = posix_spawn_file_actions_addclosefrom_np(&actions_, 3);
    if (failed == 0) failed = posix_spawnattr_setpgroup(&attributes_, 0);
    if (failed == 0) failed = posix_spawnattr_setsigmask(&attributes_, &none);
    if (failed == 0) failed = posix_spawnattr_setsigdefault(&attributes_, &defaults);
    if (failed == 0) {
      failed = posix_spawnattr_setflags(
          &attributes_, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    }
    return failed;
  }
  int Start(pid_t& pid, const std::string& program, char* const argv[], char* const envp[]) {
    return posix_spawn(&pid, program.c_str(), &actions_, &attributes_, argv, envp);
  }

 private:
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attributes_;
  int failed_ = 0;
  bool made_ = false;
};

// SIGCHLD blocked and readable on a descriptor while the program runs; the mask as it was
// afterwards.
class ChildSignal {
 public:
  ChildSignal() {
    signal(SIGCHLD, SIG_DFL);  // ignored, the program's end could never be waited for
    sigemptyset(&child_);
    sigaddset(&child_, SIGCHLD);
    sigprocmask(SIG_BLOCK, &child_, &old_mask_);
    fd_.Reset(signalfd(-1, &child_, SFD_CLOEXEC | SFD_NONBLOCK));
  }
  ~ChildSignal() { sigprocmask(SIG_SETMASK, &old_mask_, nullptr); }
  ChildSignal(const ChildSignal&) = delete;
  ChildSignal& operator=(const ChildSignal&) = delete;

  int fd() const { return fd_.get(); }
  void Drain() const {
    signalfd_siginfo info;
    while (read(fd_.get(), &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
    }
  }

 private:
  sigset_t child_, old_mask_;
  OwnedFd fd_;
};

bool HasEnded(pid_t pid) {
  siginfo_t info{};
  // WNOWAIT: the program stays a zombie, so its process group's number is not given to another
  // process while tavrin may still send it a signal.
  return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == pid;
}

std::string EnvironmentName(std::string_view key) {
  std::string name = "TAVRIN_";
  for (const char ch : key) name += static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  return name;
}

std::string AfterLineText(const AfterOutcome& outcome) {
  if (!outcome.error.empty()) return "not-started";
  if (outcome.timed_out) return "timeout";
  if (outcome.signal) return "signal";
  return outcome.exit_code == 0 ? "ok" : "exit";
}

}  // namespace

AfterOutcome RunAfterProgram(const AfterLaunch& launch) {
  AfterOutcome outcome;
  const Clock::time_point started = Clock::now();
  int in[2], out[2];
  if (pipe2(in, O_CLOEXEC) != 0) {
    outcome.error = std::string("cannot make a pipe: ") + std::strerror(errno);
    return outcome;
  }
  OwnedFd in_read(in[0]), in_write(in[1]);
  if (pipe2(out, O_CLOEXEC) != 0) {
    outcome.error = std::string("cannot make a pipe: ") + std::strerror(errno);
    return outcome;
  }
  OwnedFd out_read(out[0]), out_write(out[1]);
  // The input is small: it goes into the pipe whole before the program starts, and the pipe's
  // end then tells it that there is no more.
  if (!platform::WriteAll(in_write.get(), launch.input)) {
    outcome.error = std::string("cannot write its input: ") + std::strerror(errno);
    return outcome;
  }
  in_write.Reset();

  const ChildSignal child;
  if (child.fd() < 0) {
    outcome.error = std::string("cannot wait for it: ") + std::strerror(errno);
    return outcome;
  }
  std::vector<char*> argv = {const_cast<char*>(launch.program.c_str()), nullptr};
  std::vector<char*> envp;
  for (const std::string& e : launch.environment) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  pid_t pid = -1;
  {
    Spawn spawn;
    int failed = spawn.Prepare(in_read.get(), out_write.get());
    if (failed == 0) failed = spawn.Start(pid, launch.program, argv.data(), envp.data());
    if (failed != 0) {
      outcome.error = std::string("cannot run it: ") + std::strerror(failed);
      return outcome;
    }
  }
  in_read.Reset();
  out_write.Reset();

  OutputLines lines;
  std::size_t total = 0;
  Clock::time_point deadline = started + launch.timeout;
  bool terminated = false, killed = false;
  while (!HasEnded(pid)) {
    const Clock::time_point now = Clock::now();
    if (!killed && now >= deadline) {
      if (!terminated) {
        kill(-pid, SIGTERM);
        terminated = outcome.timed_out = true;
        deadline = now + launch.grace;
      } else {
        kill(-pid, SIGKILL);
        killed = true;
      }
      continue;
    }
    pollfd fds[2] = {{child.fd(), POLLIN, 0}, {out_read.get(), POLLIN, 0}};
    const int wait_ms =
        killed ? -1
               : static_cast<int>(
                     std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count());
    if (poll(fds, out_read ? 2 : 1, wait_ms) < 0 && errno != EINTR) break;
    if ((fds[0].revents & POLLIN) != 0) child.Drain();
    if (out_read && fds[1].revents != 0 &&
        ReadOutput(out_read.get(), lines, total) == Read::Ended) {
      out_read.Reset();
    }
  }
  // What is left of its group once its time was up goes with it.
  if (outcome.timed_out) kill(-pid, SIGKILL);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) outcome.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) outcome.signal = WTERMSIG(status);
  // What it wrote just before its end; a process it left behind holding the pipe is not waited
  // for.
  if (out_read) {
    fcntl(out_read.get(), F_SETFL, O_NONBLOCK);
    const std::size_t limit = total + kMostOutputAfterEnd;
    while (total < limit && ReadOutput(out_read.get(), lines, total) == Read::Some) {
    }
  }
  lines.Finish(outcome);
  outcome.took = Clock::now() - started;
  return outcome;
}

std::string AfterJson(const CallResult& result) {
  JsonObject object;
  for (const auto& [key, value] : ResultFields(result)) {
    std::visit(
        [&, key = key](const auto& v) {
          using V = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<V, std::monostate>) {
            object.Add(key, std::optional<std::int64_t>());
          } else {
            object.Add(key, v);
          }
        },
        value);
  }
  return object.Text();
}

std::vector<std::string> AfterVariables(const CallResult& result) {
  std::vector<std::string> variables;
  for (const auto& [key, value] : ResultFields(result)) {
    const std::string name = EnvironmentName(key);
    if (const auto* items = std::get_if<std::vector<bool>>(&value)) {
      // TAVRIN_ITEMS -> TAVRIN_ITEM1..TAVRIN_ITEM14
      const std::string item = name.substr(0, name.size() - 1);
      for (std::size_t i = 0; i < items->size(); ++i) {
        variables.push_back(item + std::to_string(i + 1) + "=" + YesNo((*items)[i]));
      }
    } else if (const auto* number = std::get_if<std::int64_t>(&value)) {
      variables.push_back(name + "=" + std::to_string(*number));
    } else if (const auto* text = std::get_if<std::string>(&value)) {
      variables.push_back(name + "=" + *text);
    } else if (const auto* truth = std::get_if<bool>(&value)) {
      variables.push_back(name + "=" + YesNo(*truth));
    } else {
      variables.push_back(name + "=");
    }
  }
  return variables;
}

void RunAfterCall(const std::string& program, int seconds, const CallResult& result, CallLog& log) {
  AfterLaunch launch;
  launch.program = program;
  launch.environment = EnvironmentWith(AfterVariables(result), {});
  launch.input = AfterJson(result) + "\n";
  launch.timeout = std::chrono::seconds(seconds);
  const AfterOutcome outcome = RunAfterProgram(launch);

  const std::string time = LocalTimeStamp(std::chrono::system_clock::now());
  for (const std::string& text : outcome.output) {
    log.Write(LogLine(time, "output")
                  .Number("pid", result.pid)
                  .Number("node", result.node)
                  .Quoted("text", text),
              true);
  }
  char seconds_text[32];
  std::snprintf(seconds_text, sizeof seconds_text, "%.3f",
                std::chrono::duration<double>(outcome.took).count());
  log.Write(LogLine(time, "after")
                .Number("pid", result.pid)
                .Number("node", result.node)
                .Quoted("program", program)
                .Word("result", AfterLineText(outcome))
                .Number("exit", outcome.exit_code)
                .Number("signal", outcome.signal)
                .Word("seconds", seconds_text)
                .Number("output_dropped", static_cast<std::int64_t>(outcome.dropped_bytes))
                .Quoted("error", outcome.error),
            outcome.Failed());
}

}  // namespace tavrin
