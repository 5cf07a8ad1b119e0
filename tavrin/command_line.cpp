#include "tavrin/command_line.h"

#include "tavrin/sysop_report.h"

namespace tavrin {

bool ParseOptions(const Args& args, std::span<const OptionSpec> specs,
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
    const OptionSpec* spec = nullptr;
    for (const OptionSpec& s : specs) {
      if (s.name == name) spec = &s;
    }
    if (spec == nullptr) {
      error = "unknown option " + std::string(name);
      return false;
    }
    if (spec->value == nullptr) {
      if (equals != std::string_view::npos) {
        error = std::string(name) + " takes no value";
        return false;
      }
      *spec->flag = true;
      continue;
    }
    if (equals != std::string_view::npos) {
      *spec->value = arg.substr(equals + 1);
    } else if (i + 1 < args.size()) {
      *spec->value = args[++i];
    } else {
      error = std::string(name) + " needs a value";
      return false;
    }
  }
  return true;
}

int Fail(std::string_view message) {
  ReportToSysop(message);
  return kExitFailure;
}

int UsageError(std::string_view subcommand, std::string_view message) {
  return Fail(std::string(message) + " (try 'tavrin " + std::string(subcommand) + " --help')");
}

}  // namespace tavrin
