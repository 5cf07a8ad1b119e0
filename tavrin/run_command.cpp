// tavrin run: host a door for a caller described by a drop file, with the caller's options
// from the store, and keep what the door wrote back.
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "platform/cp437.h"
#include "platform/link/descriptor_link.h"
#include "platform/process/error_lines.h"
#include "tavrin/caller_text.h"
#include "tavrin/commands.h"
#include "tavrin/door_host.h"
#include "tavrin/drop_file.h"
#include "tavrin/node_dir.h"
#include "tavrin/node_records.h"
#include "tavrin/option_store.h"

namespace tavrin {
namespace {

using door::ExitInfoRecord;
namespace user = door::UserRecord;

constexpr std::int16_t kDefaultInactivitySeconds = 300;

struct RunSettings {
  std::string store;
  std::string inactivity;
  std::string link;
  std::string charset;
  std::string drop_path;
  std::string door;
  std::string option_file;
};

// The link form for DOOR_COM1, or empty for a local call.
std::string LinkForm(const DropCaller& caller) {
  switch (caller.link) {
    case LinkKind::kLocal:
      return "";
    case LinkKind::kFd:
      return "fd:" + std::to_string(caller.descriptor);
    case LinkKind::kTelnetFd:
      return "telnet:fd:" + std::to_string(caller.descriptor);
    case LinkKind::kStdio:
      return "stdio";
  }
  return "";
}

bool ParseInactivity(const std::string& text, std::int16_t& seconds) {
  if (text.empty()) {
    seconds = kDefaultInactivitySeconds;
    return true;
  }
  std::size_t used = 0;
  long value = -1;
  try {
    value = std::stol(text, &used);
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

std::string DefaultStore(const std::string& option_file) {
  return (std::filesystem::path(option_file).parent_path() / "tavrin.sqlite").string();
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

}  // namespace

int RunCommand(const Args& args) {
  RunSettings settings;
  const CommandOption options[] = {{"--store", &settings.store},
                                   {"--inactivity", &settings.inactivity},
                                   {"--link", &settings.link},
                                   {"--charset", &settings.charset}};
  std::vector<std::string_view> positional;
  std::string error;
  if (!ParseOptions(args, options, positional, error)) return UsageError("run", error);
  if (positional.size() != 3) return UsageError("run", "needs DROPFILE DOOR OPTIONFILE");
  settings.drop_path = positional[0];
  settings.door = positional[1];
  settings.option_file = AbsolutePath(std::string(positional[2]));
  std::int16_t inactivity = 0;
  if (!ParseInactivity(settings.inactivity, inactivity)) {
    return UsageError("run", "--inactivity \"" + settings.inactivity +
                                 "\" is not a number of seconds from 0 to 32767");
  }
  if (!settings.charset.empty() && settings.charset != "cp437" && settings.charset != "utf-8") {
    return UsageError("run", "--charset \"" + settings.charset + "\" is not cp437 or utf-8");
  }

  // The caller, and their link; the handle is checked before tavrin opens anything of its own.
  std::string drop_file;
  DropKind kind;
  DropCaller caller;
  if (!FindDropFile(settings.drop_path, drop_file, kind, error) ||
      !ReadDropFile(drop_file, kind, caller, error)) {
    return Fail(error);
  }
  const std::string link = settings.link.empty() ? LinkForm(caller) : settings.link;
  const bool remote = !link.empty();
  if (remote) {
    const std::optional<platform::LinkAddress> address = platform::ParseLinkAddress(link);
    if (!address) return UsageError("run", "--link \"" + link + "\" is not a link form");
    const int fd = address->fd;
    if (address->form == platform::LinkAddress::Form::Descriptor && fcntl(fd, F_GETFD) < 0) {
      return Fail(settings.link.empty() ? drop_file + " line 2: the handle " + std::to_string(fd) +
                                              " is not an open descriptor"
                                        : "--link \"" + link + "\": descriptor " +
                                              std::to_string(fd) + " is not open");
    }
    platform::RouteErrorLines(std::span(&*address, 1), platform::LineLevel::Notice);
  } else {
    platform::RouteErrorLines({}, platform::LineLevel::Notice);
  }
  const std::string program = FindDoorProgram(settings.door, error);
  if (program.empty()) return Fail(error);

  // The caller's options; a store that cannot be used stops here, before the door runs.
  const std::string store_path =
      settings.store.empty() ? DefaultStore(settings.option_file) : settings.store;
  std::unique_ptr<OptionStore> store = OpenOptionStore(store_path, StoreOpening::kCreate, error);
  if (store == nullptr) return Fail(error);
  ExitInfoRecord info = MakeExitInfo(caller, remote);
  const CallerKey key{caller.record_number, platform::Cp437ToUtf8Text(info.Get(user::Name))};
  StoredFlags flags;
  bool found = false;
  if (!store->Get(key, flags, found, error)) return Fail(error);
  info.Set(user::FlagsC, flags.flags_c);
  info.Set(user::FlagsD, flags.flags_d);
  store->Idle();  // nothing held on a server while the door runs

  std::unique_ptr<NodeDir> node = NodeDir::Create(error);
  if (node == nullptr) return Fail(error);
  if (!node->WriteFiles(MakeConfigRa(inactivity), info, error)) {
    return Fail(error);
  }

  std::vector<std::string> set = {"RA=" + node->path()};
  std::vector<std::string> unset;
  if (remote) {
    set.push_back("DOOR_COM1=" + link);
  } else {
    unset.push_back("DOOR_COM1");
  }
  if (!settings.charset.empty()) set.push_back("DOOR_CHARSET=" + settings.charset);
  DoorLaunch launch;
  launch.program = program;
  launch.argv = {program, settings.option_file};
  launch.directory = node->path();
  launch.environment = EnvironmentWith(set, unset);
  const int code = RunDoorProcess(launch, error);
  if (code < 0) return Fail(error);

  std::optional<ExitInfoRecord> written_back;
  if (ExitInfoRecord record; node->ReadWrittenBack(record)) written_back = record;
  const std::string door_name = std::filesystem::path(program).filename().string();
  ReportEnd(caller, door_name, code, written_back);
  if (written_back) {
    const StoredFlags after{written_back->Get(user::FlagsC), written_back->Get(user::FlagsD)};
    if (!store->Put(key, {flags, after, StoreClockNow()}, error)) return Fail(error);
  }
  return code;
}

}  // namespace tavrin
