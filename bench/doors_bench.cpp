// bench_doors: the door programs as real processes, each with its own caller on a socketpair
// (and, where said, the sysop's console on a pseudo-terminal):
//
//   idle       wake-ups a second, CPU over wall time and system calls a second of setupdoor
//              waiting for a key: no console, a console showing the clock page, a watcher
//              attached; against a static program blocked in read() (bench_anchor)
//   scale      1, 50 and 200 setupdoors waiting at once: total CPU over wall time, peak
//              resident set per door
//   startup    process start to the caller's first byte and to the whole first screen,
//              against a static program that writes one byte (bench_anchor)
//   roundtrip  a caller's key to setupdoor's answer (first byte and whole editor pass), and
//              test_door's key-to-echo
//   wire       write calls and TCP segments per screen on a loopback TCP caller (settings door
//              first screen, one editor key, logon door first screen), system calls per
//              second of setupdoor waiting for a key (counted with ptrace), and its idle CPU,
//              with the caller on fd:N and on standard input and output
//   stream     logondoor showing a generated 1 MB YesNo.ans to a caller reading flat out,
//              against cat of the same file
//   watch      an unwatched door listening for a watcher against one that cannot listen
//              (idle CPU, wake-ups), and the bytes a watcher gets: the first screen and per
//              editor key
//
//   bench_doors [--only=idle,scale,...] [--idle-seconds=10] [--scale-seconds=10]
//               [--windows=3] [--runs=50] [--stream-runs=5] [--baseline=DIR]
//
// --baseline=DIR: the build directory of an earlier revision (its setup/setupdoor and
// logon/logondoor); idle, startup, wire and stream then measure those doors too, in the same
// run, and give each figure with the one before.
//
// CPU time is the kernel scheduler's own count for the door process (process_stats.h); the
// benchmark's own reading of the links is not in it.
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/ansi_art.h"
#include "bench/door_launch.h"
#include "bench/process_stats.h"
#include "bench/syscall_tracer.h"
#include "bench/table.h"
#include "options/option_config.h"
#include "platform/console/run_dir.h"
#include "platform/console/watch_protocol.h"
#include "platform/console/watch_socket.h"
#include "tests/support/door_process.h"

namespace {

using bench::Call;
using bench::Launch;
using bench::LaunchedDoor;
using bench::Node;

constexpr const char* kProgram = "bench_doors";
constexpr double kLineBytesPerSecond = 11520;  // 115200 bit/s, 10 bits a byte

struct Settings {
  std::set<std::string> only;  // empty: everything
  int idle_seconds = 10;
  int scale_seconds = 10;
  int windows = 3;
  int runs = 50;
  int stream_runs = 5;
  std::string baseline;  // an earlier revision's build directory, or empty

  bool Wanted(const std::string& part) const { return only.empty() || only.count(part) != 0; }
};

[[noreturn]] void Fail(const std::string& what, const std::string& detail = "") {
  bench::Progress(std::string(kProgram) + ": " + what + (detail.empty() ? "" : "\n" + detail));
  std::exit(1);
}

std::string Program(const char* name) {
  return std::string(name) + " (" + kProgram + ")";
}

// The last bytes of setupdoor's editor screen: the second help line of item 1, then line feed
// and carriage return. Every pass with item 1 selected ends with them.
const std::string& EditorPassEnd() {
  static const std::string end = [] {
    static door::OptionConfig config;
    door::ReadOptionConfig(bench::ExampleBbsPath() + "/TAVRIN.CFG", config);
    return config.ItemHelp[1][2] + "\x0A\x0D";
  }();
  return end;
}

void SleepSeconds(double seconds) {
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

// CPU over wall time of each process in `pids`, over `windows` windows of `seconds` each.
// Result[i][w]: process i in window w, as a fraction of one core.
std::vector<std::vector<double>> CpuShares(const std::vector<pid_t>& pids, int windows,
                                           int seconds) {
  std::vector<std::vector<double>> shares(pids.size());
  for (int w = 0; w < windows; ++w) {
    std::vector<std::uint64_t> before;
    for (pid_t pid : pids) before.push_back(bench::ProcessCpuNs(pid));
    const std::uint64_t start = bench::NowNs();
    SleepSeconds(seconds);
    const std::uint64_t wall = bench::NowNs() - start;
    for (std::size_t i = 0; i < pids.size(); ++i) {
      shares[i].push_back(double(bench::ProcessCpuNs(pids[i]) - before[i]) / double(wall));
    }
  }
  return shares;
}

// --- this build against an earlier one ------------------------------------------------------

// The door programs of one build: this one, or the earlier revision --baseline names.
struct Build {
  std::string setupdoor;
  std::string logondoor;
};

Build ThisBuild() {
  return {SETUPDOOR_PATH, LOGONDOOR_PATH};
}

std::optional<Build> Baseline(const Settings& s) {
  if (s.baseline.empty()) return std::nullopt;
  return Build{s.baseline + "/setup/setupdoor", s.baseline + "/logon/logondoor"};
}

// "now", or with a baseline "now / before (ratio now/before)".
std::string NowBefore(double now, std::optional<double> before, int decimals) {
  if (!before) return bench::Fixed(now, decimals);
  const double ratio = *before > 0 ? now / *before : 0;
  return bench::Fixed(now, decimals) + " / " + bench::Fixed(*before, decimals) + " (ratio " +
         bench::Fixed(ratio, ratio < 0.1 ? 4 : 2) + ")";
}

std::string BeforeIs(const Settings& s) {
  return s.baseline.empty() ? "" : "; before: the doors built in " + s.baseline;
}

// a / b, or what stands for it when b measured nothing.
std::string Ratio(double a, double b) {
  if (b > 0) return bench::Fixed(a / b, 2);
  return a > 0 ? "no figure: the second is 0" : "no figure: both are 0";
}

// --- scale ---------------------------------------------------------------------------------

struct ScaleResult {
  double total_share = 0;  // all doors together, of one core
  double per_door_share = 0;
  double peak_rss_kib = 0;  // median over the doors
};

ScaleResult Scale(int count, const Settings& s) {
  bench::Progress("bench_doors: scale, " + std::to_string(count) + " door(s)");
  std::vector<std::unique_ptr<Node>> nodes;
  std::vector<std::unique_ptr<LaunchedDoor>> doors;
  for (int i = 0; i < count; ++i) {
    nodes.push_back(std::make_unique<Node>(Call::RemoteAnsi));
    doors.push_back(std::make_unique<LaunchedDoor>(
        SETUPDOOR_PATH, std::vector<std::string>{nodes.back()->OptionFile()}, *nodes.back()));
  }
  std::vector<pid_t> pids;
  for (auto& door : doors) {
    if (!door->ReadUntil(EditorPassEnd()).arrived) Fail("setupdoor did not draw", door->Stderr());
    pids.push_back(door->pid());
  }
  SleepSeconds(0.5);

  const auto shares = CpuShares(pids, s.windows, s.scale_seconds);
  std::vector<double> totals(static_cast<std::size_t>(s.windows), 0.0);
  for (const auto& door_shares : shares) {
    for (int w = 0; w < s.windows; ++w) totals[w] += door_shares[w];
  }
  std::vector<double> rss;
  for (pid_t pid : pids) rss.push_back(double(bench::PeakRssKiB(pid)));

  ScaleResult result;
  result.total_share = bench::Median(totals);
  result.per_door_share = result.total_share / count;
  result.peak_rss_kib = bench::Median(rss);
  for (auto& door : doors) door->HangUp();  // carrier lost, no console: each door ends
  for (auto& door : doors) door->Wait();
  return result;
}

void ScaleAll(const Settings& s) {
  const int counts[] = {1, 50, 200};
  ScaleResult results[3];
  for (int i = 0; i < 3; ++i) results[i] = Scale(counts[i], s);
  const std::string window =
      std::to_string(s.scale_seconds) + " s, median of " + std::to_string(s.windows) + " windows";
  for (int i = 0; i < 3; ++i) {
    const std::string n = std::to_string(counts[i]);
    const std::string doors = counts[i] == 1 ? "1 door" : n + " doors";
    const std::string setting = (counts[i] == 1 ? "1 setupdoor" : n + " setupdoors at once") +
                                " waiting for a key, each its own socketpair caller, no console";
    bench::Print({doors + " waiting: total CPU", bench::Fixed(100 * results[i].total_share, 4),
                  "% of one core", setting + "; sum of their CPU time / wall time over " + window,
                  Program("setupdoor")});
    bench::Print({doors + " waiting: CPU per door",
                  bench::Fixed(100 * results[i].per_door_share, 6), "% of one core",
                  "the total above / " + n, Program("setupdoor")});
    bench::Print({doors + " waiting: peak RSS per door",
                  bench::Fixed(results[i].peak_rss_kib / 1024, 2), "MiB",
                  setting + "; VmHWM, median over the doors", Program("setupdoor")});
  }
  bench::Print({"CPU per waiting door, 200 doors / 1 door",
                Ratio(results[2].per_door_share, results[0].per_door_share), "ratio",
                "same run (goal: flat, not above about 1)", Program("setupdoor")});
  bench::Print({"peak RSS per door, 200 doors / 1 door",
                bench::Fixed(results[2].peak_rss_kib / results[0].peak_rss_kib, 2), "ratio",
                "same run (goal: flat, not above about 1)", Program("setupdoor")});
}

// --- start-up and round trip ---------------------------------------------------------------

void PrintLatency(const std::string& name, const std::vector<double>& ms, const std::string& how,
                  const std::string& program) {
  const std::string sample = how + "; " + std::to_string(ms.size()) + " runs";
  bench::Print({name + ", median", bench::Fixed(bench::Median(ms), 3), "ms", sample, program});
  bench::Print({name + ", p95", bench::Fixed(bench::Percentile(ms, 95), 3), "ms", sample, program});
}

// Process start to the caller's first byte (ms) and to the whole first screen of setupdoor;
// the door is then hung up and waited for.
LaunchedDoor::Arrival FirstScreen(const std::string& setupdoor, std::uint64_t& started_ns) {
  Node node(Call::RemoteAnsi);
  LaunchedDoor door(setupdoor, {node.OptionFile()}, node);
  const LaunchedDoor::Arrival arrival = door.ReadUntil(EditorPassEnd());
  if (!arrival.arrived) Fail("setupdoor did not draw", door.Stderr());
  started_ns = door.started_ns();
  door.HangUp();
  door.Wait();
  return arrival;
}

double MsSince(std::uint64_t from, std::uint64_t to) {
  return double(to - from) / 1e6;
}

void Startup(const Settings& s) {
  const std::optional<Build> before = Baseline(s);
  bench::Progress("bench_doors: start-up, " + std::to_string(s.runs) + " runs" +
                  (before ? " of each build" : "") + " and of a static one-byte program");
  std::vector<double> first_byte, first_screen, one_byte, before_first_byte;
  std::size_t screen_bytes = 0;
  // In turn, so that all see the same load.
  for (int run = 0; run < s.runs; ++run) {
    std::uint64_t started = 0;
    const LaunchedDoor::Arrival arrival = FirstScreen(SETUPDOOR_PATH, started);
    first_byte.push_back(MsSince(started, arrival.first_ns));
    first_screen.push_back(MsSince(started, arrival.last_ns));
    screen_bytes = arrival.bytes;
    {
      Node node(Call::RemoteAnsi);
      LaunchedDoor anchor(BENCH_ANCHOR_PATH, {"byte"}, node);
      const LaunchedDoor::Arrival byte = anchor.ReadUntil("\x1b");
      if (!byte.arrived) Fail("the one-byte program sent nothing");
      one_byte.push_back(MsSince(anchor.started_ns(), byte.first_ns));
      anchor.Wait();
    }
    if (before) {
      const LaunchedDoor::Arrival was = FirstScreen(before->setupdoor, started);
      before_first_byte.push_back(MsSince(started, was.first_ns));
    }
  }
  const std::string how =
      "setupdoor, ANSI caller at 38400 on a socketpair, no console, fresh "
      "node each run; from just before fork";
  PrintLatency("start-up to the caller's first byte", first_byte, how, Program("setupdoor"));
  PrintLatency("start-up to the whole first screen", first_screen, how, Program("setupdoor"));
  PrintLatency("start-up to the first byte of a static program that writes one byte", one_byte,
               "bench_anchor byte (linked -static), the same socketpair caller; runs in turn "
               "with setupdoor's",
               Program("bench_anchor"));
  const double ratio = bench::Median(first_byte) / bench::Median(one_byte);
  std::string value = bench::Fixed(ratio, 2);
  if (before) {
    value += "; before " + bench::Fixed(bench::Median(before_first_byte), 3) + " ms, " +
             bench::Fixed(bench::Median(before_first_byte) / bench::Median(one_byte), 2) + " times";
  }
  bench::Print({"start-up to the caller's first byte, setupdoor / the static one-byte program",
                value, "ratio",
                "medians of the runs above, in turn in the same run (goal: within 2)" + BeforeIs(s),
                Program("setupdoor")});
  bench::Print({"settings door first screen, ANSI, real process",
                bench::Count(double(screen_bytes)), "bytes",
                "what the caller received up to the first key wait (cross-check of "
                "bench_wire's in-process figure)",
                Program("setupdoor")});
}

void RoundTrip(const Settings& s) {
  const int keys = std::max(s.runs, 100);
  bench::Progress("bench_doors: round trip, " + std::to_string(keys) + " keys");
  {
    Node node(Call::RemoteAnsi);
    LaunchedDoor door(SETUPDOOR_PATH, {node.OptionFile()}, node);
    if (!door.ReadUntil(EditorPassEnd()).arrived) Fail("setupdoor did not draw", door.Stderr());
    std::vector<double> first_byte;
    std::vector<double> whole_pass;
    for (int i = 0; i < keys; ++i) {
      const std::uint64_t sent = bench::NowNs();
      door.Send(" ");  // Space flips item 1 and redraws the editor
      const LaunchedDoor::Arrival arrival = door.ReadUntil(EditorPassEnd());
      if (!arrival.arrived) Fail("setupdoor did not answer", door.Stderr());
      first_byte.push_back(double(arrival.first_ns - sent) / 1e6);
      whole_pass.push_back(double(arrival.last_ns - sent) / 1e6);
    }
    const std::string how =
        "setupdoor editor, ANSI caller on a socketpair, no console: the key "
        "Space sent, timed to the answer's arrival on the caller's socket";
    PrintLatency("key to the door's first byte back", first_byte, how, Program("setupdoor"));
    PrintLatency("key to the whole editor pass", whole_pass, how, Program("setupdoor"));
    door.Send("\r");
    door.Wait();
  }
  {
    Node node(Call::RemoteAnsi);
    LaunchedDoor door(TEST_DOOR_PATH, {"echo"}, node);
    std::vector<double> echo;
    for (int i = 0; i < keys; ++i) {
      const std::uint64_t sent = bench::NowNs();
      door.Send("a");
      const LaunchedDoor::Arrival arrival = door.ReadUntil("[61 0]");
      if (!arrival.arrived) Fail("test_door did not echo", door.Stderr());
      echo.push_back(double(arrival.last_ns - sent) / 1e6);
    }
    PrintLatency("key to echo", echo,
                 "test_door echo (DoorReadKey then DoorWrite of \"[61 0]\"), ANSI caller on a "
                 "socketpair, no console",
                 Program("test_door"));
    door.Send("q");
    door.Wait();
  }
}

// --- writes and segments per screen, system calls while idle --------------------------------

// After a screen's last byte the door is waiting: nothing more comes for this long.
constexpr int kQuietMs = 100;

// What one screen cost on the caller's TCP line.
struct ScreenCost {
  double writes = 0;    // write system calls on the link, counted in a traced run
  double segments = 0;  // TCP data segments the caller received, in a run without tracer
  double bytes = 0;
  double segment_size = 0;
};

struct ScreenCosts {
  ScreenCost settings_first;
  ScreenCost editor_key;
  ScreenCost logon_first;
};

Launch TcpCaller(bool held, bool on_stdio = false) {
  Launch launch;
  launch.line = Launch::Line::Tcp;
  launch.held = held;
  launch.on_stdio = on_stdio;
  return launch;
}

// A door on a loopback TCP caller, traced from its first system call when `traced`.
class WireDoor {
 public:
  WireDoor(const std::string& program, Call call, bool traced, bool on_stdio = false)
      : node_(call), door_(program, {node_.OptionFile()}, node_, TcpCaller(traced, on_stdio)) {
    if (!traced) return;
    tracer_ = std::make_unique<bench::SystemCallTracer>(door_.pid(), bench::kDoorLinkFd);
    if (!tracer_->attached()) Fail("ptrace cannot attach to the door");
    door_.Release();
  }

  LaunchedDoor& door() { return door_; }

  // Read up to `needle` and until the door is quiet: what this screen cost since `before`.
  ScreenCost Screen(std::string_view needle, const ScreenCost& before) {
    const LaunchedDoor::Arrival arrival = door_.ReadUntil(needle);
    if (!arrival.arrived) Fail("the door did not draw", door_.Stderr());
    const double bytes = double(arrival.bytes + door_.ReadUntilQuiet(kQuietMs));
    const ScreenCost now = Totals();
    return {now.writes - before.writes, now.segments - before.segments, bytes, now.segment_size};
  }

  ScreenCost Totals() const {
    return {tracer_ ? double(tracer_->Now().writes) : 0, double(door_.SegmentsReceived()), 0,
            double(door_.SegmentSize())};
  }

  // The tracer lets go while the door waits; then the caller hangs up and the door ends.
  void End() {
    tracer_.reset();
    door_.HangUp();
    door_.Wait();
  }

 private:
  Node node_;
  LaunchedDoor door_;
  std::unique_ptr<bench::SystemCallTracer> tracer_;
};

// The three screens with one build: counting writes when `traced`, else segments.
void MeasureScreens(const Build& build, bool traced, int keys, ScreenCosts& costs) {
  auto keep = [traced](ScreenCost& into, const ScreenCost& measured) {
    if (traced) {
      into.writes = measured.writes;
    } else {
      into.segments = measured.segments;
      into.bytes = measured.bytes;
      into.segment_size = measured.segment_size;
    }
  };
  {
    WireDoor setup(build.setupdoor, Call::RemoteAnsi, traced);
    keep(costs.settings_first, setup.Screen(EditorPassEnd(), {}));
    std::vector<double> writes;
    std::vector<double> segments;
    std::vector<double> bytes;
    for (int i = 0; i < keys; ++i) {
      const ScreenCost before = setup.Totals();
      setup.door().Send(" ");  // Space flips item 1 and redraws the editor
      const ScreenCost key = setup.Screen(EditorPassEnd(), before);
      writes.push_back(key.writes);
      segments.push_back(key.segments);
      bytes.push_back(key.bytes);
    }
    keep(costs.editor_key, {bench::Median(writes), bench::Median(segments), bench::Median(bytes),
                            setup.Totals().segment_size});
    setup.End();
  }
  WireDoor logon(build.logondoor, Call::RemoteAnsi, traced);
  keep(costs.logon_first, logon.Screen(" No! ", {}));
  logon.End();
}

// Whether this machine lets the benchmark trace a door it started (Yama, seccomp).
bool CanTrace() {
  Node node(Call::RemoteAnsi);
  LaunchedDoor held(SETUPDOOR_PATH, {node.OptionFile()}, node, TcpCaller(true));
  bench::SystemCallTracer tracer(held.pid(), bench::kDoorLinkFd);
  kill(held.pid(), SIGKILL);  // never let go: the tracer's thread ends with the process
  return tracer.attached();
}

constexpr const char* kNotTraced = "not measured: ptrace refused";

ScreenCosts ScreensOf(const Build& build, int keys, bool can_trace) {
  ScreenCosts costs;
  if (can_trace) MeasureScreens(build, /*traced=*/true, keys, costs);
  MeasureScreens(build, /*traced=*/false, keys, costs);
  return costs;
}

void PrintScreens(const ScreenCosts& now, const std::optional<ScreenCosts>& before, int keys,
                  bool can_trace, const Settings& s) {
  struct Row {
    const char* name;
    ScreenCost ScreenCosts::*screen;
    const char* how;
    const char* program;
  } rows[] = {
      {"settings door first screen", &ScreenCosts::settings_first,
       "from the door's start to its first key wait", "setupdoor"},
      {"one editor pass (one key)", &ScreenCosts::editor_key, nullptr, "setupdoor"},
      {"logon door first screen with the example YesNo.ans", &ScreenCosts::logon_first,
       "from the door's start to its first key wait", "logondoor"},
  };
  const std::string line =
      "ANSI caller on a loopback TCP connection handed over as fd:3 as accept gives it (Nagle "
      "on), no console";
  for (const Row& row : rows) {
    const ScreenCost& cost = now.*row.screen;
    auto before_of = [&](double ScreenCost::*field) -> std::optional<double> {
      if (!before) return std::nullopt;
      return (*before.*row.screen).*field;
    };
    const std::string when =
        row.how != nullptr
            ? row.how
            : "the key Space to the end of the redraw, median of " + std::to_string(keys) + " keys";
    bench::Print(
        {std::string("write calls per screen: ") + row.name,
         can_trace ? NowBefore(cost.writes, before_of(&ScreenCost::writes), 0) : kNotTraced,
         "writes",
         "write, writev, sendto and sendmsg on the link, counted with ptrace, " + when + "; " +
             line + " (goal: 1)" + BeforeIs(s),
         Program(row.program)});
    const double needed = cost.segment_size > 0 ? std::ceil(cost.bytes / cost.segment_size) : 0;
    bench::Print({std::string("TCP segments per screen: ") + row.name,
                  NowBefore(cost.segments, before_of(&ScreenCost::segments), 0), "segments",
                  "data segments the caller's socket received (TCP_INFO), " + when +
                      ", without a tracer; " + line + "; the " + bench::Count(cost.bytes) +
                      " bytes need " + bench::Count(needed) + " segment(s) of " +
                      bench::Count(cost.segment_size) + " bytes (goal: that many)" + BeforeIs(s),
                  Program(row.program)});
  }
}

// A setupdoor of each build waiting for a key at once, on each form of the caller's line: CPU
// share (untraced), then system calls per second with a tracer on each.
void IdleCalls(const Build& now, const std::optional<Build>& before, bool can_trace,
               const Settings& s) {
  const struct {
    bool on_stdio;
    const char* setting;
  } lines[] = {
      {false, "ANSI caller on a loopback TCP connection (DOOR_COM1=fd:N)"},
      {true,
       "ANSI caller on a loopback TCP connection as standard input and output "
       "(DOOR_COM1=stdio)"},
  };
  std::vector<const Build*> builds{&now};
  if (before) builds.push_back(&*before);
  std::vector<std::unique_ptr<WireDoor>> doors;  // for each line, each build
  for (const auto& line : lines) {
    for (const Build* build : builds) {
      doors.push_back(
          std::make_unique<WireDoor>(build->setupdoor, Call::RemoteAnsi, false, line.on_stdio));
    }
  }
  std::vector<pid_t> pids;
  for (auto& door : doors) {
    door->Screen(EditorPassEnd(), {});
    pids.push_back(door->door().pid());
  }
  SleepSeconds(0.5);
  const auto shares = CpuShares(pids, s.windows, s.idle_seconds);

  std::vector<std::vector<double>> rates(doors.size(), std::vector<double>{0});
  if (can_trace) {
    for (auto& door_rates : rates) door_rates.clear();
    std::vector<std::unique_ptr<bench::SystemCallTracer>> tracers;
    for (pid_t pid : pids) {
      tracers.push_back(std::make_unique<bench::SystemCallTracer>(pid, bench::kDoorLinkFd));
      if (!tracers.back()->attached()) Fail("ptrace cannot attach to the door");
    }
    SleepSeconds(0.5);  // past the wait that the attaching interrupted
    for (int w = 0; w < s.windows; ++w) {
      std::vector<std::uint64_t> start;
      for (auto& tracer : tracers) start.push_back(tracer->Now().calls);
      const std::uint64_t began = bench::NowNs();
      SleepSeconds(s.idle_seconds);
      const double wall = double(bench::NowNs() - began) / 1e9;
      for (std::size_t i = 0; i < tracers.size(); ++i) {
        rates[i].push_back(double(tracers[i]->Now().calls - start[i]) / wall);
      }
    }
  }
  constexpr double kTicksPerSecond = 1193182.0 / 65536.0;
  const std::string window = "median of " + std::to_string(s.windows) + " windows of " +
                             std::to_string(s.idle_seconds) + " s";
  for (std::size_t l = 0; l < std::size(lines); ++l) {
    const std::size_t at = l * builds.size();  // this build's door on the line; before's next
    const double rate_now = bench::Median(rates[at]);
    std::optional<double> rate_before;
    std::optional<double> tick_before;
    std::optional<double> cpu_before;
    if (before) {
      rate_before = bench::Median(rates[at + 1]);
      tick_before = *rate_before / kTicksPerSecond;
      cpu_before = 100 * bench::Median(shares[at + 1]);
    }
    const std::string setting =
        std::string("setupdoor waiting for a key, ") + lines[l].setting + ", no console";
    const std::string form = lines[l].on_stdio ? ", stdio" : "";
    bench::Print({"system calls per second while waiting for a key" + form,
                  can_trace ? NowBefore(rate_now, rate_before, 1) + "; per timer tick " +
                                  NowBefore(rate_now / kTicksPerSecond, tick_before, 2)
                            : kNotTraced,
                  "calls/s",
                  setting + "; every call the door enters, counted with ptrace, " + window +
                      " (goal: under 1 a second, far fewer than the 18.2 timer ticks)" +
                      BeforeIs(s),
                  Program("setupdoor")});
    bench::Print({"idle CPU, setupdoor waiting for a key on a TCP caller" + form,
                  NowBefore(100 * bench::Median(shares[at]), cpu_before, 3), "% of one core",
                  setting + ", every door of this table at once without a tracer; CPU time / " +
                      "wall time, " + window + " (goal: not above before)" + BeforeIs(s),
                  Program("setupdoor")});
  }
  for (auto& door : doors) door->End();
}

void Wire(const Settings& s) {
  const int keys = 20;
  bench::Progress("bench_doors: wire, writes and segments per screen" +
                  std::string(s.baseline.empty() ? "" : ", this build and " + s.baseline));
  const std::optional<Build> before = Baseline(s);
  const bool can_trace = CanTrace();
  if (!can_trace) bench::Progress("bench_doors: ptrace refused, no write or system call counts");
  const ScreenCosts now_costs = ScreensOf(ThisBuild(), keys, can_trace);
  std::optional<ScreenCosts> before_costs;
  if (before) before_costs = ScreensOf(*before, keys, can_trace);
  PrintScreens(now_costs, before_costs, keys, can_trace, s);
  bench::Progress("bench_doors: wire, system calls and CPU while idle, " +
                  std::to_string(s.windows) + " windows of " + std::to_string(s.idle_seconds) +
                  " s");
  IdleCalls(ThisBuild(), before, can_trace, s);
}

// --- throughput of the ANSI display as a real process ----------------------------------------

// The status line decides how the display runs: on, rows 1-23 are the window and a write that
// would pass column 80 on row 23 goes straight into video memory a byte at a time (the cursor
// stays); off, all 25 rows scroll as usual.
struct StatusLineCase {
  const char* name;
  std::uint8_t exit_info_page;  // ExitInfoRecord.StatusLinePage
};
constexpr StatusLineCase kStatusLineCases[] = {{"status line off", 10}, {"status line on", 1}};

struct StreamRates {
  double file = 0;  // file bytes a second
  double wire = 0;  // bytes on the wire a second
};

StreamRates StreamOf(const std::string& logondoor, const std::string& art,
                     const StatusLineCase& status, int runs) {
  std::vector<double> file_rate;
  std::vector<double> wire_rate;
  for (int run = 0; run < runs; ++run) {
    Node node(Call::RemoteAnsi);
    node.WriteFile("screens/YesNo.ans", art);
    node.SetStatusLinePage(status.exit_info_page);
    LaunchedDoor door(logondoor, {node.OptionFile()}, node);
    // The answers come after the screen; the art never holds " No! ".
    const LaunchedDoor::Arrival arrival = door.ReadUntil(" No! ");
    if (!arrival.arrived) Fail("logondoor did not show the screen", door.Stderr());
    const double seconds = double(arrival.last_ns - arrival.first_ns) / 1e9;
    file_rate.push_back(double(art.size()) / seconds);
    wire_rate.push_back(double(arrival.bytes) / seconds);
    door.HangUp();
    door.Wait();
  }
  return {bench::Median(file_rate), bench::Median(wire_rate)};
}

// `cat` of the same file (and the needle after it) into the same reader, flat out: bytes a
// second from the first byte to the last.
double CatRate(const std::string& art, int runs) {
  std::vector<double> rate;
  for (int run = 0; run < runs; ++run) {
    Node node(Call::RemoteAnsi);
    node.WriteFile("art.ans", art + " No! ");
    Launch on_stdio;
    on_stdio.on_stdio = true;
    LaunchedDoor cat("/bin/cat", {node.path() + "/art.ans"}, node, on_stdio);
    const LaunchedDoor::Arrival arrival = cat.ReadUntil(" No! ");
    if (!arrival.arrived) Fail("cat did not send the file");
    rate.push_back(double(art.size()) / (double(arrival.last_ns - arrival.first_ns) / 1e9));
    cat.Wait();
  }
  return bench::Median(rate);
}

void Stream(const Settings& s) {
  const std::optional<Build> before = Baseline(s);
  bench::Progress("bench_doors: stream, 2 x " + std::to_string(s.stream_runs) + " runs" +
                  (before ? " of each build" : "") + ", and cat");
  const std::string art = bench::MakeAnsiArt(1 << 20);
  const double cat = CatRate(art, s.stream_runs);
  bench::Print({"the same file by cat into the same reader", bench::Fixed(cat / 1e6, 1), "MB/s",
                "/bin/cat of the " + std::to_string(art.size()) +
                    "-byte file onto the socketpair as its standard output, read flat out; "
                    "bytes / time from the first byte to the last, median of " +
                    std::to_string(s.stream_runs) + " runs",
                "cat (bench_doors)"});
  for (const StatusLineCase& status : kStatusLineCases) {
    const StreamRates rates = StreamOf(LOGONDOOR_PATH, art, status, s.stream_runs);
    std::optional<StreamRates> old_rates;
    if (before) old_rates = StreamOf(before->logondoor, art, status, s.stream_runs);
    const std::string setting = "logondoor showing a generated " + std::to_string(art.size()) +
                                "-byte YesNo.ans, " + status.name +
                                ", to an ANSI caller on a socketpair read flat out, no console";
    const std::string how = setting + "; file bytes / time from the first byte to the answers (" +
                            bench::Fixed(rates.wire / 1e6, 1) + " MB/s on the wire); median of " +
                            std::to_string(s.stream_runs) + " runs";
    const std::string name = std::string("ANSI display throughput, real process, ") + status.name;
    bench::Print({name, bench::Fixed(rates.file / 1e6, 2), "MB/s", how, Program("logondoor")});
    bench::Print({name + " / 115200 bit/s line", bench::Count(rates.file / kLineBytesPerSecond),
                  "ratio", "the figure above / 11520 bytes/s", Program("logondoor")});
    if (old_rates) {
      bench::Print(
          {name + ", now / before", NowBefore(rates.file / 1e6, old_rates->file / 1e6, 2), "MB/s",
           setting + "; both builds in this run, median of " + std::to_string(s.stream_runs) +
               " runs each (goal: at least 250 MB/s)" + BeforeIs(s),
           Program("logondoor")});
    }
    bench::Print({name + " / cat", bench::Fixed(rates.file / cat, 3), "ratio",
                  "the figure above against cat's of the same file, same run",
                  Program("logondoor")});
  }
}

// --- watching --------------------------------------------------------------------------------

// A watcher as `tavrin watch` is one, on the door's socket: it counts what the door sends.
class BenchWatcher {
 public:
  explicit BenchWatcher(const std::string& path) {
    fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    if (connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      Fail("cannot connect to " + path);
    }
    std::string hello;
    platform::watch::AppendFrame(
        hello, platform::watch::Message::Hello,
        platform::watch::EncodeHello(
            {platform::watch::kVersion, platform::watch::Mode::Attach, "bench"}));
    if (write(fd_, hello.data(), hello.size()) != static_cast<ssize_t>(hello.size())) {
      Fail("cannot greet the door");
    }
  }
  ~BenchWatcher() { close(fd_); }
  BenchWatcher(const BenchWatcher&) = delete;
  BenchWatcher& operator=(const BenchWatcher&) = delete;

  // Bytes that come until `quiet_ms` pass with none (waiting up to 5 s for the first).
  std::size_t ReadUntilQuiet(int quiet_ms) {
    std::size_t bytes = 0;
    char buffer[65536];
    while (true) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, bytes == 0 ? 5000 : quiet_ms) <= 0) return bytes;
      const ssize_t n = read(fd_, buffer, sizeof buffer);
      if (n <= 0) return bytes;
      bytes += static_cast<std::size_t>(n);
    }
  }

 private:
  int fd_ = -1;
};

// --- idle: wake-ups, CPU and system calls of a waiting door ----------------------------------

// The status page that shows the clock (ExitInfoRecord.StatusLinePage 4: page 3): its HH:MM
// changes every minute.
constexpr std::uint8_t kClockPage = 4;

// One waiting process of the idle comparison, kept running while it is measured.
struct Waiter {
  std::string name;
  pid_t pid = -1;
  std::unique_ptr<Node> node;
  std::unique_ptr<LaunchedDoor> launched;
  std::unique_ptr<doorproc::DoorProcess> with_console;
  std::unique_ptr<BenchWatcher> watcher;
};

// setupdoor of `build` waiting for a key in its editor: a remote caller and no console, a
// console on a pseudo-terminal showing the clock page, or no console but a watcher attached
// (who sees the clock page).
enum class WaitKind { NoConsole, Console, Watched };

Waiter StartWaiter(const std::string& setupdoor, WaitKind kind) {
  Waiter w;
  w.node = std::make_unique<Node>(Call::RemoteAnsi);
  if (kind != WaitKind::NoConsole) w.node->SetStatusLinePage(kClockPage);
  if (kind == WaitKind::Console) {
    doorproc::Options options;
    options.argv = {setupdoor, w.node->OptionFile()};
    options.cwd = w.node->path();
    options.env = {{"RA", w.node->path()}, {"TERM", "xterm"}};
    options.caller = doorproc::Caller::Fd;
    options.console = doorproc::ConsoleMode::Pty;
    w.with_console = std::make_unique<doorproc::DoorProcess>(options);
    if (!w.with_console->WaitForCallerOutput(EditorPassEnd())) {
      Fail("setupdoor did not draw", w.with_console->Stderr());
    }
    w.pid = w.with_console->pid();
    return w;
  }
  w.launched = std::make_unique<LaunchedDoor>(
      setupdoor, std::vector<std::string>{w.node->OptionFile()}, *w.node);
  if (!w.launched->ReadUntil(EditorPassEnd()).arrived) {
    Fail("setupdoor did not draw", w.launched->Stderr());
  }
  w.pid = w.launched->pid();
  if (kind == WaitKind::Watched) {
    w.watcher = std::make_unique<BenchWatcher>(platform::WatchSocketPath(w.node->RunDir(), w.pid));
    if (w.watcher->ReadUntilQuiet(200) == 0) Fail("the watcher got no screen");
  }
  return w;
}

// The floor: a static program blocked in read() on its caller's line.
Waiter StartBlockedRead() {
  Waiter w;
  w.node = std::make_unique<Node>(Call::RemoteAnsi);
  w.launched =
      std::make_unique<LaunchedDoor>(BENCH_ANCHOR_PATH, std::vector<std::string>{"read"}, *w.node);
  w.pid = w.launched->pid();
  return w;
}

void Idle(const Settings& s) {
  const std::optional<Build> before = Baseline(s);
  const WaitKind kinds[] = {WaitKind::NoConsole, WaitKind::Console, WaitKind::Watched};
  const char* settings[] = {
      "remote ANSI caller on a socketpair, no console (listening for a watcher)",
      "remote ANSI caller on a socketpair, a console on a pseudo-terminal showing status page 3 "
      "(the clock, HH:MM)",
      "remote ANSI caller on a socketpair, no console, a watcher attached (`tavrin watch`'s "
      "protocol) who sees status page 3",
  };
  bench::Progress("bench_doors: idle, " + std::to_string(before ? 7 : 4) + " waiting processes x " +
                  std::to_string(s.windows) + " windows of " + std::to_string(s.idle_seconds) +
                  " s");
  // All at once, so that all see the same load: this build's three kinds, the floor, and the
  // earlier build's three.
  std::vector<Waiter> waiters;
  for (const WaitKind kind : kinds) waiters.push_back(StartWaiter(SETUPDOOR_PATH, kind));
  waiters.push_back(StartBlockedRead());
  if (before) {
    for (const WaitKind kind : kinds) waiters.push_back(StartWaiter(before->setupdoor, kind));
  }
  std::vector<pid_t> pids;
  for (const Waiter& w : waiters) pids.push_back(w.pid);
  SleepSeconds(0.5);  // past the first screens and the console mirrors' first refreshes

  std::vector<std::uint64_t> wakeups_before;
  for (pid_t pid : pids) wakeups_before.push_back(bench::ProcessWakeups(pid));
  const std::uint64_t from = bench::NowNs();
  const auto shares = CpuShares(pids, s.windows, s.idle_seconds);
  const double seconds = double(bench::NowNs() - from) / 1e9;
  std::vector<double> wakeups;
  for (std::size_t i = 0; i < pids.size(); ++i) {
    wakeups.push_back(double(bench::ProcessWakeups(pids[i]) - wakeups_before[i]) / seconds);
  }

  // System calls, with a tracer on each (which slows what it traces: not timed).
  std::vector<double> calls(pids.size(), -1);
  std::vector<double> calls_a_sleep(pids.size(), 0);
  if (CanTrace()) {
    std::vector<std::unique_ptr<bench::SystemCallTracer>> tracers;
    for (pid_t pid : pids) {
      tracers.push_back(std::make_unique<bench::SystemCallTracer>(pid, bench::kDoorLinkFd));
    }
    SleepSeconds(0.5);  // past the wait that the attaching interrupted
    std::vector<bench::SystemCallTracer::Counts> start;
    for (auto& tracer : tracers) start.push_back(tracer->Now());
    const std::uint64_t began = bench::NowNs();
    SleepSeconds(double(s.windows * s.idle_seconds));
    const double wall = double(bench::NowNs() - began) / 1e9;
    for (std::size_t i = 0; i < tracers.size(); ++i) {
      if (!tracers[i]->attached()) continue;
      const bench::SystemCallTracer::Counts end = tracers[i]->Now();
      calls[i] = double(end.calls - start[i].calls) / wall;
      const std::uint64_t sleeps = end.sleeps - start[i].sleeps;
      calls_a_sleep[i] = sleeps > 0 ? double(end.calls - start[i].calls) / double(sleeps) : 0;
    }
  }

  const std::size_t floor = std::size(kinds);  // the blocked read()
  const std::string window = std::to_string(s.windows) + " windows of " +
                             std::to_string(s.idle_seconds) + " s, all of them at once";
  const auto rate = [](double per_second) { return bench::Fixed(per_second, 2) + " /s"; };
  const auto cpu = [](double share) { return bench::Fixed(100 * share, 4) + " %"; };
  for (std::size_t k = 0; k < std::size(kinds); ++k) {
    const std::size_t was = floor + 1 + k;  // the earlier build's door of this kind
    std::string wake_value = rate(wakeups[k]);
    std::string cpu_value = cpu(bench::Median(shares[k]));
    const auto calls_of = [&](std::size_t i) {
      return rate(calls[i]) + ", " + bench::Fixed(calls_a_sleep[i], 2) + " for each ppoll";
    };
    std::string call_value = calls[k] < 0 ? std::string(kNotTraced) : calls_of(k);
    if (before) {
      wake_value += "; before " + rate(wakeups[was]);
      cpu_value += "; before " + cpu(bench::Median(shares[was]));
      if (calls[k] >= 0) call_value += "; before " + calls_of(was);
    }
    wake_value += "; a process blocked in read(): " + rate(wakeups[floor]);
    cpu_value += "; a process blocked in read(): " + cpu(bench::Median(shares[floor]));
    if (calls[k] >= 0) call_value += "; a process blocked in read(): " + rate(calls[floor]);
    const std::string setting =
        std::string("setupdoor waiting for a key in its editor, ") + settings[k] + "; ";
    const std::string name = std::string("waiting for a key, ") + (k == 0   ? "no console"
                                                                   : k == 1 ? "console (clock page)"
                                                                            : "watched");
    bench::Print({name + ": wake-ups", wake_value, "per second",
                  setting +
                      "the times it went to sleep in the kernel (voluntary context switches) " +
                      "over " + window + " (goal: under 1 a second with no console)" + BeforeIs(s),
                  Program("setupdoor")});
    bench::Print({name + ": CPU", cpu_value, "of one core",
                  setting + "scheduler CPU time / wall time, median of " + window + BeforeIs(s),
                  Program("setupdoor")});
    bench::Print({name + ": system calls", call_value, "per second",
                  setting + "every call it enters, counted with ptrace over " +
                      std::to_string(s.windows * s.idle_seconds) +
                      " s after the windows above, and the calls for each ppoll (its sleep; "
                      "goal: 1, the ppoll alone)" +
                      BeforeIs(s),
                  Program("setupdoor")});
  }
  for (Waiter& w : waiters) {
    if (w.with_console) {
      w.with_console->SendToDoor("\r");
      w.with_console->Wait();
    } else {
      w.launched->HangUp();  // carrier lost: the door ends, the read() ends
      w.launched->Wait();
    }
  }
}

void Watch(const Settings& s) {
  bench::Progress("bench_doors: watch, idle 2 doors x " + std::to_string(s.windows) +
                  " windows of " + std::to_string(s.idle_seconds) + " s, then " +
                  std::to_string(s.runs) + " keys watched");
  Node listening_node(Call::RemoteAnsi);
  LaunchedDoor listening(SETUPDOOR_PATH, {listening_node.OptionFile()}, listening_node);
  // A run directory whose parent is missing cannot be made: that door runs as before, headless
  // with nothing to listen on.
  Node plain_node(Call::RemoteAnsi);
  LaunchedDoor plain(SETUPDOOR_PATH, {plain_node.OptionFile()}, plain_node, true,
                     plain_node.RunDir() + "/missing/run");
  if (!listening.ReadUntil(EditorPassEnd()).arrived) Fail("setupdoor did not draw");
  if (!plain.ReadUntil(EditorPassEnd()).arrived) Fail("setupdoor did not draw");
  const std::string socket_path =
      platform::WatchSocketPath(listening_node.RunDir(), listening.pid());
  SleepSeconds(0.5);
  const std::uint64_t wakeups_start[] = {bench::ProcessWakeups(listening.pid()),
                                         bench::ProcessWakeups(plain.pid())};
  const std::uint64_t wakeups_from = bench::NowNs();
  const auto shares = CpuShares({listening.pid(), plain.pid()}, s.windows, s.idle_seconds);
  const double wakeups_seconds = double(bench::NowNs() - wakeups_from) / 1e9;
  const double wakeups_with =
      double(bench::ProcessWakeups(listening.pid()) - wakeups_start[0]) / wakeups_seconds;
  const double wakeups_without =
      double(bench::ProcessWakeups(plain.pid()) - wakeups_start[1]) / wakeups_seconds;
  const double with = bench::Median(shares[0]);
  const double without = bench::Median(shares[1]);
  bench::Print({"idle CPU, unwatched door listening for a watcher / not listening",
                bench::Fixed(100 * with, 4) + " / " + bench::Fixed(100 * without, 4) + " (ratio " +
                    Ratio(with, without) + ")",
                "% of one core",
                "two setupdoors waiting for a key at once, ANSI callers on socketpairs, no "
                "console; one with its socket in the run directory, one whose run directory "
                "cannot be made; CPU time / wall time, median of " +
                    std::to_string(s.windows) + " windows of " + std::to_string(s.idle_seconds) +
                    " s",
                Program("setupdoor")});
  bench::Print({"wake-ups while idle, unwatched door listening for a watcher / not listening",
                bench::Fixed(wakeups_with, 1) + " / " + bench::Fixed(wakeups_without, 1),
                "per second",
                "the same two doors over the same windows: the times each went to sleep in the "
                "kernel (voluntary context switches), over the wall time",
                Program("setupdoor")});
  plain.Send("\r");
  plain.Wait();

  BenchWatcher watcher(socket_path);
  const std::size_t first = watcher.ReadUntilQuiet(200);
  std::vector<double> watched;
  std::vector<double> caller;
  for (int i = 0; i < s.runs; ++i) {
    listening.Send(" ");  // Space flips item 1 and redraws the editor
    const LaunchedDoor::Arrival arrival = listening.ReadUntil(EditorPassEnd());
    if (!arrival.arrived) Fail("setupdoor did not answer", listening.Stderr());
    caller.push_back(double(arrival.bytes));
    watched.push_back(double(watcher.ReadUntilQuiet(100)));
  }
  bench::Print({"watcher: first screen on attach / one editor pass (one key)",
                std::to_string(first) + " / " + bench::Fixed(bench::Median(watched), 0) +
                    " bytes (the caller's same pass: " + bench::Fixed(bench::Median(caller), 0) +
                    ")",
                "bytes",
                "setupdoor editor with a watcher attached on its socket: the screen's "
                "cells sent on attach, then each Space from the caller, median of " +
                    std::to_string(s.runs) + " keys (changed cells with their attributes)",
                Program("setupdoor")});
  listening.Send("\r");
  listening.Wait();
}

Settings ParseSettings(int argc, char** argv) {
  Settings s;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const std::size_t eq = arg.find('=');
    const std::string name = arg.substr(0, eq);
    const std::string value = eq == std::string::npos ? "" : arg.substr(eq + 1);
    const int number = std::atoi(value.c_str());
    if (name == "--only") {
      std::stringstream parts(value);
      for (std::string part; std::getline(parts, part, ',');) s.only.insert(part);
    } else if (name == "--idle-seconds" && number > 0) {
      s.idle_seconds = number;
    } else if (name == "--scale-seconds" && number > 0) {
      s.scale_seconds = number;
    } else if (name == "--windows" && number > 0) {
      s.windows = number;
    } else if (name == "--runs" && number > 0) {
      s.runs = number;
    } else if (name == "--stream-runs" && number > 0) {
      s.stream_runs = number;
    } else if (name == "--baseline" && !value.empty()) {
      s.baseline = value;
    } else {
      Fail("unknown argument " + arg);
    }
  }
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  const Settings settings = ParseSettings(argc, argv);
  if (settings.Wanted("idle")) Idle(settings);
  if (settings.Wanted("scale")) ScaleAll(settings);
  if (settings.Wanted("startup")) Startup(settings);
  if (settings.Wanted("roundtrip")) RoundTrip(settings);
  if (settings.Wanted("wire")) Wire(settings);
  if (settings.Wanted("stream")) Stream(settings);
  if (settings.Wanted("watch")) Watch(settings);
  return 0;
}
