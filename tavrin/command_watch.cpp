// tavrin watch: the running doors that have no console of their own, and this terminal
// attached to one of them as its sysop's console (the watch socket's client is
// watch_client.cpp).
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdlib>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/console/terminal_console.h"
#include "platform/console/watch_socket.h"
#include "platform/file_io.h"
#include "platform/process/error_lines.h"
#include "platform/process/linux_clock.h"
#include "platform/process/signals.h"
#include "platform/services.h"
#include "platform/text_screen.h"
#include "tavrin/command.h"
#include "tavrin/watch_client.h"
#include "tavrin/watch_list.h"

namespace tavrin {
namespace {

namespace watch = platform::watch;
using platform::PrintableText;

std::string DoorName(pid_t pid) {
  return "door " + std::to_string(pid);
}

// "door N speaks ...": a door of another release.
std::string OtherVersionLine(pid_t pid, int version) {
  return DoorName(pid) + " speaks watch protocol " + std::to_string(version) + ", this tavrin " +
         std::to_string(watch::kVersion) + ": watch it with the tavrin of its own release";
}

// Every door, asked at once; the directories not looked in and the doors of another release
// each told in a line.
std::vector<DoorAnswer> AskTheDoors() {
  std::vector<std::string> problems;
  const std::vector<DoorSocket> sockets = FindDoorSockets(&problems);
  for (const std::string& problem : problems) platform::WriteErrorLine(problem);
  std::vector<DoorAnswer> answers;
  for (DoorAnswer& answer : AskEveryDoor(sockets)) {
    if (answer.state == DoorAnswer::State::OtherVersion) {
      platform::WriteErrorLine(OtherVersionLine(answer.socket.pid, answer.version) +
                               "; not listed");
    } else {
      answers.push_back(std::move(answer));
    }
  }
  return answers;
}

// The columns the table may take: the terminal's width when standard output is one, else 80.
std::size_t TableRoom() {
  winsize size{};
  if (isatty(STDOUT_FILENO) && ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) {
    return size.ws_col;
  }
  return kWatchTableRoom;
}

int List(bool json) {
  std::vector<ListedDoor> doors;
  for (const DoorAnswer& answer : AskTheDoors()) doors.push_back(ShownDoor(answer));
  SortByNode(doors);
  std::string text;
  if (json) {
    text = WatchJson(doors);
  } else {
    text =
        doors.empty()
            ? "No door without a console is running (a door with one shows on its own terminal).\n"
            : WatchTable(doors, TableRoom());
  }
  return platform::WriteStandardOutput(text) ? kExitOk : kExitFailure;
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
  const std::string door_name = DoorName(pid);
  // Every socket under that process id is tried, wherever it was found: only the one the door
  // itself listens on is ever used.
  const std::uint64_t deadline = platform::MonotonicMs() + kAnswerBoundMs;
  WatchClient client;
  bool connected = false;
  bool full = false;
  for (const DoorSocket& socket : FindDoorSockets(nullptr)) {
    if (socket.pid != pid) continue;
    const WatchClient::Reach reach = client.Connect(socket, deadline);
    connected = reach == WatchClient::Reach::Connected;
    if (connected) break;
    full = full || reach == WatchClient::Reach::Full;
  }
  if (!connected) {
    return Fail(full ? door_name + " is busy: it takes no more connections now; try again"
                     : "no watchable door with process id " + std::to_string(pid) + " is running");
  }
  platform::OwnedFd tty(open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!tty || !isatty(tty.get())) return Fail("watching needs a terminal");
  const char* terminal = isatty(STDIN_FILENO) ? ttyname(STDIN_FILENO) : nullptr;
  std::optional<watch::Frame> first;
  const bool said =
      client.SendHello(take ? watch::Mode::Take : watch::Mode::Attach, terminal ? terminal : "");
  if (said) first = client.AwaitFrame(platform::MonotonicMs() + kAnswerBoundMs);
  if (first && first->type == watch::Message::Busy) {
    const watch::Busy busy = watch::DecodeBusy(first->payload);
    return Fail(door_name + " is watched by " + PrintableText(busy.who) + " since " +
                ShownSince(busy.since) + "; --take takes it over");
  }
  if (first && first->type == watch::Message::Version) {
    return Fail(OtherVersionLine(pid, watch::DecodeVersion(first->payload).value_or(0)));
  }
  if (said && !first && !client.Ended()) {
    return Fail(door_name + " is busy: it did not answer within " +
                std::to_string(kAnswerBoundMs / 1000) + " s; try again");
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

// The door on the BBS's node `node`, attached to as by its process id.
int AttachToNode(std::uint16_t node, bool take) {
  std::vector<pid_t> on_node;
  std::string busy;
  for (const DoorAnswer& answer : AskTheDoors()) {
    if (answer.state == DoorAnswer::State::Busy) {
      busy += (busy.empty() ? "" : ", ") + std::to_string(answer.socket.pid);
    } else if (answer.info.node == node) {
      on_node.push_back(answer.socket.pid);
    }
  }
  const std::string where = "node " + std::to_string(node);
  if (on_node.size() == 1) return Attach(on_node.front(), take);
  if (on_node.empty()) {
    return Fail("no watchable door on " + where + " is running" +
                (busy.empty() ? "" : " (busy, not answering: door " + busy + ")"));
  }
  std::string pids;
  for (const pid_t pid : on_node) pids += (pids.empty() ? "" : ", ") + std::to_string(pid);
  return Fail("doors " + pids + " are all on " + where + ": give the one to watch by its PID");
}

int Watch(const CommandArgs& args) {
  const std::vector<std::string_view>& positional = args.positional();
  const bool take = args.Has("--take");
  const bool by_node = args.Has("--node");
  if (positional.size() > 1) return UsageError(kWatchCommand, "one PID at most");
  if (args.Has("--json") && (take || by_node || !positional.empty())) {
    return UsageError(kWatchCommand, "--json goes with the list alone");
  }
  if (by_node && !positional.empty()) {
    return UsageError(kWatchCommand, "--node N or a PID, not both");
  }
  if (by_node) {
    const std::string_view text = args.Value("--node");
    const std::optional<unsigned long> node = WholeNumber(text, 0, 65535);
    if (!node) {
      return UsageError(kWatchCommand, "--node \"" + std::string(text) +
                                           "\" is not a node number from 0 to 65535");
    }
    return AttachToNode(static_cast<std::uint16_t>(*node), take);
  }
  if (positional.empty()) {
    if (take) return UsageError(kWatchCommand, "--take needs a PID or --node");
    return List(args.Has("--json"));
  }
  const std::string_view arg = positional[0];
  const std::optional<unsigned long> pid = WholeNumber(arg, 1, std::numeric_limits<pid_t>::max());
  if (!pid) return UsageError(kWatchCommand, "not a process id: " + std::string(arg));
  return Attach(static_cast<pid_t>(*pid), take);
}

constexpr CommandOption kOptions[] = {
    {"--take", "", "take the door over from whoever watches it"},
    {"--node", "N", "attach to the door on the BBS's node N instead of one given by PID"},
    {"--json", "", "list the doors as one JSON array"},
};

}  // namespace

const CommandEntry kWatchCommand = {
    "watch",
    "[--json] | [--take] PID | [--take] --node N",
    "Without PID: list the running doors that have no console of their own (process id,\n"
    "node, caller, door, since when, link, the door's user, the caller's charset, who\n"
    "watches; a door that does not answer in time as busy; every door is asked at once and\n"
    "the list waits a few seconds at most), and remove the sockets of doors that were killed.\n"
    "With PID, or the door on node N: attach this terminal to that door as its sysop's\n"
    "console, with the status line and the sysop's keys; Ctrl-] detaches and leaves the door\n"
    "running. One watcher at a time: someone else watching is named.\n",
    kOptions,
    &Watch,
};

}  // namespace tavrin
