// bench_console: what mirroring the text screen onto the sysop's terminal costs. The real
// TerminalConsole (platform/console_terminal.h, terminfo "xterm") draws on a pseudo-terminal of
// 80 x 25 whose other end a thread reads as fast as it can; each redraw is a Refresh and the
// wait until the terminal has taken every byte. Bytes per redraw are counted on the far end.
//
// Takes Google Benchmark's flags (bench/run passes the repetitions and the minimum time).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "bench/table.h"
#include "platform/console/terminal_console.h"
#include "platform/text_screen.h"

namespace {

constexpr const char* kProgram = "bench_console";

// A pseudo-terminal whose master side is drained and counted by a thread.
class DrainedPty {
 public:
  DrainedPty() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    char name[128];
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0 ||
        ptsname_r(master_, name, sizeof name) != 0) {
      std::perror("pseudo-terminal");
      std::exit(1);
    }
    winsize size{};
    size.ws_col = 80;
    size.ws_row = 25;
    ioctl(master_, TIOCSWINSZ, &size);
    slave_ = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    reader_ = std::thread([this] {
      char buffer[65536];
      while (true) {
        const ssize_t n = read(master_, buffer, sizeof buffer);
        if (n > 0) {
          bytes_ += static_cast<std::uint64_t>(n);
        } else if (n < 0 && errno == EINTR) {
          continue;
        } else {
          return;  // EIO once the slave side is closed
        }
      }
    });
  }
  ~DrainedPty() {
    if (slave_ >= 0) close(slave_);
    reader_.join();
    close(master_);
  }

  int slave() const { return slave_; }
  // Bytes read so far, once nothing more has come for 20 ms.
  std::uint64_t SettledBytes() const {
    std::uint64_t seen = bytes_.load();
    while (true) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      const std::uint64_t now = bytes_.load();
      if (now == seen) return now;
      seen = now;
    }
  }

 private:
  int master_ = -1;
  int slave_ = -1;
  std::atomic<std::uint64_t> bytes_{0};
  std::thread reader_;
};

// Fill the screen with text in colour runs of eight cells: `shift` picks other characters and
// colours, so that two screens of different shifts differ in every cell.
void Fill(platform::TextScreen& screen, int shift) {
  static const std::uint8_t kGlyphs[] = {'T',  'a',  'v',  'r',  'i',  'n',  0xB0, 0xB1,
                                         0xB2, 0xDB, 0xC4, 0xCD, 0xBA, 0xC9, 0x03, 0x0E};
  for (int y = 1; y <= platform::kScreenRows; ++y) {
    for (int x = 1; x <= platform::kScreenColumns; ++x) {
      const std::uint8_t ch = kGlyphs[(x + y + shift) % 16];
      const std::uint8_t attr =
          static_cast<std::uint8_t>(((x / 8 + y + shift) % 7 + 1) | (((x / 8 + shift) % 8) << 4));
      screen.SetWord(x, y, static_cast<std::uint16_t>(attr << 8 | ch));
    }
  }
}

// Redraw on the console, alternating between screens `a` and `b` (their versions differ, so
// every refresh has work to do).
void Mirror(benchmark::State& state, const platform::TextScreen& a, const platform::TextScreen& b) {
  DrainedPty pty;
  std::unique_ptr<platform::TerminalConsole> console =
      platform::TerminalConsole::Open(pty.slave(), false, "xterm");
  if (!console) {
    state.SkipWithError("not a terminal");
    return;
  }
  console->Refresh(b);  // the first draw clears and paints everything: not counted
  console->FlushOutput(1000);
  const std::uint64_t before = pty.SettledBytes();
  bool flip = false;
  for (auto _ : state) {
    console->Refresh(flip ? b : a);
    console->FlushOutput(1000);
    flip = !flip;
  }
  const std::uint64_t after = pty.SettledBytes();
  state.counters["bytes"] =
      benchmark::Counter(double(after - before), benchmark::Counter::kAvgIterations);
  console->Restore();
}

void BM_MirrorFullScreen(benchmark::State& state) {
  platform::TextScreen a;
  platform::TextScreen b;
  Fill(a, 0);
  Fill(b, 5);
  // Two more changes than `a`, so that the versions differ: the console skips a screen whose
  // version it has drawn.
  const std::uint16_t first = b.Word(1, 1);
  b.SetWord(1, 1, static_cast<std::uint16_t>(first ^ 1));
  b.SetWord(1, 1, first);
  Mirror(state, a, b);
}
BENCHMARK(BM_MirrorFullScreen)->Unit(benchmark::kMicrosecond);

void BM_MirrorOneCell(benchmark::State& state) {
  platform::TextScreen a;
  Fill(a, 0);
  platform::TextScreen b = a;
  b.SetWord(40, 12, static_cast<std::uint16_t>(0x1E00 | '*'));
  Mirror(state, a, b);
}
BENCHMARK(BM_MirrorOneCell)->Unit(benchmark::kMicrosecond);

void BM_MirrorNoChange(benchmark::State& state) {
  platform::TextScreen a;
  Fill(a, 0);
  Mirror(state, a, a);
}
BENCHMARK(BM_MirrorNoChange)->Unit(benchmark::kMicrosecond);

void PrintResults(const std::map<std::string, bench::Measured>& results) {
  struct Row {
    const char* benchmark;
    const char* name;
    const char* what;
  };
  const Row rows[] = {
      {"BM_MirrorFullScreen", "console mirror, full-screen change",
       "every one of the 2000 cells changed"},
      {"BM_MirrorOneCell", "console mirror, one-cell change", "one cell changed"},
      {"BM_MirrorNoChange", "console mirror, refresh with nothing changed",
       "nothing changed (each key wait refreshes)"},
  };
  for (const Row& row : rows) {
    const auto found = results.find(row.benchmark);
    if (found == results.end()) continue;
    const bench::Measured& r = found->second;
    const std::string how = std::string("TerminalConsole on an 80x25 pseudo-terminal (xterm), ") +
                            row.what + "; Refresh + wait until the terminal took it; median of " +
                            std::to_string(r.repetitions) + " repetitions";
    bench::Print({std::string(row.name) + ": bytes", bench::Count(r.counters.at("bytes")), "bytes",
                  how, kProgram});
    bench::Print(
        {std::string(row.name) + ": time", bench::Fixed(r.real_ns / 1000, 2), "us", how, kProgram});
  }
}

}  // namespace

int main(int argc, char** argv) {
  PrintResults(bench::RunBenchmarks(argc, argv));
  return 0;
}
