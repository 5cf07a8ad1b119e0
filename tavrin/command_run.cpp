// tavrin run: host a door for a caller described by a drop file, with the caller's options
// from the store, and keep what the door wrote back. In four stages: parse the request, find
// the caller and their link, prepare the node directory, run the door and store the result.
#include <fcntl.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "platform/cp437.h"
#include "platform/link/link_address.h"
#include "platform/process/error_lines.h"
#include "platform/process/host_report.h"
#include "runtime/caller_charset.h"
#include "tavrin/after_program.h"
#include "tavrin/call_log.h"
#include "tavrin/call_result.h"
#include "tavrin/command.h"
#include "tavrin/drop_file.h"
#include "tavrin/node_dir.h"
#include "tavrin/node_option_file.h"
#include "tavrin/node_process.h"
#include "tavrin/node_records.h"
#include "tavrin/node_recovery.h"
#include "tavrin/node_report.h"
#include "tavrin/store.h"
#include "tavrin/store_journal.h"
#include "tavrin/store_place.h"

namespace tavrin {
namespace {

using door::ExitInfoRecord;
namespace user = door::UserRecord;

constexpr CommandOption kOptions[] = {
    {"--store", "STORE",
     "the option store: an SQLite file or a PostgreSQL URI, postgresql://...\n"
     "(default: TAVRIN_STORE, else tavrin.sqlite beside OPTIONFILE)"},
    {"--inactivity", "SECONDS", "the door's inactivity time-out, 0 for none", "300"},
    {"--link", "FORM", "the caller's link as a DOOR_COM form, instead of the drop file's"},
    {"--charset", "CHARSET",
     "DOOR_CHARSET for the door: auto (the caller's terminal is asked),\n"
     "cp437 or utf-8 (default: DOOR_CHARSET as tavrin has it, else auto)"},
    {"--node", "N", "the BBS's node number of the call, instead of the drop file's"},
    {"--log", "FILE", "append a line at each call's start and end to FILE (else TAVRIN_LOG)"},
    {"--after", "PROGRAM",
     "run PROGRAM after each call, the result in its environment and as JSON on\n"
     "its standard input (else TAVRIN_AFTER)"},
    {"--after-timeout", "SECONDS",
     "PROGRAM's time before it is ended (else TAVRIN_AFTER_TIMEOUT, else 10)"},
    {"--console", "DEVICE",
     "DOOR_CONSOLE for the door: a terminal device, or none (default: none\n"
     "for a remote call unless DOOR_CONSOLE is set, the terminal for a local one)"},
};

// What the sysop asked for.
struct Request {
  std::string drop_path;
  std::string door;
  std::string option_file;  // absolute: the door runs in another directory
  std::string store;        // --store: an SQLite file or a PostgreSQL URI; empty: by the
                            // rule of store_place.h
  std::int16_t inactivity_seconds = 0;
  std::string link_text;                      // --link as given, for its error messages
  std::optional<platform::LinkAddress> link;  // --link
  std::string charset;                        // --charset as given (empty: none)
  std::optional<std::uint16_t> node;          // --node
  std::string after_program;                  // absolute; empty: none
  int after_seconds = kDefaultAfterSeconds;
  std::optional<std::string> console;  // --console
};

// The caller, as the drop file (and --link) describe them.
struct Call {
  std::string drop_file;
  DropCaller caller;
  std::optional<platform::LinkAddress> link;  // none: a local call
  std::optional<std::uint16_t> node;          // none: neither --node nor the drop file says
};

// What the door runs with.
struct Node {
  std::string program;
  std::string place;  // the store's, as FindStorePlace names it
  std::unique_ptr<OptionStore> store;
  CallerKey key;
  StoredFlags stored;   // the caller's flags as the store gave them
  ExitInfoRecord info;  // EXITINFO.BBS as written for the door
  std::unique_ptr<NodeDir> dir;
};

// The run's log, from the start of Run.
CallLog* g_log = nullptr;

// A line for the sysop that is also the log's.
void Say(std::string_view message) {
  WriteSysopLine(message);
  if (g_log != nullptr) g_log->Error(message);
}

// A stage that cannot go on tells the sysop why and stops the run.
bool Stop(std::string_view message) {
  Fail(message);
  if (g_log != nullptr) g_log->Error(message);
  return false;
}
bool StopUsage(std::string_view message) {
  UsageError(kRunCommand, message);
  if (g_log != nullptr) g_log->Error(message);
  return false;
}

// The value of `option`, else of the environment's `variable` (an option given empty is none).
std::string Setting(const CommandArgs& args, std::string_view option, const char* variable) {
  if (args.Has(option)) return std::string(args.Value(option));
  const char* value = std::getenv(variable);
  return value != nullptr ? value : "";
}

bool ParseInactivity(std::string_view text, std::int16_t& seconds) {
  std::size_t used = 0;
  long value = -1;
  try {
    value = std::stol(std::string(text), &used);
  } catch (...) {
    return false;
  }
  if (used != text.size() || value < 0 || value > 32767) return false;
  seconds = static_cast<std::int16_t>(value);
  return true;
}

std::string AbsolutePath(const std::string& path) {
  std::error_code ec;
  const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
  return ec ? path : absolute.lexically_normal().string();
}

// Stage 1: the arguments, checked before anything is opened.
bool ParseRequest(const CommandArgs& args, Request& request) {
  const std::vector<std::string_view>& positional = args.positional();
  if (positional.size() != 3) return StopUsage("needs DROPFILE DOOR OPTIONFILE");
  request.drop_path = positional[0];
  request.door = positional[1];
  request.option_file = AbsolutePath(std::string(positional[2]));
  request.store = args.Value("--store");
  const std::string_view inactivity = args.Value("--inactivity");
  if (!ParseInactivity(inactivity, request.inactivity_seconds)) {
    return StopUsage("--inactivity \"" + std::string(inactivity) +
                     "\" is not a number of seconds from 0 to 32767");
  }
  request.charset = args.Value("--charset");
  if (args.Has("--charset") && !door::ParseCharset(request.charset)) {
    return StopUsage("--charset \"" + request.charset + "\" is not auto, cp437 or utf-8");
  }
  if (args.Has("--node")) {
    const std::string_view node = args.Value("--node");
    const std::optional<unsigned long> value = WholeNumber(node, 0, 65535);
    if (!value) {
      return StopUsage("--node \"" + std::string(node) + "\" is not a node number from 0 to 65535");
    }
    request.node = static_cast<std::uint16_t>(*value);
  }
  const std::string after = Setting(args, "--after", "TAVRIN_AFTER");
  if (!after.empty()) request.after_program = AbsolutePath(after);
  const std::string timeout = Setting(args, "--after-timeout", "TAVRIN_AFTER_TIMEOUT");
  if (!timeout.empty()) {
    const std::optional<unsigned long> seconds = WholeNumber(timeout, 1, kMostAfterSeconds);
    if (!seconds) {
      // Named as the sysop gave it: the option, or the variable in the BBS's environment.
      const std::string given =
          args.Has("--after-timeout") ? "--after-timeout" : "TAVRIN_AFTER_TIMEOUT";
      return StopUsage(given + " \"" + timeout + "\" is not a number of seconds from 1 to " +
                       std::to_string(kMostAfterSeconds));
    }
    request.after_seconds = static_cast<int>(*seconds);
  }
  if (args.Has("--console")) request.console = std::string(args.Value("--console"));
  request.link_text = args.Value("--link");
  if (args.Has("--link")) {
    request.link = platform::ParseLinkAddress(request.link_text);
    if (!request.link) {
      return StopUsage("--link \"" + request.link_text + "\" is not a link form");
    }
  }
  return true;
}

// Stage 2: the caller and their link. The handle is checked before tavrin opens anything of
// its own, and from here on tavrin's lines keep off the caller's line.
bool FindCaller(const Request& request, Call& call) {
  DropKind kind;
  std::string error;
  if (!FindDropFile(request.drop_path, call.drop_file, kind, error) ||
      !ReadDropFile(call.drop_file, kind, call.caller, error)) {
    return Stop(error);
  }
  call.link = request.link ? request.link : call.caller.link;
  call.node = request.node ? request.node : call.caller.node;
  if (call.link && call.link->form == platform::LinkAddress::Form::Descriptor &&
      fcntl(call.link->fd, F_GETFD) < 0) {
    const std::string fd = std::to_string(call.link->fd);
    return Stop(request.link
                    ? "--link \"" + request.link_text + "\": descriptor " + fd + " is not open"
                    : call.drop_file + " line 2: the handle " + fd + " is not an open descriptor");
  }
  platform::RouteErrorLines(
      call.link ? std::span(&*call.link, 1) : std::span<const platform::LinkAddress>(),
      platform::LineLevel::Notice);
  return true;
}

// Stage 3: the door, the caller's options and the node directory they run in. A store that
// cannot be used stops here, before the door runs.
bool PrepareNode(const Request& request, const Call& call, Node& node) {
  std::string error;
  node.program = FindDoorProgram(request.door, error);
  if (node.program.empty()) return Stop(error);
  if (!FindStorePlace(request.store, request.option_file, node.place, error)) return Stop(error);
  RecoverOrphanedNodes(Say);
  node.store = OpenOptionStore(node.place, StoreOpening::Create, error);
  if (node.store == nullptr) return Stop(error);
  node.key = StoreKey(call.caller.record_number, call.caller.name);
  StoreKeptResults(node.place, *node.store, node.key, Say);  // before the caller is read
  ExitInfoRecord info = MakeExitInfo(call.caller, call.link.has_value());
  bool found = false;
  if (!node.store->Get(node.key, node.stored, found, error)) return Stop(error);
  info.Set(user::FlagsC, node.stored.flags_c);
  info.Set(user::FlagsD, node.stored.flags_d);
  node.info = info;
  node.store->Idle();  // nothing held on a server while the door runs
  node.dir = NodeDir::Create(error);
  if (node.dir == nullptr) return Stop(error);
  if (!node.dir->WriteFiles(MakeConfigRa(request.inactivity_seconds), info, error) ||
      !node.dir->WriteRunRecord({node.place, node.key, {node.stored, node.stored, 0}}, error)) {
    return Stop(error);
  }
  return true;
}

// DOOR_CHARSET for the door: --charset, else the sysop's own DOOR_CHARSET, else the caller's
// terminal asked.
std::string DoorCharset(const Request& request) {
  if (!request.charset.empty()) return request.charset;
  const char* inherited = std::getenv("DOOR_CHARSET");
  return inherited != nullptr ? inherited : "auto";
}

// Stage 4: the door in its node directory, then what it wrote back into the store, the call's
// end in the log and the sysop's program after it. The exit code is the door's.
int RunAndStore(const Request& request, const Call& call, const Node& node, CallLog& log) {
  std::vector<std::string> set = {"RA=" + node.dir->path()};
  std::vector<std::string> unset;
  if (call.link) {
    set.push_back("DOOR_COM1=" + platform::LinkAddressText(*call.link));
  } else {
    unset.push_back("DOOR_COM1");
  }
  set.push_back("DOOR_CHARSET=" + DoorCharset(request));
  NodeReport report;
  if (std::string channel = report.Environment(); !channel.empty()) {
    set.push_back(std::move(channel));
  } else {
    unset.push_back(platform::kHostReportVariable);
  }
  // The BBS's node, for the door to tell a watcher; never one from tavrin's own environment.
  (call.node ? set : unset)
      .push_back(call.node ? "TAVRIN_NODE=" + std::to_string(*call.node) : "TAVRIN_NODE");
  if (auto console = DoorConsoleSetting(call.link.has_value(), request.console)) {
    set.push_back(std::move(*console));
  }
  DoorLaunch launch;
  launch.program = node.program;
  launch.argv = {node.program, DoorOptionFile(*node.dir, request.option_file)};
  launch.directory = node.dir->path();
  launch.environment = EnvironmentWith(set, unset);
  launch.callers_line = call.link;
  CallResult result =
      BeginCall(call.caller, call.node, std::filesystem::path(node.program).filename().string(),
                AbsolutePath(call.drop_file), call.link, node.info);
  log.Write(StartLine(result, LocalTimeStamp(std::chrono::system_clock::now())), false);
  std::string error;
  const auto door_start = std::chrono::steady_clock::now();
  int signal = 0;
  int code = RunDoorProcess(launch, error, &signal);
  if (code < 0) {
    Stop(error);
    return kExitFailure;
  }

  // Stored first, told after: no failure to tell the sysop can lose what the door wrote back.
  std::optional<ExitInfoRecord> written_back;
  if (ExitInfoRecord record; node.dir->ReadWrittenBack(record)) written_back = record;
  EndCall(result, code, signal, written_back, std::chrono::steady_clock::now() - door_start);
  result.charset = report.Charset();
  if (written_back) {
    const StoredFlags after{written_back->Get(user::FlagsC), written_back->Get(user::FlagsD)};
    result.stored =
        StoreOrKeep(*node.store, {node.place, node.key, {node.stored, after, StoreClockNow()}},
                    node.dir->path(), Say);
    if (result.stored == StoreOutcome::Failed) {
      node.dir->Keep();  // for the next run, which finds it
      code = kExitFailure;
    }
  }
  log.Write(EndLine(result), true);
  if (!request.after_program.empty()) {
    RunAfterCall(request.after_program, request.after_seconds, result, log);
  }
  return code;
}

int Run(const CommandArgs& args) {
  Request request;
  Call call;
  Node node;
  CallLog log(Setting(args, "--log", "TAVRIN_LOG"));
  g_log = &log;
  if (!ParseRequest(args, request) || !FindCaller(request, call) ||
      !PrepareNode(request, call, node)) {
    return kExitFailure;
  }
  return RunAndStore(request, call, node, log);
}

}  // namespace

const CommandEntry kRunCommand = {
    "run",
    "[--store STORE] [--inactivity SECONDS] [--link FORM] [--charset auto|cp437|utf-8] [--node N] "
    "[--console DEVICE] [--log FILE] [--after PROGRAM] [--after-timeout SECONDS] DROPFILE DOOR "
    "OPTIONFILE",
    "Run DOOR (logondoor, setupdoor or a path) for the caller that DROPFILE describes\n"
    "(DOOR32.SYS, DOOR.SYS or DORINFO<n>.DEF, or a directory holding one), in a private node\n"
    "directory, with the caller's options from the store; afterwards store the options the\n"
    "door wrote back; log the call's end (to FILE, else standard error or syslog) and run the\n"
    "sysop's PROGRAM. The exit code is the door's (128+N when it died of signal N), or 1 when\n"
    "tavrin stops before the door (a store it cannot use, a bad drop file) or can neither\n"
    "store nor keep what the door wrote back.\n",
    kOptions,
    &Run,
};

}  // namespace tavrin
