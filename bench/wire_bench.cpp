// bench_wire: what the doors send to the caller, in process. The runtime and the door bodies
// run on the scripted platform (virtual clock) with a link that records or only counts bytes:
//
//   - bytes of the settings door's first screen, of one editor pass (one key) and of the logon
//     door's first screen with the example YesNo.ans, in plain, ANSI and AVATAR mode, each
//     against a naive encoder of the same cells (naive_encoder.h), and in plain and ANSI mode
//     to a caller at a UTF-8 terminal (DOOR_CHARSET=utf-8) against code page 437;
//   - bytes and time of a full-screen redraw in each mode (Google Benchmark);
//   - ShowAnsiBytes of a generated 1 MB ANSI file to a link that discards (Google Benchmark).
//
// Takes Google Benchmark's flags (bench/run passes the repetitions and the minimum time).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "bench/ansi_art.h"
#include "bench/door_launch.h"
#include "bench/naive_encoder.h"
#include "bench/table.h"
#include "logon/logon_door.h"
#include "platform/services.h"
#include "platform/text_screen.h"
#include "runtime/ansi_display.h"
#include "runtime/caller_charset.h"
#include "runtime/door_state.h"
#include "runtime/records.h"
#include "runtime/screen_output.h"
#include "runtime/status_line.h"
#include "setup/setup_door.h"
#include "tests/support/scripted_platform.h"
#include "tests/support/vterm_screen.h"

namespace {

using door::GraphicsMode;

constexpr const char* kProgram = "bench_wire";
constexpr int kDoorRows = 23;                  // the window while the status line is shown
constexpr double kLineBytesPerSecond = 11520;  // 115200 bit/s, 10 bits a byte
constexpr std::size_t kArtBytes = 1 << 20;

const GraphicsMode kModes[] = {GraphicsMode::Plain, GraphicsMode::Ansi, GraphicsMode::Avatar};

const char* ModeName(GraphicsMode mode) {
  switch (mode) {
    case GraphicsMode::Plain:
      return "plain";
    case GraphicsMode::Ansi:
      return "ANSI";
    case GraphicsMode::Avatar:
      return "AVATAR";
  }
  return "?";
}

// The caller's end of the link: keeps what the door sends (or only counts it) and hands the
// door the keys typed into `incoming`.
class WireLink : public platform::LinkDriver {
 public:
  explicit WireLink(bool keep) : keep_(keep) {}

  std::string sent;
  std::uint64_t bytes = 0;
  std::uint64_t sends = 0;  // Send calls: on a real link each is one write
  std::deque<std::uint8_t> incoming;

  void Type(std::string_view keys) { incoming.insert(incoming.end(), keys.begin(), keys.end()); }
  std::string Take() {
    std::string taken;
    taken.swap(sent);
    return taken;
  }

  bool Init() override { return true; }
  void Deinit() override {}
  void SetDtr(bool) override {}
  void Send(std::span<const std::uint8_t> out) override {
    bytes += out.size();
    ++sends;
    if (keep_) sent.append(reinterpret_cast<const char*>(out.data()), out.size());
  }
  bool InputReady() override { return !incoming.empty(); }
  std::uint8_t Receive() override {
    const std::uint8_t b = incoming.front();
    incoming.pop_front();
    return b;
  }
  bool Carrier() override { return true; }
  bool OutputPending() override { return false; }
  int InputFd() const override { return -1; }

 private:
  bool keep_;
};

// A sysop's console that nobody types on. The runtime refreshes the console each time it is
// about to wait for a key, so its Refresh marks the door's wait points.
class WaitPointConsole : public platform::Console {
 public:
  std::function<void()> on_wait;

  bool Present() const override { return true; }
  void Refresh(const platform::TextScreen&) override {
    if (on_wait) on_wait();
  }
  bool KeyPressed() override { return false; }
  std::uint8_t ReadKey() override { return 0; }
  int InputFd() const override { return -1; }
  void Restore() override {}
};

// A remote call in process, as start-up leaves it: a caller in `mode` at 38400 bit/s with an
// hour left, the status line on page 0 (rows 24-25 are the sysop's, the window is 23 rows) or,
// with `status_line` false, off (the window is all 25 rows).
class InProcessCall {
 public:
  InProcessCall(GraphicsMode mode, bool keep_bytes, bool status_line = true,
                door::CallerCharset charset = door::CallerCharset::Cp437)
      : link_(new WireLink(keep_bytes)) {
    using door::DoorState;
    platform::Current().console = &console_;
    DoorState.Charset = charset;
    DoorState.Ansi = mode == GraphicsMode::Ansi;
    DoorState.Avatar = mode == GraphicsMode::Avatar;
    DoorState.ExitInfo.Set(door::ExitInfoRecord::BaudRate, 38400);
    DoorState.ExitInfo.Set(door::ExitInfoRecord::MinutesLeft, 60);
    DoorState.RaConfig.Set(door::RaConfigRecord::InactivitySeconds, 300);
    DoorState.LinkActive = true;
    DoorState.Link.reset(link_);  // DoorState owns it from here on
    door::DoorStatusLine(status_line ? 0 : 9);
  }

  WireLink& link() { return *link_; }
  WaitPointConsole& console() { return console_; }

 private:
  scripted::Platform platform_;  // scripted clock, fresh DoorState and text screen
  WaitPointConsole console_;
  WireLink* link_;
};

// --- bytes of the doors' own screens -------------------------------------------------------

// Cells no output has touched since the last wait point hold this word (NUL in black on black,
// which no door screen here draws), so that the cells a stretch of output wrote can be told.
constexpr std::uint16_t kUntouched = 0x0000;

void MarkUntouched() {
  platform::TextScreen& screen = platform::Screen();
  for (int y = 1; y <= kDoorRows; ++y) {
    for (int x = 1; x <= platform::kScreenColumns; ++x) screen.SetWord(x, y, kUntouched);
  }
}

bench::DrawnCells TouchedCells(bool cleared) {
  const platform::TextScreen& screen = platform::Screen();
  bench::DrawnCells cells;
  for (int y = 1; y <= platform::kScreenRows; ++y) {
    for (int x = 1; x <= platform::kScreenColumns; ++x) {
      const int i = (y - 1) * platform::kScreenColumns + (x - 1);
      cells.words[i] = screen.Word(x, y);
      cells.written[i] = y <= kDoorRows && cells.words[i] != kUntouched;
    }
  }
  cells.cursor_x = screen.CursorX();
  cells.cursor_y = screen.CursorY();
  cells.cleared = cleared;
  return cells;
}

// The output of a door between two of its wait points.
struct Stretch {
  std::string bytes;
  bench::DrawnCells cells;
};

// Run a door body to its end, typing `keys` (one entry per wait point) as the caller; returns
// the stretch of output before each wait point. The first stretch begins with the door's
// clear screen.
std::vector<Stretch> RunDoorBody(GraphicsMode mode, const std::vector<std::string>& keys,
                                 const std::function<void()>& body,
                                 door::CallerCharset charset = door::CallerCharset::Cp437) {
  InProcessCall call(mode, true, true, charset);
  std::vector<Stretch> stretches;
  call.console().on_wait = [&] {
    stretches.push_back({call.link().Take(), TouchedCells(stretches.empty())});
    if (stretches.size() > keys.size()) {
      std::fprintf(stderr, "%s: the door waited for more keys than the script has\n", kProgram);
      std::exit(1);
    }
    MarkUntouched();
    call.link().Type(keys[stretches.size() - 1]);
  };
  MarkUntouched();
  body();
  return stretches;
}

void PrintScreenBytes(const std::string& name, GraphicsMode mode, const Stretch& stretch,
                      const std::string& how) {
  const std::string naive = bench::NaiveEncode(stretch.cells, mode, kDoorRows);
  const std::string label = name + ", " + ModeName(mode);
  bench::Print({label, bench::Count(stretch.bytes.size()), "bytes", how, kProgram});
  bench::Print({label + ": naive encoder / door",
                bench::Fixed(double(naive.size()) / double(stretch.bytes.size()), 2), "ratio",
                "naive encoder of the same cells: " + std::to_string(naive.size()) +
                    " bytes (absolute position + full SGR per run of cells)",
                kProgram});
}

// The yardstick must draw what the door drew: an ANSI terminal (libvterm) fed what came
// before plus the door's bytes shows rows 1-23 as it does fed the naive bytes instead.
void CheckNaiveEncoder(const std::string& name, const std::string& before, const Stretch& stretch) {
  screentest::VtermScreen door_caller;
  screentest::VtermScreen naive_caller;
  door_caller.Feed(before + stretch.bytes);
  naive_caller.Feed(before + bench::NaiveEncode(stretch.cells, GraphicsMode::Ansi, kDoorRows));
  const std::string differences = screentest::Differences(
      door_caller.Snapshot(), naive_caller.Snapshot(), 1, kDoorRows, /*compare_cursor=*/false);
  if (!differences.empty()) {
    std::fprintf(stderr, "%s: the naive encoder does not draw the %s as the door does:\n%s\n",
                 kProgram, name.c_str(), differences.c_str());
    std::exit(1);
  }
}

// A UTF-8 caller's stream must draw what the code page 437 one draws: libvterm as it is (a
// VT terminal in UTF-8) fed the one shows rows 1-23 as the PC-like terminal fed the other.
void CheckUtf8Screen(const std::string& name, const std::string& cp437, const std::string& utf8) {
  screentest::VtermScreen pc;
  screentest::VtermScreen vt(screentest::VtermScreen::Terminal::Vt);
  pc.Feed(cp437);
  vt.Feed(utf8);
  const std::string differences =
      screentest::Differences(pc.Snapshot(), vt.Snapshot(), 1, kDoorRows);
  if (!differences.empty()) {
    std::fprintf(stderr, "%s: the UTF-8 stream does not draw the %s as code page 437 does:\n%s\n",
                 kProgram, name.c_str(), differences.c_str());
    std::exit(1);
  }
}

// Bytes per screen for a caller at a UTF-8 terminal against code page 437, the same screens.
void PrintUtf8ScreenBytes(const std::string& options, const std::string& down) {
  const auto run = [&](GraphicsMode mode, door::CallerCharset charset, bool logon) {
    return RunDoorBody(
        mode, {logon ? "\r" : down, "\r"},
        [&] { logon ? door::LogonDoorMain(options) : door::SetupDoorMain(options); }, charset);
  };
  const struct {
    const char* name;
    bool logon;
    std::size_t stretch;
  } screens[] = {{"settings door first screen", false, 0},
                 {"settings door editor pass (one key)", false, 1},
                 {"logon door first screen with YesNo.ans", true, 0}};
  for (const GraphicsMode mode : {GraphicsMode::Plain, GraphicsMode::Ansi}) {
    for (const auto& screen : screens) {
      const std::vector<Stretch> cp437 = run(mode, door::CallerCharset::Cp437, screen.logon);
      const std::vector<Stretch> utf8 = run(mode, door::CallerCharset::Utf8, screen.logon);
      std::string cp437_bytes, utf8_bytes;
      for (std::size_t i = 0; i <= screen.stretch; ++i) {
        cp437_bytes += cp437.at(i).bytes;
        utf8_bytes += utf8.at(i).bytes;
      }
      if (mode == GraphicsMode::Ansi) CheckUtf8Screen(screen.name, cp437_bytes, utf8_bytes);
      const std::size_t a = utf8.at(screen.stretch).bytes.size();
      const std::size_t b = cp437.at(screen.stretch).bytes.size();
      bench::Print({std::string(screen.name) + ", " + ModeName(mode) + ", UTF-8 / code page 437",
                    bench::Count(a) + " / " + bench::Count(b) + " (" +
                        bench::Fixed(double(a) / double(b), 2) + " times)",
                    "bytes",
                    "the door body in process, example BBS, DOOR_CHARSET utf-8 against cp437: "
                    "bytes sent for the same screen",
                    kProgram});
    }
  }
}

void PrintDoorScreens() {
  const std::string bbs = bench::ExampleBbsPath();
  const std::string options = bbs + "/TAVRIN.CFG";
  if (chdir(bbs.c_str()) != 0) {  // the logon door finds its screens relative to here
    std::perror(bbs.c_str());
    std::exit(1);
  }
  const std::string down = "\x1B[B";  // the caller's cursor-down key
  for (GraphicsMode mode : kModes) {
    const std::vector<Stretch> setup =
        RunDoorBody(mode, {down, "\r"}, [&] { door::SetupDoorMain(options); });
    PrintScreenBytes("settings door first screen", mode, setup.at(0),
                     "setupdoor body in process, example TAVRIN.CFG: bytes sent up to its first "
                     "key wait");
    PrintScreenBytes("settings door editor pass (one key)", mode, setup.at(1),
                     "bytes sent between the first and second key wait, the key cursor-down");
    if (mode == GraphicsMode::Ansi) {
      CheckNaiveEncoder("settings door first screen", "", setup.at(0));
      CheckNaiveEncoder("settings door editor pass", setup.at(0).bytes, setup.at(1));
    }
  }
  for (GraphicsMode mode : kModes) {
    const std::vector<Stretch> logon =
        RunDoorBody(mode, {"\r", "\r"}, [&] { door::LogonDoorMain(options); });
    PrintScreenBytes("logon door first screen with YesNo.ans", mode, logon.at(0),
                     "logondoor body in process, example BBS: bytes sent up to its first key "
                     "wait");
    if (mode == GraphicsMode::Ansi) CheckNaiveEncoder("logon door first screen", "", logon.at(0));
  }
  PrintUtf8ScreenBytes(options, down);
}

// --- timed: full-screen redraw and the ANSI display ------------------------------------------

// A full door screen: 23 rows of 80 cells in eight runs of ten, each run in another colour,
// drawn as door bodies draw (clear, then per row a cursor move and colour-and-text pairs).
void DrawFullScreen() {
  static const std::uint8_t kColours[8] = {0x1F, 0x4E, 0x0A, 0x70, 0x3B, 0x0C, 0x5F, 0x07};
  static const std::string kText = "Tavrin \xB0\xB1\xB2";
  door::DoorClearScreen();
  for (int y = 1; y <= kDoorRows; ++y) {
    door::DoorGotoXY(1, y);
    for (int run = 0; run < 8; ++run) {
      door::DoorSetColor(kColours[(y + run) % 8]);
      door::DoorWrite(kText);
    }
  }
}

void BM_FullScreenRedraw(benchmark::State& state) {
  InProcessCall call(kModes[state.range(0)], false);
  for (auto _ : state) DrawFullScreen();
  state.counters["bytes"] =
      benchmark::Counter(double(call.link().bytes), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_FullScreenRedraw)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

const std::string& Art() {
  static const std::string art = bench::MakeAnsiArt(kArtBytes);
  return art;
}

// Argument 0: the status line off; 1: on, where a write that would pass column 80 on row 23
// goes into video memory a byte at a time.
void BM_ShowAnsiBytes(benchmark::State& state) {
  InProcessCall call(GraphicsMode::Ansi, false, state.range(0) == 1);
  const std::string& art = Art();
  const std::span bytes(reinterpret_cast<const std::uint8_t*>(art.data()), art.size());
  for (auto _ : state) door::ShowAnsiBytes(bytes);
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(art.size()));
  state.counters["sent"] =
      benchmark::Counter(double(call.link().bytes), benchmark::Counter::kAvgIterations);
  state.counters["sends"] =
      benchmark::Counter(double(call.link().sends), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_ShowAnsiBytes)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void PrintTimed(const std::map<std::string, bench::Measured>& results) {
  for (int m = 0; m < 3; ++m) {
    const auto found = results.find("BM_FullScreenRedraw/" + std::to_string(m));
    if (found == results.end()) continue;
    const bench::Measured& r = found->second;
    const std::string label = std::string("full-screen redraw, ") + ModeName(kModes[m]);
    const std::string how =
        "23 x 80 cells in 8 colour runs a row: clear, then DoorGotoXY/DoorSetColor/DoorWrite; "
        "median of " +
        std::to_string(r.repetitions) + " repetitions";
    bench::Print({label + ": bytes", bench::Count(r.counters.at("bytes")), "bytes", how, kProgram});
    bench::Print({label + ": time", bench::Fixed(r.real_ns / 1000, 1), "us", how, kProgram});
  }
  for (int on = 0; on <= 1; ++on) {
    const auto found = results.find("BM_ShowAnsiBytes/" + std::to_string(on));
    if (found == results.end()) continue;
    const bench::Measured& r = found->second;
    const double per_second = r.counters.at("bytes_per_second");
    const std::string status = on ? "status line on" : "status line off";
    const std::string how = "ShowAnsiBytes of a generated " + std::to_string(Art().size()) +
                            "-byte ANSI file, " + status + ", ANSI caller, link that discards (" +
                            bench::Count(r.counters.at("sent")) + " bytes sent a pass in " +
                            bench::Count(r.counters.at("sends")) + " Send calls); median of " +
                            std::to_string(r.repetitions) + " repetitions";
    const std::string name = "ANSI display throughput, in process, " + status;
    bench::Print({name, bench::Fixed(per_second / 1e6, 1), "MB/s", how, kProgram});
    bench::Print({name + " / 115200 bit/s line", bench::Count(per_second / kLineBytesPerSecond),
                  "ratio", "the figure above / 11520 bytes/s (goal: at least 50)", kProgram});
  }
}

}  // namespace

int main(int argc, char** argv) {
  PrintDoorScreens();
  PrintTimed(bench::RunBenchmarks(argc, argv));
  return 0;
}
