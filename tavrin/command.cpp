#include "tavrin/command.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <string>

#include "platform/file_io.h"
#include "platform/link/link_address.h"
#include "platform/process/error_lines.h"
#include "tavrin/node_process.h"

namespace tavrin {
namespace {

constexpr const CommandEntry* kCommands[] = {&kRunCommand, &kCheckCommand, &kOptionsCommand,
                                             &kExitInfoCommand, &kWatchCommand};

constexpr std::string_view kVersion = "tavrin " DOORS_VERSION "\n";

std::string ToolHelp() {
  std::string text = "usage: tavrin SUBCOMMAND [ARGS...]\n\n";
  for (const CommandEntry* command : kCommands) {
    text += "  tavrin " + std::string(command->name) + " " + std::string(command->usage) + "\n";
  }
  text += "\n'tavrin SUBCOMMAND --help' tells more; man tavrin tells all.\n";
  return text;
}

// "--name VALUE", as the option stands in --help.
std::string OptionForm(const CommandOption& option) {
  std::string form(option.name);
  if (!option.value.empty()) form += " " + std::string(option.value);
  return form;
}

// Whether `option` stands among `args` before any "--".
bool Asked(std::span<const std::string_view> args, std::string_view option) {
  for (const std::string_view arg : args) {
    if (arg == "--") return false;
    if (arg == option) return true;
  }
  return false;
}

// Until `tavrin run` knows the caller's link: a socket on standard input is a caller's.
void RouteLinesUntilTheCallerIsKnown() {
  struct stat input {};
  std::vector<platform::LinkAddress> callers;
  if (fstat(STDIN_FILENO, &input) == 0 && S_ISSOCK(input.st_mode)) {
    callers.push_back(platform::LinkAddress::OnDescriptor(STDIN_FILENO));
  }
  platform::RouteErrorLines(callers, platform::LineLevel::Notice);
}

}  // namespace

std::string_view CommandArgs::Value(std::string_view option) const {
  // The last one given counts.
  for (auto given = given_.rbegin(); given != given_.rend(); ++given) {
    if (given->option->name == option) return given->value;
  }
  for (const CommandOption& known : options_) {
    if (known.name == option) return known.default_value;
  }
  return {};
}

bool CommandArgs::Has(std::string_view option) const {
  return std::any_of(given_.begin(), given_.end(),
                     [option](const Given& given) { return given.option->name == option; });
}

bool ParseCommandArgs(std::span<const std::string_view> args,
                      std::span<const CommandOption> options, CommandArgs& parsed,
                      std::string& error) {
  parsed = CommandArgs();
  parsed.options_ = options;
  bool options_ended = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    if (options_ended || !arg.starts_with("--")) {
      parsed.positional_.push_back(arg);
      continue;
    }
    if (arg == "--") {
      options_ended = true;
      continue;
    }
    const std::size_t equals = arg.find('=');
    const std::string_view name = arg.substr(0, equals);
    const auto known = std::find_if(options.begin(), options.end(),
                                    [name](const CommandOption& o) { return o.name == name; });
    if (known == options.end()) {
      error = "unknown option " + std::string(name);
      return false;
    }
    std::string_view value;
    if (known->value.empty()) {
      if (equals != std::string_view::npos) {
        error = std::string(name) + " takes no value";
        return false;
      }
    } else if (equals != std::string_view::npos) {
      value = arg.substr(equals + 1);
    } else if (i + 1 < args.size()) {
      value = args[++i];
    } else {
      error = std::string(name) + " needs a value";
      return false;
    }
    parsed.given_.push_back({&*known, value});
  }
  return true;
}

std::span<const CommandEntry* const> Commands() {
  return kCommands;
}

std::string CommandHelp(const CommandEntry& command) {
  std::string text = "usage: tavrin " + std::string(command.name) + " " +
                     std::string(command.usage) + "\n\n" + std::string(command.help);
  if (command.options.empty()) return text;
  std::size_t width = 0;
  for (const CommandOption& option : command.options) {
    width = std::max(width, OptionForm(option).size());
  }
  text += "\n";
  for (const CommandOption& option : command.options) {
    const std::string form = OptionForm(option);
    // A help of several lines goes on under its first.
    std::string help(option.help);
    for (std::size_t at = help.find('\n'); at != std::string::npos; at = help.find('\n', at + 1)) {
      help.insert(at + 1, std::string(width + 4, ' '));
    }
    text += "  " + form + std::string(width + 2 - form.size(), ' ') + help;
    if (!option.default_value.empty()) {
      text += " (default: " + std::string(option.default_value) + ")";
    }
    text += "\n";
  }
  return text;
}

namespace {

// The command line's command, to its exit code.
int RunCommandLine(int argc, char** argv) {
  const std::vector<std::string_view> words(argv + (argc > 0 ? 1 : 0), argv + argc);
  if (words.empty()) return Fail("no subcommand (try 'tavrin --help')");
  const std::string_view name = words.front();
  const std::span<const std::string_view> args = std::span(words).subspan(1);
  if (name == "--help" || name == "-h") {
    platform::WriteStandardOutput(ToolHelp());
    return kExitOk;
  }
  if (name == "--version") {
    platform::WriteStandardOutput(kVersion);
    return kExitOk;
  }
  const auto command = std::find_if(std::begin(kCommands), std::end(kCommands),
                                    [name](const CommandEntry* c) { return c->name == name; });
  if (command == std::end(kCommands)) {
    return Fail("unknown subcommand \"" + std::string(name) + "\" (try 'tavrin --help')");
  }
  if (Asked(args, "--help")) {
    platform::WriteStandardOutput(CommandHelp(**command));
    return kExitOk;
  }
  if (Asked(args, "--version")) {
    platform::WriteStandardOutput(kVersion);
    return kExitOk;
  }
  CommandArgs parsed;
  std::string error;
  if (!ParseCommandArgs(args, (*command)->options, parsed, error)) {
    const int code = UsageError(**command, error);
    return (*command)->usage_exit_of != nullptr ? (*command)->usage_exit_of(args) : code;
  }
  return (*command)->exec(parsed);
}

}  // namespace

int Main(int argc, char** argv) {
  TakeSignalsAtStart();
  RouteLinesUntilTheCallerIsKnown();
  // Every command's output is checked here, once: a command that could not write it all
  // ends with 1.
  return platform::ExitCodeAfterOutput(RunCommandLine(argc, argv));
}

std::optional<unsigned long> WholeNumber(std::string_view text, unsigned long least,
                                         unsigned long most) {
  unsigned long value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || value < least ||
      value > most) {
    return std::nullopt;
  }
  return value;
}

int Fail(std::string_view message) {
  platform::WriteErrorLine(message);
  return kExitFailure;
}

int UsageError(const CommandEntry& command, std::string_view message) {
  Fail(std::string(message) + " (try 'tavrin " + std::string(command.name) + " --help')");
  return command.usage_exit;
}

}  // namespace tavrin
