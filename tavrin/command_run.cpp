// tavrin run: host a door for a caller described by a drop file, with the caller's options
// from the store, and keep what the door wrote back. In four stages: parse the request, find
// the caller and their link, prepare the node directory, run the door and store the result.
#include <fcntl.h>

#include <charconv>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "platform/cp437.h"
#include "platform/link/link_address.h"
#include "platform/process/error_lines.h"
#include "runtime/caller_charset.h"
#include "tavrin/command.h"
#include "tavrin/drop_file.h"
#include "tavrin/node_dir.h"
#include "tavrin/node_option_file.h"
#include "tavrin/node_process.h"
#include "tavrin/node_records.h"
#include "tavrin/store.h"

namespace tavrin {
namespace {

using door::ExitInfoRecord;
namespace user = door::UserRecord;

constexpr CommandOption kOptions[] = {
    {"--store", "STORE",
     "the option store: an SQLite file (default: tavrin.sqlite beside\n"
     "OPTIONFILE) or a PostgreSQL URI, postgresql://..."},
    {"--inactivity", "SECONDS", "the door's inactivity time-out, 0 for none", "300"},
    {"--link", "FORM", "the caller's link as a DOOR_COM form, instead of the drop file's"},
    {"--charset", "CHARSET", "DOOR_CHARSET for the door: cp437 or utf-8"},
    {"--node", "N", "the BBS's node number of the call, instead of the drop file's"},
};

// What the sysop asked for.
struct Request {
  std::string drop_path;
  std::string door;
  std::string option_file;  // absolute: the door runs in another directory
  std::string store;        // an SQLite file or a PostgreSQL URI; empty: kStoreFileName
                            // beside the option file
  std::int16_t inactivity_seconds = 0;
  std::string link_text;                      // --link as given, for its error messages
  std::optional<platform::LinkAddress> link;  // --link
  std::string charset;                        // --charset as given (empty: none)
  std::optional<std::uint16_t> node;          // --node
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
  std::unique_ptr<OptionStore> store;
  CallerKey key;
  StoredFlags stored;  // the caller's flags as the store gave them
  std::unique_ptr<NodeDir> dir;
};

// A stage that cannot go on tells the sysop why and stops the run.
bool Stop(std::string_view message) {
  Fail(message);
  return false;
}
bool StopUsage(std::string_view message) {
  UsageError(kRunCommand, message);
  return false;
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
    return StopUsage("--charset \"" + request.charset + "\" is not cp437 or utf-8");
  }
  if (args.Has("--node")) {
    const std::string_view node = args.Value("--node");
    std::uint16_t value = 0;
    const auto [end, ec] = std::from_chars(node.data(), node.data() + node.size(), value);
    if (node.empty() || ec != std::errc() || end != node.data() + node.size()) {
      return StopUsage("--node \"" + std::string(node) + "\" is not a node number from 0 to 65535");
    }
    request.node = value;
  }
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
  const std::string store_path =
      !request.store.empty()
          ? request.store
          : (std::filesystem::path(request.option_file).parent_path() / kStoreFileName).string();
  node.store = OpenOptionStore(store_path, StoreOpening::Create, error);
  if (node.store == nullptr) return Stop(error);
  ExitInfoRecord info = MakeExitInfo(call.caller, call.link.has_value());
  node.key = {call.caller.record_number, platform::Cp437ToUtf8Text(info.Get(user::Name))};
  bool found = false;
  if (!node.store->Get(node.key, node.stored, found, error)) return Stop(error);
  info.Set(user::FlagsC, node.stored.flags_c);
  info.Set(user::FlagsD, node.stored.flags_d);
  node.store->Idle();  // nothing held on a server while the door runs
  node.dir = NodeDir::Create(error);
  if (node.dir == nullptr) return Stop(error);
  if (!node.dir->WriteFiles(MakeConfigRa(request.inactivity_seconds), info, error)) {
    return Stop(error);
  }
  return true;
}

// The one line for the sysop after a door's end.
void ReportEnd(const DropCaller& caller, const std::string& door_name, int code,
               const std::optional<ExitInfoRecord>& written_back) {
  const std::string who =
      platform::Cp437ToUtf8Text(caller.name.empty() ? "(no name)" : caller.name);
  if (!written_back) {
    platform::WriteErrorLine(door_name + " for " + who + " ended with exit code " +
                             std::to_string(code) +
                             " without writing EXITINFO.BBS back: nothing stored");
    return;
  }
  const int minutes = written_back->Get(user::MinutesUsedToday);
  const std::string used = std::to_string(minutes) + (minutes == 1 ? " minute" : " minutes");
  if (written_back->Get(user::Security) == 0 && caller.security != 0) {
    platform::WriteErrorLine(who + " was locked out in " + door_name + " after " + used);
  } else {
    platform::WriteErrorLine(who + " used " + used + " in " + door_name);
  }
}

// Stage 4: the door in its node directory, then what it wrote back into the store. The exit
// code is the door's.
int RunAndStore(const Request& request, const Call& call, const Node& node) {
  std::vector<std::string> set = {"RA=" + node.dir->path()};
  std::vector<std::string> unset;
  if (call.link) {
    set.push_back("DOOR_COM1=" + platform::LinkAddressText(*call.link));
  } else {
    unset.push_back("DOOR_COM1");
  }
  if (!request.charset.empty()) set.push_back("DOOR_CHARSET=" + request.charset);
  // The BBS's node, for the door to tell a watcher; never one from tavrin's own environment.
  (call.node ? set : unset)
      .push_back(call.node ? "TAVRIN_NODE=" + std::to_string(*call.node) : "TAVRIN_NODE");
  DoorLaunch launch;
  launch.program = node.program;
  launch.argv = {node.program, DoorOptionFile(*node.dir, request.option_file)};
  launch.directory = node.dir->path();
  launch.environment = EnvironmentWith(set, unset);
  std::string error;
  const int code = RunDoorProcess(launch, error);
  if (code < 0) return Fail(error);

  std::optional<ExitInfoRecord> written_back;
  if (ExitInfoRecord record; node.dir->ReadWrittenBack(record)) written_back = record;
  ReportEnd(call.caller, std::filesystem::path(node.program).filename().string(), code,
            written_back);
  if (written_back) {
    const StoredFlags after{written_back->Get(user::FlagsC), written_back->Get(user::FlagsD)};
    if (!node.store->Put(node.key, {node.stored, after, StoreClockNow()}, error)) {
      return Fail(error);
    }
  }
  return code;
}

int Run(const CommandArgs& args) {
  Request request;
  Call call;
  Node node;
  if (!ParseRequest(args, request) || !FindCaller(request, call) ||
      !PrepareNode(request, call, node)) {
    return kExitFailure;
  }
  return RunAndStore(request, call, node);
}

}  // namespace

const CommandEntry kRunCommand = {
    "run",
    "[--store STORE] [--inactivity SECONDS] [--link FORM] [--charset cp437|utf-8] DROPFILE DOOR "
    "OPTIONFILE",
    "Run DOOR (logondoor, setupdoor or a path) for the caller that DROPFILE describes\n"
    "(DOOR32.SYS, DOOR.SYS or DORINFO<n>.DEF, or a directory holding one), in a private node\n"
    "directory, with the caller's options from the store; afterwards store the options the\n"
    "door wrote back. The exit code is the door's (128+N when it died of signal N).\n",
    kOptions,
    &Run,
};

}  // namespace tavrin
