// Benchmarks of tavrin: what hosting a door through `tavrin run` costs the caller at start-up,
// and the option store's time per run. Not tests; bench/run prints the rows.
//
//   bench_tavrin [--runs=N]
//
//   startup  process start to the caller's first byte: setupdoor alone, and the same door
//            through tavrin run with a DOOR32.SYS (runs interleaved, so both see the same load)
//   store    opening the store, reading one caller and storing their flags in a transaction
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/door_launch.h"
#include "bench/table.h"
#include "tavrin/option_store.h"
#include "tests/support/bbs_fixture.h"

namespace {

constexpr const char* kProgram = "bench_tavrin";

[[noreturn]] void Fail(const std::string& what, const std::string& detail = "") {
  bench::Progress(std::string(kProgram) + ": " + what + (detail.empty() ? "" : "\n" + detail));
  std::exit(1);
}

std::string Program(const char* name) {
  return std::string(name) + " (" + kProgram + ")";
}

// DOOR32.SYS for the example's remote ANSI caller on the benchmark's socket (descriptor 3).
std::string Door32Sys() {
  return "1\r\n3\r\n38400\r\nBench BBS\r\n12\r\nAnn Caller\r\nAnnie\r\n100\r\n60\r\n1\r\n1\r\n";
}

// Process start to the caller's first byte, in ms; the door is then hung up and waited for.
double FirstByteMs(const std::string& program, const std::vector<std::string>& args,
                   const bench::Node& node) {
  bench::LaunchedDoor door(program, args, node);
  const bench::LaunchedDoor::Arrival arrival = door.ReadUntil("\x1b");
  if (!arrival.arrived) Fail(program + " sent nothing", door.Stderr());
  const double ms = double(arrival.first_ns - door.started_ns()) / 1e6;
  door.HangUp();
  if (door.Wait() != 0) Fail(program + " did not end with 0", door.Stderr());
  return ms;
}

void PrintLatency(const std::string& name, const std::vector<double>& ms, const std::string& how,
                  const std::string& program) {
  const std::string sample = how + "; " + std::to_string(ms.size()) + " runs";
  bench::Print({name + ", median", bench::Fixed(bench::Median(ms), 3), "ms", sample, program});
  bench::Print({name + ", p95", bench::Fixed(bench::Percentile(ms, 95), 3), "ms", sample, program});
}

void Startup(int runs) {
  bench::Progress("bench_tavrin: start-up, " + std::to_string(runs) + " runs of each");
  bbs::BbsDir store_dir;  // one store for all runs, as on a BBS
  const std::string store = store_dir.Path("tavrin.sqlite");
  std::vector<double> alone, hosted, added;
  for (int run = 0; run < runs; ++run) {
    bench::Node door_node(bench::Call::RemoteAnsi);
    const double a = FirstByteMs(SETUPDOOR_PATH, {door_node.OptionFile()}, door_node);
    bench::Node bbs_node(bench::Call::RemoteAnsi);
    bbs_node.WriteFile("DOOR32.SYS", Door32Sys());
    const double h = FirstByteMs(TAVRIN_PATH,
                                 {"run", "--store", store, bbs_node.path() + "/DOOR32.SYS",
                                  SETUPDOOR_PATH, bbs_node.OptionFile()},
                                 bbs_node);
    alone.push_back(a);
    hosted.push_back(h);
    added.push_back(h - a);
  }
  const std::string how =
      "setupdoor, ANSI caller at 38400 on a socketpair, no console; from just before fork "
      "to the first byte on the caller's end";
  PrintLatency("start-up to the caller's first byte, the door alone", alone, how,
               Program("setupdoor"));
  PrintLatency("start-up to the caller's first byte, through tavrin run", hosted,
               how + ", DOOR32.SYS comm type 1, a store of one caller", Program("tavrin"));
  bench::Print({"tavrin run's added start-up time, median", bench::Fixed(bench::Median(added), 3),
                "ms",
                "through tavrin run minus the door alone, pairs of runs one after the other "
                "(goal: under 2 ms)",
                Program("tavrin")});
}

void StoreTime(int runs) {
  bench::Progress("bench_tavrin: store, " + std::to_string(runs) + " runs");
  bbs::BbsDir dir;
  const std::string path = dir.Path("tavrin.sqlite");
  const tavrin::CallerKey key{12, "Ann Caller"};
  std::vector<double> open_get, put;
  for (int run = 0; run < runs; ++run) {
    std::string error;
    const std::uint64_t start = bench::NowNs();
    std::unique_ptr<tavrin::OptionStore> store =
        tavrin::OpenOptionStore(path, tavrin::StoreOpening::kCreate, error);
    if (store == nullptr) Fail(error);
    tavrin::StoredFlags flags;
    bool found = false;
    if (!store->Get(key, flags, found, error)) Fail(error);
    const std::uint64_t got = bench::NowNs();
    tavrin::FlagChange change{flags, flags, tavrin::StoreClockNow()};
    change.after.flags_c = static_cast<std::uint8_t>(run + 1);
    if (!store->Put(key, change, error)) Fail(error);
    store.reset();
    const std::uint64_t done = bench::NowNs();
    if (run == 0) continue;  // the first run made the file
    open_get.push_back(double(got - start) / 1e3);
    put.push_back(double(done - got) / 1e3);
  }
  const std::string how = "in process, a store on " + dir.path() +
                          "'s file system, WAL mode, synchronous NORMAL; median of " +
                          std::to_string(open_get.size()) + " runs";
  bench::Print({"option store: open and read the caller, per run",
                bench::Fixed(bench::Median(open_get), 1), "us", how, Program("tavrin")});
  bench::Print({"option store: store the flags in one transaction and close, per run",
                bench::Fixed(bench::Median(put), 1), "us", how, Program("tavrin")});
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 50;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.starts_with("--runs=") && std::atoi(arg.c_str() + 7) > 0) {
      runs = std::atoi(arg.c_str() + 7);
    } else {
      Fail("unknown argument " + arg);
    }
  }
  Startup(runs);
  StoreTime(std::max(runs, 200));
  return 0;
}
