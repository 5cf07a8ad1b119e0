// Benchmarks of tavrin: what hosting a door through `tavrin run` costs the caller at start-up,
// and the option store's time per run, each with an SQLite store and a PostgreSQL one side by
// side. Not tests; bench/run prints the rows.
//
//   bench_tavrin [--runs=N] [--only=startup,charset,store,fifty,list] [--baseline=DIR]
//
//   --baseline=DIR  the build directory of an earlier revision: its tavrin/tavrin is measured
//                   in turn with this one in the start-up figures (running this build's door)
//
//   startup  process start to the caller's first byte: setupdoor alone, and the same door
//            through tavrin run with a DOOR32.SYS and each store (runs interleaved, so all see
//            the same load)
//   charset  process start to the caller's whole first screen through tavrin run: cp437 given
//            outright, and auto (the default) for a terminal that answers the question at once
//            and for one that never answers
//   store    opening the store, reading one caller and storing their flags in a transaction
//   fifty    fifty nodes storing their results at the same moment
//   list     tavrin options list on a store of a million callers, against the sqlite3 shell's
//            query of the same rows: time and peak memory
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "bench/door_launch.h"
#include "bench/table.h"
#include "tavrin/node_dir.h"
#include "tavrin/store.h"
#include "tests/support/bbs_fixture.h"
#include "tests/support/postgres_server.h"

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

// The stores a run of the benchmark compares: an SQLite file, and a database on a PostgreSQL
// server of the benchmark's own (the tests' server, with PostgreSQL's own durable settings).
struct Stores {
  std::string sqlite;
  std::string postgres;
};

std::string NewStore(bool postgres, const bbs::BbsDir& dir, const std::string& file) {
  if (!postgres) return dir.Path(file);
  pgtest::Server& server = pgtest::Server::Shared(pgtest::Durability::Default);
  if (!server.running()) Fail("no PostgreSQL server", server.error());
  const std::string database = server.NewDatabase();
  if (database.empty()) Fail("no database", server.error());
  return server.Uri(database);
}

// How the PostgreSQL figures were taken (after NewStore(true, ...)).
std::string PostgresHow() {
  static const std::string how =
      "PostgreSQL " +
      pgtest::Server::Shared(pgtest::Durability::Default).Query("postgres", "SHOW server_version") +
      " on this machine, a Unix socket, trust authentication, fsync and synchronous commit on";
  return how;
}

std::string StoreLabel(bool postgres) {
  return postgres ? "a PostgreSQL store" : "an SQLite store";
}

// How many entries of other programs the crowded TMPDIR of the start-up figures holds.
constexpr int kCrowdedEntries = 1000;
// How many node directories of other running nodes the TMPDIR of another kind holds.
constexpr int kOtherNodes = 200;

// Start-up through tavrin run against the door alone: this build's tavrin with each store and,
// given `baseline` (an earlier revision's build directory), that revision's tavrin with the
// SQLite store, running this build's door. All in turn, so that every kind sees the same load.
//
// tavrin looks through TMPDIR at each start for node directories whose tavrin is gone, so its
// start grows with everything else TMPDIR holds (the kernel hands the whole directory over).
// The runs have a TMPDIR of their own, empty but for their nodes, where the machine's /tmp may
// hold whatever other programs left there; two more kinds give this tavrin a TMPDIR crowded
// with kCrowdedEntries directories of other programs, and one holding the node directories of
// kOtherNodes nodes whose tavrin runs (named after this benchmark, which runs), each of which
// the look asks after.
void Startup(int runs, const std::string& baseline) {
  bench::Progress("bench_tavrin: start-up, " + std::to_string(runs) + " runs of each");
  bbs::BbsDir store_dir;  // one store of each kind for all runs, as on a BBS
  const std::string own_tmp = store_dir.MakeDir("tmp");
  const std::string crowded_tmp = store_dir.MakeDir("crowded");
  for (int i = 0; i < kCrowdedEntries; ++i) store_dir.MakeDir("crowded/other." + std::to_string(i));
  const std::string nodes_tmp = store_dir.MakeDir("nodes");
  const std::optional<tavrin::NodeDirOwner> owner = tavrin::ThisProcessAsOwner();
  if (owner) {
    for (int i = 0; i < kOtherNodes; ++i) {
      store_dir.MakeDir("nodes/tavrin-node-" + std::to_string(owner->pid) + "-" +
                        std::to_string(owner->start) + "-n" + std::to_string(100000 + i));
    }
  }
  struct Hosted {
    std::string tavrin;
    std::string store;
    bool postgres;
    bool before;
    std::string tmpdir;
    std::string tmp_how;    // what that TMPDIR holds, for the table's "how"
    std::string tmp_whose;  // the same for the figure's name, or empty
    std::vector<double> ms = {}, added = {};
  };
  const std::string own_how = ", a TMPDIR of the runs' own";
  std::vector<Hosted> kinds = {
      {TAVRIN_PATH, NewStore(false, store_dir, "tavrin.sqlite"), false, false, own_tmp, own_how,
       ""},
      {TAVRIN_PATH, NewStore(true, store_dir, ""), true, false, own_tmp, own_how, ""}};
  if (!baseline.empty()) {
    kinds.push_back({baseline + "/tavrin/tavrin", NewStore(false, store_dir, "before.sqlite"),
                     false, true, own_tmp, own_how, ""});
  }
  kinds.push_back(
      {TAVRIN_PATH, NewStore(false, store_dir, "crowded.sqlite"), false, false, crowded_tmp,
       ", TMPDIR holding " + std::to_string(kCrowdedEntries) + " directories of other programs",
       ", a crowded TMPDIR"});
  if (owner) {
    kinds.push_back({TAVRIN_PATH, NewStore(false, store_dir, "nodes.sqlite"), false, false,
                     nodes_tmp,
                     ", TMPDIR holding the node directories of " + std::to_string(kOtherNodes) +
                         " other nodes whose tavrin runs",
                     ", " + std::to_string(kOtherNodes) + " other nodes running"});
  }
  const char* const tmpdir = std::getenv("TMPDIR");
  const std::string machine_tmp = tmpdir != nullptr ? tmpdir : "";
  std::vector<double> alone, least_host;
  for (int run = 0; run < runs; ++run) {
    bench::Node door_node(bench::Call::RemoteAnsi);
    const double a = FirstByteMs(SETUPDOOR_PATH, {door_node.OptionFile()}, door_node);
    alone.push_back(a);
    bench::Node spawn_node(bench::Call::RemoteAnsi);
    least_host.push_back(FirstByteMs(BENCH_ANCHOR_PATH,
                                     {"spawn", SETUPDOOR_PATH, spawn_node.OptionFile()},
                                     spawn_node) -
                         a);
    for (Hosted& kind : kinds) {
      bench::Node bbs_node(bench::Call::RemoteAnsi);
      bbs_node.WriteFile("DOOR32.SYS", Door32Sys());
      setenv("TMPDIR", kind.tmpdir.c_str(), 1);  // for tavrin, who has it from the benchmark
      const double h = FirstByteMs(kind.tavrin,
                                   {"run", "--store", kind.store, bbs_node.path() + "/DOOR32.SYS",
                                    SETUPDOOR_PATH, bbs_node.OptionFile()},
                                   bbs_node);
      if (tmpdir != nullptr) {
        setenv("TMPDIR", machine_tmp.c_str(), 1);
      } else {
        unsetenv("TMPDIR");
      }
      kind.ms.push_back(h);
      kind.added.push_back(h - a);
    }
  }
  const std::string how =
      "setupdoor, ANSI caller at 38400 on a socketpair, no console; from just before fork "
      "to the first byte on the caller's end";
  PrintLatency("start-up to the caller's first byte, the door alone", alone, how,
               Program("setupdoor"));
  bench::Print(
      {"the least a host adds to the start-up: a static program that only runs the "
       "door and waits for it, median",
       bench::Fixed(bench::Median(least_host), 3), "ms",
       "bench_anchor spawn setupdoor (linked -static: fork, exec, wait) minus the door "
       "alone, in turn with the runs above",
       Program("bench_anchor")});
  for (const Hosted& kind : kinds) {
    const std::string store_how =
        (kind.postgres ? std::string(", ") + PostgresHow() : std::string(", WAL mode")) +
        kind.tmp_how;
    const std::string whose =
        (kind.before ? " (before: the tavrin of " + baseline + ")" : std::string()) +
        kind.tmp_whose;
    PrintLatency("start-up to the caller's first byte, through tavrin run with " +
                     StoreLabel(kind.postgres) + whose,
                 kind.ms, how + ", DOOR32.SYS comm type 1, a store of one caller" + store_how,
                 Program("tavrin"));
    bench::Print(
        {"tavrin run's added start-up time with " + StoreLabel(kind.postgres) + whose + ", median",
         bench::Fixed(bench::Median(kind.added), 3), "ms",
         "through tavrin run minus the door alone, runs one after the other, all "
         "kinds in turn (goal: within 1 ms)" +
             store_how,
         Program("tavrin")});
  }
}

// The end of setupdoor's first screen: the second help line of item 1, drawn last.
constexpr const char* kFirstScreenEnd = "under N.";

// Process start to the caller's whole first screen through tavrin run, in ms: with `args`
// before the drop file, and, when `answer` is not empty, the caller's terminal answering the
// door's question with it as soon as the question has come.
double FirstScreenMs(const std::vector<std::string>& args, const std::string& answer,
                     const std::string& store) {
  bench::Node node(bench::Call::RemoteAnsi);
  node.WriteFile("DOOR32.SYS", Door32Sys());
  std::vector<std::string> all = {"run", "--store", store};
  all.insert(all.end(), args.begin(), args.end());
  all.insert(all.end(), {node.path() + "/DOOR32.SYS", SETUPDOOR_PATH, node.OptionFile()});
  bench::LaunchedDoor door(TAVRIN_PATH, all, node);
  if (!answer.empty()) {
    if (!door.ReadUntil("\x1b[6n").arrived) Fail("tavrin asked nothing", door.Stderr());
    door.Send(answer);
  }
  const bench::LaunchedDoor::Arrival screen = door.ReadUntil(kFirstScreenEnd);
  if (!screen.arrived) Fail("no first screen", door.Stderr());
  const double ms = double(screen.last_ns - door.started_ns()) / 1e6;
  door.HangUp();
  if (door.Wait() != 0) Fail("tavrin did not end with 0", door.Stderr());
  return ms;
}

void CharsetStartup(int runs) {
  bench::Progress("bench_tavrin: the caller's charset at start-up, " + std::to_string(runs) +
                  " runs of each");
  bbs::BbsDir store_dir;
  const std::string store = NewStore(false, store_dir, "tavrin.sqlite");
  std::vector<double> given, answered, silent;
  // The three in turn, each run starting with another, so that none is always first.
  for (int run = 0; run < runs; ++run) {
    for (int i = 0; i < 3; ++i) {
      switch ((run + i) % 3) {
        case 0:
          given.push_back(FirstScreenMs({"--charset", "cp437"}, "", store));
          break;
        case 1:
          answered.push_back(FirstScreenMs({}, "\x1b[2;2R", store));  // a UTF-8 terminal
          break;
        case 2:
          silent.push_back(FirstScreenMs({}, "", store));
          break;
      }
    }
  }
  const std::string how =
      "setupdoor through tavrin run, DOOR32.SYS comm type 1, ANSI caller at 38400 on a "
      "socketpair, an SQLite store, no console; from just before fork to the last byte of the "
      "first screen";
  PrintLatency("start-up to the caller's first screen, --charset cp437", given, how,
               Program("tavrin"));
  PrintLatency("start-up to the caller's first screen, auto, a terminal that answers at once",
               answered, how + ", the answer sent as the question comes", Program("tavrin"));
  PrintLatency("start-up to the caller's first screen, auto, a terminal that never answers", silent,
               how, Program("tavrin"));
  bench::Print({"the question's cost, a terminal that answers at once / never answers, median",
                bench::Fixed(bench::Median(answered) - bench::Median(given), 3) + " / " +
                    bench::Fixed(bench::Median(silent) - bench::Median(given), 1),
                "ms", "against --charset cp437, the three in turn, each run starting with another",
                Program("tavrin")});
}

void StoreTime(int runs, bool postgres) {
  bench::Progress("bench_tavrin: store on " + StoreLabel(postgres) + ", " + std::to_string(runs) +
                  " runs");
  bbs::BbsDir dir;
  const std::string place = NewStore(postgres, dir, "tavrin.sqlite");
  const tavrin::CallerKey key{12, "Ann Caller"};
  std::vector<double> open_get, put;
  for (int run = 0; run < runs; ++run) {
    std::string error;
    const std::uint64_t start = bench::NowNs();
    std::unique_ptr<tavrin::OptionStore> store =
        tavrin::OpenOptionStore(place, tavrin::StoreOpening::Create, error);
    if (store == nullptr) Fail(error);
    tavrin::StoredFlags flags;
    bool found = false;
    if (!store->Get(key, flags, found, error)) Fail(error);
    store->Idle();  // as tavrin run lets a server connection go while the door runs
    const std::uint64_t got = bench::NowNs();
    tavrin::FlagChange change{flags, flags, tavrin::StoreClockNow()};
    change.after.flags_c = static_cast<std::uint8_t>(run + 1);
    if (!store->Put(key, change, error)) Fail(error);
    store.reset();
    const std::uint64_t done = bench::NowNs();
    if (run == 0) continue;  // the first run made the store
    open_get.push_back(double(got - start) / 1e3);
    put.push_back(double(done - got) / 1e3);
  }
  const std::string how = (postgres ? std::string("in process, ") + PostgresHow()
                                    : "in process, a store on " + dir.path() +
                                          "'s file system, WAL mode, synchronous NORMAL") +
                          "; median of " + std::to_string(open_get.size()) + " runs";
  bench::Print({"option store on " + StoreLabel(postgres) + ": open and read the caller, per run",
                bench::Fixed(bench::Median(open_get), 1), "us", how, Program("tavrin")});
  bench::Print({"option store on " + StoreLabel(postgres) +
                    ": store the flags in one transaction and close, per run" +
                    (postgres ? " (connecting again)" : ""),
                bench::Fixed(bench::Median(put), 1), "us", how, Program("tavrin")});
}

// All of `count` bytes from `fd`; false at the end of the file first.
bool ReadBytes(int fd, int count) {
  char byte;
  for (int got = 0; got < count;) {
    const ssize_t n = read(fd, &byte, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    ++got;
  }
  return true;
}

// Fifty nodes store their callers' results in the same moment, each a process of its own that
// opened the store and read its caller first (as tavrin run has when its door ends): from the
// moment all are let go until the last has stored, per round.
void FiftyAtOnce(int rounds, bool postgres) {
  constexpr int kNodes = 50;
  bench::Progress("bench_tavrin: fifty nodes storing at once on " + StoreLabel(postgres) + ", " +
                  std::to_string(rounds) + " rounds");
  bbs::BbsDir dir;
  const std::string place = NewStore(postgres, dir, "tavrin.sqlite");
  std::vector<double> ms;
  for (int round = 0; round < rounds; ++round) {
    int ready[2], go[2], done[2];
    if (pipe(ready) != 0 || pipe(go) != 0 || pipe(done) != 0) Fail("pipe");
    std::vector<pid_t> nodes;
    for (int n = 0; n < kNodes; ++n) {
      const pid_t pid = fork();
      if (pid < 0) Fail("fork");
      if (pid == 0) {
        close(go[1]);
        std::string error;
        auto store = tavrin::OpenOptionStore(place, tavrin::StoreOpening::Create, error);
        const tavrin::CallerKey key{n, "Caller " + std::to_string(n)};
        tavrin::StoredFlags flags;
        bool found = false;
        if (store == nullptr || !store->Get(key, flags, found, error)) _exit(1);
        store->Idle();
        // Ready; then the end of `go`, when the benchmark closes it, lets every node go at once.
        if (write(ready[1], "r", 1) != 1 || ReadBytes(go[0], 1)) _exit(1);
        tavrin::FlagChange change{flags, flags, tavrin::StoreClockNow()};
        change.after.flags_c = static_cast<std::uint8_t>(round + 1);
        const bool stored = store->Put(key, change, error);
        if (!stored) std::fprintf(stderr, "%s\n", error.c_str());
        _exit(stored && write(done[1], "d", 1) == 1 ? 0 : 1);
      }
      nodes.push_back(pid);
    }
    close(ready[1]);
    close(done[1]);
    close(go[0]);
    if (!ReadBytes(ready[0], kNodes)) Fail("a node could not open the store");
    const std::uint64_t start = bench::NowNs();
    close(go[1]);
    const bool all = ReadBytes(done[0], kNodes);
    const std::uint64_t end = bench::NowNs();
    for (const pid_t pid : nodes) waitpid(pid, nullptr, 0);
    close(ready[0]);
    close(done[0]);
    if (!all) Fail("a node could not store");
    ms.push_back(double(end - start) / 1e6);
  }
  bench::Print(
      {"fifty nodes storing their results at once on " + StoreLabel(postgres) +
           ", the last one done",
       bench::Fixed(bench::Median(ms), 2), "ms",
       std::string("50 processes that each opened the store and read a caller, let go together; "
                   "each stores one changed caller in its transaction") +
           (postgres ? std::string(" (connecting again, as tavrin run does), ") + PostgresHow()
                     : ", WAL mode, synchronous NORMAL") +
           "; median of " + std::to_string(rounds) + " rounds",
       Program("tavrin")});
}

// A store of `callers` callers made by tavrin (its schema, WAL mode) and filled in one
// transaction through SQLite itself, which is far faster than a Merge of that many.
void FillStore(const std::string& path, int callers) {
  std::string error;
  if (tavrin::OpenOptionStore(path, tavrin::StoreOpening::Create, error) == nullptr) {
    Fail("cannot make the store", error);
  }
  sqlite3* db = nullptr;
  sqlite3_stmt* insert = nullptr;
  // A cache that holds the whole store: a transaction larger than the cache spills pages into
  // the WAL again and again.
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK ||
      sqlite3_exec(db, "PRAGMA cache_size = -262144; BEGIN", nullptr, nullptr, nullptr) !=
          SQLITE_OK ||
      sqlite3_prepare_v2(db, "INSERT INTO callers VALUES (?1, ?2, ?3, ?4, ?5)", -1, &insert,
                         nullptr) != SQLITE_OK) {
    Fail("cannot fill the store", sqlite3_errmsg(db));
  }
  for (int n = 1; n <= callers; ++n) {
    const std::string name = "Caller " + std::to_string(std::int64_t{n} * 7919 % 1000003);
    sqlite3_bind_int64(insert, 1, n);
    sqlite3_bind_text(insert, 2, name.c_str(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int(insert, 3, n % 256);
    sqlite3_bind_int(insert, 4, (n / 256) % 256);
    sqlite3_bind_int64(insert, 5, 1700000000000000 + std::int64_t{n} * 1000003);
    if (sqlite3_step(insert) != SQLITE_DONE) Fail("cannot fill the store", sqlite3_errmsg(db));
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
    Fail("cannot fill the store", sqlite3_errmsg(db));
  }
  sqlite3_close(db);
}

// A program run to its end with its output into /dev/null: wall time and peak resident set.
struct Ran {
  double ms = 0;
  double peak_mib = 0;
};

Ran RunToDevNull(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const std::uint64_t start = bench::NowNs();
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_WRONLY);
    if (null < 0 || dup2(null, STDOUT_FILENO) < 0) _exit(126);
    execvp(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  const std::uint64_t end = bench::NowNs();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) Fail(argv[0] + " failed");
  return {double(end - start) / 1e6, double(usage.ru_maxrss) / 1024.0};
}

void ListMillion(int rounds) {
  constexpr int kCallers = 1000000;
  bench::Progress("bench_tavrin: list, a store of " + bench::Count(kCallers) + " callers, " +
                  std::to_string(rounds) + " rounds");
  bbs::BbsDir dir;
  const std::string store = dir.Path("tavrin.sqlite");
  FillStore(store, kCallers);
  const std::vector<std::string> tavrin = {TAVRIN_PATH, "options", "--store", store, "list"};
  const std::vector<std::string> shell = {
      "sqlite3", "-readonly", store,
      "SELECT number, name, flags_c, flags_d, stored_at FROM callers ORDER BY number, name"};
  std::vector<double> tavrin_ms, shell_ms, ratio, tavrin_mib, shell_mib;
  for (int round = 0; round < rounds; ++round) {
    const Ran t = RunToDevNull(tavrin), q = RunToDevNull(shell);
    tavrin_ms.push_back(t.ms);
    shell_ms.push_back(q.ms);
    ratio.push_back(t.ms / q.ms);
    tavrin_mib.push_back(t.peak_mib);
    shell_mib.push_back(q.peak_mib);
  }
  const std::string how = bench::Count(kCallers) +
                          " callers in a WAL store, output to /dev/null; median of " +
                          std::to_string(rounds) + " rounds, the two in turn";
  bench::Print({"options list of a million callers, time",
                bench::Fixed(bench::Median(tavrin_ms), 0), "ms",
                how + "; the text list with its decoded fields", Program("tavrin")});
  bench::Print({"the same rows from the sqlite3 shell, time",
                bench::Fixed(bench::Median(shell_ms), 0), "ms",
                how + "; sqlite3 -readonly, the five columns as they are", "sqlite3"});
  bench::Print({"options list against the sqlite3 shell, time",
                bench::Fixed(bench::Median(ratio), 2), "x", how + " (goal: within 1.5 times)",
                Program("tavrin")});
  bench::Print({"options list of a million callers, peak memory",
                bench::Fixed(bench::Median(tavrin_mib), 1), "MiB",
                how + "; the process's peak resident set (wait4)", Program("tavrin")});
  bench::Print({"the same rows from the sqlite3 shell, peak memory",
                bench::Fixed(bench::Median(shell_mib), 1), "MiB",
                how + "; the process's peak resident set (wait4)", "sqlite3"});
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 50;
  std::string baseline;
  std::set<std::string> only;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.starts_with("--runs=") && std::atoi(arg.c_str() + 7) > 0) {
      runs = std::atoi(arg.c_str() + 7);
    } else if (arg.starts_with("--baseline=") && arg.size() > 11) {
      baseline = arg.substr(11);
    } else if (arg.starts_with("--only=")) {
      std::stringstream parts(arg.substr(7));
      for (std::string part; std::getline(parts, part, ',');) only.insert(part);
    } else {
      Fail("unknown argument " + arg);
    }
  }
  const auto wanted = [&](const char* name) { return only.empty() || only.count(name) != 0; };
  if (wanted("startup")) Startup(runs, baseline);
  if (wanted("charset")) CharsetStartup(std::max(runs / 2, 10));
  if (wanted("store")) {
    for (const bool postgres : {false, true}) StoreTime(std::max(runs, 200), postgres);
  }
  if (wanted("fifty")) {
    for (const bool postgres : {false, true}) FiftyAtOnce(std::max(runs / 5, 5), postgres);
  }
  if (wanted("list")) ListMillion(std::max(runs / 10, 3));
  return 0;
}
