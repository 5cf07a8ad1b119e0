// The results table every benchmark program writes its figures to, the statistics they share,
// and the bridge from Google Benchmark's runs to table rows.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace bench {

// One row of the results table.
struct Figure {
  std::string name;   // what was measured
  std::string value;  // the number, formatted
  std::string unit;
  std::string how;      // how it was measured
  std::string program;  // which program made it
};

// Write one Markdown table row on standard output (bench/run puts the header above them).
void Print(const Figure& figure);

// Progress for the person waiting: standard error, never part of the table.
void Progress(std::string_view text);

// `value` with `decimals` digits after the point.
std::string Fixed(double value, int decimals);
// A count with no decimals.
std::string Count(double value);

// Median and nearest-rank percentile (p in 0..100) of a non-empty sample.
double Median(std::vector<double> values);
double Percentile(std::vector<double> values, double p);

// Monotonic clock in nanoseconds.
std::uint64_t NowNs();

// What Google Benchmark measured for one benchmark: the median over its repetitions (or the
// one run when it was not repeated).
struct Measured {
  double real_ns = 0;  // wall time per iteration
  double cpu_ns = 0;   // CPU time per iteration
  std::map<std::string, double> counters;
  std::int64_t repetitions = 1;
  std::int64_t iterations = 0;  // iterations of one repetition
};

// Run the benchmarks selected by the command line (Google Benchmark's own flags) with a
// reporter that keeps the medians instead of printing; keyed by benchmark name.
std::map<std::string, Measured> RunBenchmarks(int argc, char** argv);

}  // namespace bench
