// What every subcommand shares: its arguments, the options it takes, errors as "tavrin: ..."
// and the exit codes.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin {

// The arguments after the subcommand's name.
using Args = std::vector<std::string_view>;

inline constexpr int kExitOk = 0;
// Every error of tavrin's own (a bad argument or drop file, a store that cannot be used); a
// hosted door's own exit codes pass through `tavrin run` unchanged.
inline constexpr int kExitFailure = 1;

// One option of a subcommand: "--name VALUE" (also "--name=VALUE") when `value` is set, else a
// switch "--name" that sets `flag`.
struct CommandOption {
  std::string_view name;
  std::string* value = nullptr;
  bool* flag = nullptr;
};

// Split `args` into the options of `options` and the positional arguments (options may stand
// anywhere; "--" ends them). False with `error` on an unknown option or a missing value.
bool ParseOptions(const Args& args, std::span<const CommandOption> options,
                  std::vector<std::string_view>& positional, std::string& error);

// Write "tavrin: MESSAGE" for the sysop (platform/process/error_lines.h), kExitFailure.
int Fail(std::string_view message);

// "tavrin: MESSAGE (try 'tavrin SUBCOMMAND --help')", kExitFailure.
int UsageError(std::string_view subcommand, std::string_view message);

}  // namespace tavrin
