// tavrin watch: the running doors that have no console of their own, and this terminal
// attached to one of them as its sysop's console.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/console/run_dir.h"
#include "platform/console/terminal_console.h"
#include "platform/console/watch_protocol.h"
#include "platform/console/watch_socket.h"
#include "platform/cp437.h"
#include "platform/file_io.h"
#include "platform/process/error_lines.h"
#include "platform/process/signals.h"
#include "platform/services.h"
#include "platform/text_screen.h"
#include "tavrin/caller_text.h"
#include "tavrin/commands.h"

namespace tavrin {
namespace {

namespace watch = platform::watch;

constexpr std::uint8_t kDetachKey = 0x1D;  // Ctrl-]
constexpr int kAnswerMs = 5000;            // how long a door may take to answer
constexpr int kConnectTries = 40;          // 50 ms apart, while the door's backlog is full
constexpr int kIdlePollMs = 250;           // the terminal's size is looked at this often
constexpr int kHeldPollMs = 60;            // a lone ESC is settled after 50 ms

struct DoorSocket {
  pid_t pid = 0;
  std::string path;
};

// The sockets of the run directories, and the problems of directories that cannot be used.
std::vector<DoorSocket> FindSockets(std::vector<std::string>* problems) {
  std::vector<DoorSocket> found;
  for (const platform::RunDirCandidate& dir : platform::RunDirsToSearch()) {
    if (!dir.problem.empty()) {
      if (problems) problems->push_back(dir.path + ": " + dir.problem + "; not looked in");
      continue;
    }
    DIR* listing = opendir(dir.path.c_str());
    if (!listing) continue;
    while (dirent* entry = readdir(listing)) {
      const pid_t pid = platform::WatchSocketPid(entry->d_name);
      if (pid > 0) found.push_back({pid, dir.path + "/" + entry->d_name});
    }
    closedir(listing);
  }
  std::sort(found.begin(), found.end(),
            [](const DoorSocket& a, const DoorSocket& b) { return a.pid < b.pid; });
  return found;
}

// The path is a socket owned by the owner of its directory: only such a one is ever used or
// removed; anything else someone put there is left alone.
bool OwnedSocket(const DoorSocket& door) {
  struct stat st {};
  struct stat dir {};
  const std::string parent = door.path.substr(0, door.path.rfind('/'));
  return lstat(door.path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) &&
         lstat(parent.c_str(), &dir) == 0 && st.st_uid == dir.st_uid;
}

enum class Reach { kConnected, kDead, kNoAnswer };

// Connect to a door's socket. A socket nobody listens on whose process is gone is a door that
// died without cleaning up (killed): kDead.
Reach Connect(const DoorSocket& door, int* fd_out) {
  if (!OwnedSocket(door)) return Reach::kNoAnswer;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (door.path.size() >= sizeof address.sun_path) return Reach::kNoAnswer;
  std::memcpy(address.sun_path, door.path.c_str(), door.path.size() + 1);
  for (int attempt = 0; attempt < kConnectTries; ++attempt) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return Reach::kNoAnswer;
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
      fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
      *fd_out = fd;
      return Reach::kConnected;
    }
    const int error = errno;
    close(fd);
    if (error == ECONNREFUSED) {
      const bool gone = kill(door.pid, 0) != 0 && errno == ESRCH;
      return gone ? Reach::kDead : Reach::kNoAnswer;
    }
    if (error != EAGAIN) return Reach::kNoAnswer;
    usleep(50'000);
  }
  return Reach::kNoAnswer;
}

void RemoveDead(const DoorSocket& door) {
  if (OwnedSocket(door)) unlink(door.path.c_str());
}

bool SendHello(int fd, watch::Mode mode, const std::string& terminal) {
  std::string frame;
  watch::AppendFrame(frame, watch::Message::Hello,
                     watch::EncodeHello({watch::kVersion, mode, terminal}));
  return platform::WriteAll(fd, frame);
}

// Read what the door has sent into `in` without waiting. False at the end of the connection.
bool ReadAvailable(int fd, std::string& in) {
  char buffer[16384];
  while (true) {
    const ssize_t n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n > 0) {
      in.append(buffer, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
  }
}

// The next frame from the door, waiting up to `timeout_ms`; nothing at the end or time-out.
std::optional<watch::Frame> AwaitFrame(int fd, std::string& in, int timeout_ms) {
  while (true) {
    if (std::optional<watch::Frame> frame = watch::TakeFrame(in)) return frame;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) <= 0) return std::nullopt;
    // At the end, whatever whole frame came before it still counts.
    if (!ReadAvailable(fd, in)) return watch::TakeFrame(in);
  }
}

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

int List() {
  std::vector<std::string> problems;
  const std::vector<DoorSocket> sockets = FindSockets(&problems);
  for (const std::string& problem : problems) platform::WriteErrorLine(problem);
  std::vector<std::vector<std::string>> rows = {
      {"PID", "PROGRAM", "CALLER", "NODE", "LINK", "LEFT", "SINCE", "WATCHED BY"}};
  for (const DoorSocket& door : sockets) {
    int fd = -1;
    const Reach reach = Connect(door, &fd);
    if (reach == Reach::kDead) RemoveDead(door);
    if (reach != Reach::kConnected) continue;
    std::string in;
    std::optional<watch::DoorInfo> info;
    if (SendHello(fd, watch::Mode::Info, "")) {
      if (std::optional<watch::Frame> frame = AwaitFrame(fd, in, kAnswerMs);
          frame && frame->type == watch::Message::Info) {
        info = watch::DecodeInfo(frame->payload);
      }
    }
    close(fd);
    if (!info) continue;
    rows.push_back({std::to_string(door.pid), platform::PrintableText(info->program),
                    platform::Cp437ToUtf8Text(info->caller), platform::PrintableText(info->node),
                    platform::PrintableText(info->link),
                    info->minutes_left < 0 ? "-" : std::to_string(info->minutes_left),
                    Since(info->since), platform::PrintableText(info->watched_by)});
  }
  if (rows.size() == 1) {
    platform::WriteStandardOutput("No doors are running.\n");
    return kExitOk;
  }
  std::vector<std::size_t> widths(rows[0].size(), 0);
  for (const auto& row : rows) {
    for (std::size_t i = 0; i < row.size(); ++i) {
      widths[i] = std::max(widths[i], Width(row[i]));
    }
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

enum class Ending { kDetached, kDoorEnded, kTaken, kTerminalGone };

// The door's frames that have come, each screen drawn into `screen`; the ending when one of
// them ends the session (the door's goodbye, or someone else taking the door over).
std::optional<Ending> TakeFrames(std::string& in, platform::TextScreen& screen,
                                 std::string* taken_by) {
  while (std::optional<watch::Frame> frame = watch::TakeFrame(in)) {
    switch (frame->type) {
      case watch::Message::Screen:
        watch::ApplyScreen(frame->payload, screen);
        break;
      case watch::Message::Taken:
        *taken_by = watch::DecodeTaken(frame->payload);
        return Ending::kTaken;
      case watch::Message::Ended:
        return Ending::kDoorEnded;
      default:
        break;
    }
  }
  return std::nullopt;
}

// The attached session: the door's screen mirrored on this terminal, keys sent back.
Ending Mirror(int fd, std::string& in, platform::TerminalConsole& console, std::string* taken_by) {
  platform::TextScreen& screen = platform::Screen();
  bool held = false;
  while (true) {
    // The door's frames first, so what is drawn is the newest.
    if (const std::optional<Ending> ending = TakeFrames(in, screen, taken_by)) {
      if (*ending == Ending::kDoorEnded) console.Refresh(screen);
      return *ending;
    }
    console.Refresh(screen);

    platform::DispatchPendingSignals();
    if (platform::HangupSignalled() || !console.Present()) return Ending::kTerminalGone;
    pollfd polled[3] = {
        {console.InputFd(), POLLIN, 0}, {fd, POLLIN, 0}, {platform::SignalWakeFd(), POLLIN, 0}};
    poll(polled, 3, held ? kHeldPollMs : kIdlePollMs);
    held = (polled[0].revents & POLLIN) != 0;

    std::vector<platform::PcKey> keys;
    while (console.KeyPressed()) {
      const std::uint8_t ch = console.ReadKey();
      if (ch == kDetachKey) return Ending::kDetached;
      keys.push_back(ch == 0 ? platform::PcKey::Extended(console.ReadKey())
                             : platform::PcKey::Char(ch));
    }
    if (!keys.empty()) {
      std::string frame;
      watch::AppendFrame(frame, watch::Message::Keys, watch::EncodeKeys(keys));
      if (!platform::WriteAll(fd, frame)) return Ending::kDoorEnded;
    }
    if ((polled[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0 && !ReadAvailable(fd, in)) {
      // Gone, with or without a goodbye: still show what came before the end.
      if (TakeFrames(in, screen, taken_by) == Ending::kTaken) return Ending::kTaken;
      console.Refresh(screen);
      return Ending::kDoorEnded;
    }
  }
}

int Attach(pid_t pid, bool take) {
  const std::string door_name = "door " + std::to_string(pid);
  std::optional<DoorSocket> door;
  for (const DoorSocket& s : FindSockets(nullptr)) {
    if (s.pid == pid) door = s;
  }
  int fd = -1;
  const Reach reach = door ? Connect(*door, &fd) : Reach::kNoAnswer;
  if (reach == Reach::kDead) RemoveDead(*door);
  if (reach != Reach::kConnected) {
    return Fail("no watchable door with process id " + std::to_string(pid) + " is running");
  }
  const int tty = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (tty < 0 || !isatty(tty)) {
    if (tty >= 0) close(tty);
    close(fd);
    return Fail("watching needs a terminal");
  }
  const char* terminal = isatty(STDIN_FILENO) ? ttyname(STDIN_FILENO) : nullptr;
  std::string in;
  std::optional<watch::Frame> first;
  if (SendHello(fd, take ? watch::Mode::Take : watch::Mode::Attach, terminal ? terminal : "")) {
    first = AwaitFrame(fd, in, kAnswerMs);
  }
  if (first && first->type == watch::Message::Busy) {
    const watch::Busy busy = watch::DecodeBusy(first->payload);
    platform::WriteErrorLine(door_name + " is watched by " + platform::PrintableText(busy.who) +
                             " since " + Since(busy.since) + "; --take takes it over");
    close(tty);
    close(fd);
    return 1;
  }
  if (!first || first->type != watch::Message::Screen) {
    close(tty);
    close(fd);
    platform::WriteErrorLine(door_name + " has ended");
    return kExitOk;
  }
  watch::ApplyScreen(first->payload, platform::Screen());

  std::unique_ptr<platform::TerminalConsole> console =
      platform::TerminalConsole::Open(tty, true, std::getenv("TERM"));
  if (!console) {
    close(tty);
    close(fd);
    return Fail("the terminal's modes cannot be read");
  }
  // A signal ends through ExitProcess, which gives the terminal back first.
  platform::Console* saved = platform::Current().console;
  platform::Current().console = console.get();
  platform::InstallSignalHandling(nullptr);
  struct sigaction resize {};
  resize.sa_handler = &InterruptWait;  // no SA_RESTART: a size change ends the wait
  sigemptyset(&resize.sa_mask);
  sigaction(SIGWINCH, &resize, nullptr);

  std::string taken_by;
  const Ending ending = Mirror(fd, in, *console, &taken_by);
  console->FlushOutput(200);
  console->Restore();
  platform::Current().console = saved;
  console.reset();
  close(fd);
  switch (ending) {
    case Ending::kDetached:
      platform::WriteErrorLine("detached from " + door_name + ", which goes on");
      break;
    case Ending::kDoorEnded:
      platform::WriteErrorLine(door_name + " has ended");
      break;
    case Ending::kTaken:
      platform::WriteErrorLine(platform::PrintableText(taken_by) + " took over " + door_name);
      break;
    case Ending::kTerminalGone:
      break;
  }
  return kExitOk;
}

}  // namespace

int WatchCommand(const Args& args) {
  bool take = false;
  const CommandOption options[] = {{"--take", nullptr, &take}};
  std::vector<std::string_view> positional;
  std::string error;
  if (!ParseOptions(args, options, positional, error)) return UsageError("watch", error);
  if (positional.size() > 1) return UsageError("watch", "one PID at most");
  if (positional.empty()) {
    if (take) return UsageError("watch", "--take needs a PID");
    return List();
  }
  const std::string_view arg = positional[0];
  pid_t pid = 0;
  const auto [end, parse_error] = std::from_chars(arg.data(), arg.data() + arg.size(), pid);
  if (parse_error != std::errc() || end != arg.data() + arg.size() || pid <= 0) {
    return UsageError("watch", "not a process id: " + std::string(arg));
  }
  return Attach(pid, take);
}

}  // namespace tavrin
