#include "bench/table.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <iostream>

namespace bench {
namespace {

// A cell must not break the table: a "|" would start a new column.
std::string Cell(std::string_view text) {
  std::string cell;
  for (char c : text) {
    if (c == '|')
      cell += "\\|";
    else
      cell += c;
  }
  return cell;
}

// Keeps, for every benchmark, its median aggregate, or its one run when it has no aggregates.
class MedianReporter : public benchmark::BenchmarkReporter {
 public:
  bool ReportContext(const Context&) override { return true; }

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.error_occurred) {
        std::cerr << "benchmark " << run.benchmark_name() << " failed: " << run.error_message
                  << "\n";
        continue;
      }
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      const bool single = run.run_type == Run::RT_Iteration;
      if (!median && !single) continue;
      // The family and its arguments, without the repetition and time-type parts of the name.
      std::string name = run.run_name.function_name;
      if (!run.run_name.args.empty()) name += "/" + run.run_name.args;
      if (single && medians_.count(name) != 0) continue;  // the median, once there, wins
      Measured& m = (median ? medians_[name] : singles_[name]);
      const double to_ns = 1e9 / benchmark::GetTimeUnitMultiplier(run.time_unit);
      m.real_ns = run.GetAdjustedRealTime() * to_ns;
      m.cpu_ns = run.GetAdjustedCPUTime() * to_ns;
      m.repetitions = run.repetitions;
      m.iterations = run.iterations;
      m.counters.clear();
      for (const auto& [counter, value] : run.counters) m.counters[counter] = value.value;
    }
  }

  std::map<std::string, Measured> Results() const {
    std::map<std::string, Measured> results = singles_;
    for (const auto& [name, m] : medians_) results[name] = m;
    return results;
  }

 private:
  std::map<std::string, Measured> medians_;
  std::map<std::string, Measured> singles_;
};

}  // namespace

void Print(const Figure& figure) {
  std::cout << "| " << Cell(figure.name) << " | " << Cell(figure.value) << " | "
            << Cell(figure.unit) << " | " << Cell(figure.how) << " | " << Cell(figure.program)
            << " |" << std::endl;
}

void Progress(std::string_view text) {
  std::cerr << text << std::endl;
}

std::string Fixed(double value, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

std::string Count(double value) {
  return Fixed(std::round(value), 0);
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double Percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  const double rank = std::ceil(p / 100.0 * static_cast<double>(values.size()));
  const std::size_t index = rank < 1 ? 0 : static_cast<std::size_t>(rank) - 1;
  return values[std::min(index, values.size() - 1)];
}

std::uint64_t NowNs() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                        std::chrono::steady_clock::now().time_since_epoch())
                                        .count());
}

std::map<std::string, Measured> RunBenchmarks(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  MedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return reporter.Results();
}

}  // namespace bench
