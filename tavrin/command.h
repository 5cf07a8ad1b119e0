// tavrin's commands, one table of them in the way of tmux's cmd_entry: each command's file
// (command_<name>.cpp) holds its name, usage, help, options and their defaults beside the
// function that runs it, and this file's Main finds the command, answers --help and --version,
// parses the options the entry names and runs it. A new command is one file and one row in
// Commands().
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin {

inline constexpr int kExitOk = 0;
// Every error of tavrin's own (a bad argument or drop file, a store that cannot be used); a
// hosted door's own exit codes pass through `tavrin run` unchanged.
inline constexpr int kExitFailure = 1;

// One option of a command: "--name VALUE" (also "--name=VALUE") when it takes a value, else a
// switch "--name".
struct CommandOption {
  std::string_view name;   // "--store"
  std::string_view value;  // the value's name in --help ("FILE"); empty for a switch
  std::string_view help;   // the rest of its line in --help (a "\n" goes on under it)
  // The value a command reads when the option is not given; --help shows it. Empty: none (the
  // command's help says what it does without one).
  std::string_view default_value = {};
};

// What a command was given: its options, and the other arguments in order.
class CommandArgs {
 public:
  // The value of `option` as given, or its default.
  std::string_view Value(std::string_view option) const;
  // Whether `option` was given (a switch is on).
  bool Has(std::string_view option) const;
  const std::vector<std::string_view>& positional() const { return positional_; }

 private:
  friend bool ParseCommandArgs(std::span<const std::string_view> args,
                               std::span<const CommandOption> options, CommandArgs& parsed,
                               std::string& error);
  struct Given {
    const CommandOption* option;
    std::string_view value;
  };
  std::span<const CommandOption> options_;
  std::vector<Given> given_;
  std::vector<std::string_view> positional_;
};

// Split `args` into the options of `options` and the positional arguments (options may stand
// anywhere; "--" ends them). False with `error` on an unknown option or a missing value.
bool ParseCommandArgs(std::span<const std::string_view> args,
                      std::span<const CommandOption> options, CommandArgs& parsed,
                      std::string& error);

// An argument's whole number from `least` to `most`, as written (digits only: no sign, no
// spaces); none when it is not one.
std::optional<unsigned long> WholeNumber(std::string_view text, unsigned long least,
                                         unsigned long most);

// A command.
struct CommandEntry {
  std::string_view name;
  std::string_view usage;  // what follows "tavrin NAME" on the usage line
  std::string_view help;   // what --help says before the options
  std::span<const CommandOption> options;
  int (*exec)(const CommandArgs& args);
  // The exit code of a bad argument: tavrin check's 1 tells of faults found, so its is 2.
  int usage_exit = kExitFailure;
  // When set, the exit code of a bad argument found before `exec` (an unknown option, a value
  // missing) by the command's arguments, in place of usage_exit: tavrin options get's is 2,
  // the other subcommands' 1.
  int (*usage_exit_of)(std::span<const std::string_view> args) = nullptr;
};

extern const CommandEntry kRunCommand;       // command_run.cpp
extern const CommandEntry kOptionsCommand;   // command_options.cpp
extern const CommandEntry kExitInfoCommand;  // command_exitinfo.cpp
extern const CommandEntry kWatchCommand;     // command_watch.cpp
extern const CommandEntry kCheckCommand;     // command_check.cpp

// Every command, in the order --help lists them.
std::span<const CommandEntry* const> Commands();

// The whole --help of `command`: its usage line, its help, a line for each option.
std::string CommandHelp(const CommandEntry& command);

// tavrin's entry: `tavrin COMMAND ARGS...`, `--help` and `--version` for the tool and for every
// command.
int Main(int argc, char** argv);

// Write "tavrin: MESSAGE" for the sysop (platform/process/error_lines.h), kExitFailure.
int Fail(std::string_view message);
// "tavrin: MESSAGE (try 'tavrin COMMAND --help')", the command's usage_exit.
int UsageError(const CommandEntry& command, std::string_view message);

}  // namespace tavrin
