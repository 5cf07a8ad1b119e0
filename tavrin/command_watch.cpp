// tavrin watch: the running doors that have no console of their own, and this terminal
// attached to one of them as its sysop's console (the watch socket's client is
// watch_client.cpp).
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/console/terminal_console.h"
#include "platform/console/watch_socket.h"
#include "platform/cp437.h"
#include "platform/file_io.h"
#include "platform/process/error_lines.h"
#include "platform/process/signals.h"
#include "platform/services.h"
#include "platform/text_screen.h"
#include "tavrin/command.h"
#include "tavrin/watch_client.h"

namespace tavrin {
namespace {

namespace watch = platform::watch;
using platform::PrintableText;

constexpr int kAnswerMs = 5000;  // how long a door may take to answer

std::string Since(long long seconds) {
  const std::time_t then = static_cast<std::time_t>(seconds);
  const std::time_t now = std::time(nullptr);
  std::tm a{};
  std::tm b{};
  localtime_r(&then, &a);
  localtime_r(&now, &b);
  char text[32];
  const bool today = a.tm_year == b.tm_year && a.tm_yday == b.tm_yday;
  std::strftime(text, sizeof text, today ? "%H:%M" : "%Y-%m-%d %H:%M", &a);
  return text;
}

// Characters of UTF-8 text (one column each: box drawing and the like, no wide ones here).
std::size_t Width(const std::string& text) {
  std::size_t characters = 0;
  for (char c : text) characters += (static_cast<std::uint8_t>(c) & 0xC0) != 0x80;
  return characters;
}

std::string Pad(const std::string& text, std::size_t width) {
  const std::size_t characters = Width(text);
  return text + std::string(characters < width ? width - characters : 0, ' ');
}

// What `door` says of itself, or nothing when it does not answer.
std::optional<watch::DoorInfo> AskInfo(const DoorSocket& door) {
  WatchClient client;
  if (client.Connect(door) != WatchClient::Reach::Connected) return std::nullopt;
  if (!client.SendHello(watch::Mode::Info, "")) return std::nullopt;
  const std::optional<watch::Frame> frame = client.AwaitFrame(kAnswerMs);
  if (!frame || frame->type != watch::Message::Info) return std::nullopt;
  return watch::DecodeInfo(frame->payload);
}

int List() {
  std::vector<std::string> problems;
  const std::vector<DoorSocket> sockets = FindDoorSockets(&problems);
  for (const std::string& problem : problems) platform::WriteErrorLine(problem);
  std::vector<std::vector<std::string>> rows = {
      {"PID", "PROGRAM", "CALLER", "NODE", "LINK", "LEFT", "SINCE", "WATCHED BY"}};
  for (const DoorSocket& door : sockets) {
    const std::optional<watch::DoorInfo> info = AskInfo(door);
    if (!info) continue;
    rows.push_back({std::to_string(door.pid), PrintableText(info->program),
                    platform::Cp437ToUtf8Text(info->caller), PrintableText(info->node),
                    PrintableText(info->link),
                    info->minutes_left < 0 ? "-" : std::to_string(info->minutes_left),
                    Since(info->since), PrintableText(info->watched_by)});
  }
  if (rows.size() == 1) {
    platform::WriteStandardOutput("No doors are running.\n");
    return kExitOk;
  }
  std::vector<std::size_t> widths(rows[0].size(), 0);
  for (const auto& row : rows) {
    for (std::size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], Width(row[i]));
  }
  std::string table;
  for (const auto& row : rows) {
    std::string line;
    for (std::size_t i = 0; i < row.size(); ++i) {
      line += i + 1 < row.size() ? Pad(row[i], widths[i] + 2) : row[i];
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    table += line + "\n";
  }
  return platform::WriteStandardOutput(table) ? kExitOk : kExitFailure;
}

void InterruptWait(int) {}

// The attached session on `tty` (which the console then owns): the sysop's terminal taken
// over, every signal ending through ExitProcess (which gives the terminal back first), a
// window size change ending the wait at once; the terminal given back after it.
std::optional<WatchClient::Ending> MirrorOn(platform::OwnedFd tty, WatchClient& client,
                                            std::string& taken_by) {
  std::unique_ptr<platform::TerminalConsole> console =
      platform::TerminalConsole::Open(tty.get(), true, std::getenv("TERM"));
  if (!console) return std::nullopt;
  tty.Release();  // the console's now
  platform::Console* saved = platform::Current().console;
  platform::Current().console = console.get();
  platform::InstallSignalHandling(nullptr);
  struct sigaction resize {};
  resize.sa_handler = &InterruptWait;  // no SA_RESTART: a size change ends the wait
  sigemptyset(&resize.sa_mask);
  sigaction(SIGWINCH, &resize, nullptr);

  const WatchClient::Ending ending = client.Mirror(*console, taken_by);
  console->FlushOutput(200);
  console->Restore();
  platform::Current().console = saved;
  return ending;
}

int Attach(pid_t pid, bool take) {
  const std::string door_name = "door " + std::to_string(pid);
  const std::vector<DoorSocket> sockets = FindDoorSockets(nullptr);
  const auto door = std::find_if(sockets.begin(), sockets.end(),
                                 [pid](const DoorSocket& s) { return s.pid == pid; });
  WatchClient client;
  if (door == sockets.end() || client.Connect(*door) != WatchClient::Reach::Connected) {
    return Fail("no watchable door with process id " + std::to_string(pid) + " is running");
  }
  platform::OwnedFd tty(open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!tty || !isatty(tty.get())) return Fail("watching needs a terminal");
  const char* terminal = isatty(STDIN_FILENO) ? ttyname(STDIN_FILENO) : nullptr;
  std::optional<watch::Frame> first;
  if (client.SendHello(take ? watch::Mode::Take : watch::Mode::Attach, terminal ? terminal : "")) {
    first = client.AwaitFrame(kAnswerMs);
  }
  if (first && first->type == watch::Message::Busy) {
    const watch::Busy busy = watch::DecodeBusy(first->payload);
    return Fail(door_name + " is watched by " + PrintableText(busy.who) + " since " +
                Since(busy.since) + "; --take takes it over");
  }
  if (!first || first->type != watch::Message::Screen) {
    platform::WriteErrorLine(door_name + " has ended");
    return kExitOk;
  }
  watch::ApplyScreen(first->payload, platform::Screen());

  std::string taken_by;
  const std::optional<WatchClient::Ending> ending = MirrorOn(std::move(tty), client, taken_by);
  client.Close();
  if (!ending) return Fail("the terminal's modes cannot be read");
  switch (*ending) {
    case WatchClient::Ending::Detached:
      platform::WriteErrorLine("detached from " + door_name + ", which goes on");
      break;
    case WatchClient::Ending::DoorEnded:
      platform::WriteErrorLine(door_name + " has ended");
      break;
    case WatchClient::Ending::Taken:
      platform::WriteErrorLine(PrintableText(taken_by) + " took over " + door_name);
      break;
    case WatchClient::Ending::TerminalGone:
      break;
  }
  return kExitOk;
}

int Watch(const CommandArgs& args) {
  const std::vector<std::string_view>& positional = args.positional();
  const bool take = args.Has("--take");
  if (positional.size() > 1) return UsageError(kWatchCommand, "one PID at most");
  if (positional.empty()) {
    if (take) return UsageError(kWatchCommand, "--take needs a PID");
    return List();
  }
  const std::string_view arg = positional[0];
  pid_t pid = 0;
  const auto [end, parse_error] = std::from_chars(arg.data(), arg.data() + arg.size(), pid);
  if (parse_error != std::errc() || end != arg.data() + arg.size() || pid <= 0) {
    return UsageError(kWatchCommand, "not a process id: " + std::string(arg));
  }
  return Attach(pid, take);
}

constexpr CommandOption kOptions[] = {
    {"--take", "", "take the door over from whoever watches it"},
};

}  // namespace

const CommandEntry kWatchCommand = {
    "watch",
    "[--take] [PID]",
    "Without PID: list the running doors that have no console of their own (process id,\n"
    "program, caller, node directory, link, minutes left, since when, who watches), and\n"
    "remove the sockets of doors that were killed.\n"
    "With PID: attach this terminal to that door as its sysop's console, with the status\n"
    "line and the sysop's keys; Ctrl-] detaches and leaves the door running. One watcher at\n"
    "a time: someone else watching is named.\n",
    kOptions,
    &Watch,
};

}  // namespace tavrin
