#include "tavrin/command_line.h"

#include "platform/process/error_lines.h"

namespace tavrin {

bool ParseOptions(const Args& args, std::span<const CommandOption> options,
                  std::vector<std::string_view>& positional, std::string& error) {
  positional.clear();
  bool options_ended = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    if (options_ended || !arg.starts_with("--") || arg == "-") {
      positional.push_back(arg);
      continue;
    }
    if (arg == "--") {
      options_ended = true;
      continue;
    }
    const std::size_t equals = arg.find('=');
    const std::string_view name = arg.substr(0, equals);
    const CommandOption* known = nullptr;
    for (const CommandOption& candidate : options) {
      if (candidate.name == name) known = &candidate;
    }
    if (known == nullptr) {
      error = "unknown option " + std::string(name);
      return false;
    }
    if (known->value == nullptr) {
      if (equals != std::string_view::npos) {
        error = std::string(name) + " takes no value";
        return false;
      }
      *known->flag = true;
      continue;
    }
    if (equals != std::string_view::npos) {
      *known->value = arg.substr(equals + 1);
    } else if (i + 1 < args.size()) {
      *known->value = args[++i];
    } else {
      error = std::string(name) + " needs a value";
      return false;
    }
  }
  return true;
}

int Fail(std::string_view message) {
  platform::WriteErrorLine(message);
  return kExitFailure;
}

int UsageError(std::string_view subcommand, std::string_view message) {
  return Fail(std::string(message) + " (try 'tavrin " + std::string(subcommand) + " --help')");
}

}  // namespace tavrin
