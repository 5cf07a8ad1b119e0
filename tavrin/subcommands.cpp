#include "tavrin/subcommands.h"

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/file_io.h"
#include "platform/process/error_lines.h"
#include "tavrin/commands.h"

namespace tavrin {
namespace {

constexpr Subcommand kSubcommands[] = {
    {"run",
     "[--store STORE] [--inactivity SECONDS] [--link FORM] [--charset cp437|utf-8] DROPFILE DOOR "
     "OPTIONFILE",
     "Run DOOR (logondoor, setupdoor or a path) for the caller that DROPFILE describes\n"
     "(DOOR32.SYS, DOOR.SYS or DORINFO<n>.DEF, or a directory holding one), in a private node\n"
     "directory, with the caller's options from the store; afterwards store the options the\n"
     "door wrote back. The exit code is the door's (128+N when it died of signal N).\n"
     "\n"
     "  --store STORE         the option store: an SQLite file (default: tavrin.sqlite beside\n"
     "                        OPTIONFILE) or a PostgreSQL URI, postgresql://...\n"
     "  --inactivity SECONDS  the door's inactivity time-out (default 300; 0 for none)\n"
     "  --link FORM           the caller's link as a DOOR_COM form, instead of the drop file's\n"
     "  --charset CHARSET     DOOR_CHARSET for the door: cp437 or utf-8\n",
     &RunCommand},
    {"options", "[--store STORE] list [--json] | [--store STORE] forget NUMBER NAME | copy FROM TO",
     "List the callers in the option store, one line each (number, name, flag sets C and D,\n"
     "the answer, set up or not, the fourteen items, when stored), or forget one caller\n"
     "(NUMBER - for a caller stored without a number), or copy every caller of the store FROM\n"
     "into the store TO (a caller in both keeps the newer record).\n"
     "\n"
     "  --store STORE  the option store, an SQLite file or a PostgreSQL URI, postgresql://...\n"
     "                 (default: tavrin.sqlite in the current directory)\n"
     "  --json         one JSON array of objects\n",
     &OptionsCommand},
    {"exitinfo", "FILE [--json]",
     "Show the fields of the EXITINFO.BBS record in FILE as a sysop reads them.\n"
     "\n"
     "  --json  one JSON object\n",
     &ExitInfoCommand},
    {"watch", "[--take] [PID]",
     "Without PID: list the running doors that have no console of their own (process id,\n"
     "program, caller, node directory, link, minutes left, since when, who watches), and\n"
     "remove the sockets of doors that were killed.\n"
     "With PID: attach this terminal to that door as its sysop's console, with the status\n"
     "line and the sysop's keys; Ctrl-] detaches and leaves the door running. One watcher at\n"
     "a time: someone else watching is named.\n"
     "\n"
     "  --take  take the door over from whoever watches it\n",
     &WatchCommand},
};

constexpr std::string_view kVersion = "tavrin " DOORS_VERSION "\n";

std::string ToolHelp() {
  std::string text = "usage: tavrin SUBCOMMAND [ARGS...]\n\n";
  for (const Subcommand& s : kSubcommands) {
    text += "  tavrin " + std::string(s.name) + " " + std::string(s.usage) + "\n";
  }
  text += "\n'tavrin SUBCOMMAND --help' tells more; man tavrin tells all.\n";
  return text;
}

bool Has(const Args& args, std::string_view option) {
  for (const std::string_view a : args) {
    if (a == "--") return false;
    if (a == option) return true;
  }
  return false;
}

}  // namespace

std::span<const Subcommand> Subcommands() {
  return kSubcommands;
}

int Main(int argc, char** argv) {
  // Until `tavrin run` knows the caller's link: a socket on standard input is a caller's.
  struct stat input {};
  std::vector<platform::LinkAddress> callers;
  if (fstat(STDIN_FILENO, &input) == 0 && S_ISSOCK(input.st_mode)) {
    callers.push_back(platform::LinkAddress::OnDescriptor(STDIN_FILENO));
  }
  platform::RouteErrorLines(callers, platform::LineLevel::Notice);
  Args args(argv + (argc > 0 ? 1 : 0), argv + argc);
  if (args.empty()) return Fail("no subcommand (try 'tavrin --help')");
  const std::string_view name = args.front();
  args.erase(args.begin());
  if (name == "--help" || name == "-h") {
    platform::WriteStandardOutput(ToolHelp());
    return kExitOk;
  }
  if (name == "--version") {
    platform::WriteStandardOutput(kVersion);
    return kExitOk;
  }
  for (const Subcommand& s : kSubcommands) {
    if (s.name != name) continue;
    if (Has(args, "--help")) {
      platform::WriteStandardOutput("usage: tavrin " + std::string(s.name) + " " +
                                    std::string(s.usage) + "\n\n" + std::string(s.help));
      return kExitOk;
    }
    if (Has(args, "--version")) {
      platform::WriteStandardOutput(kVersion);
      return kExitOk;
    }
    return s.run(args);
  }
  return Fail("unknown subcommand \"" + std::string(name) + "\" (try 'tavrin --help')");
}

}  // namespace tavrin
