/*
 * A console reporter prints the usual table and also files run times, in seconds, in a map. After
 * the runs, that map goes to the caller's callback for its summary lines. printRatio divides two
 * of its entries.
 */
#include "Ratios.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>

namespace vumo::bench {

namespace {

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // Colours only on a terminal, so a captured log reads as plain text.
  RatioReporter() : ConsoleReporter(::isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      // A failed run gets no entry, so printRatio stays silent about ratios that need it.
      if (run.error_occurred) {
        continue;
      }
      // CPU time, as the machine may be shared; with repetitions the median stands for the run.
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      if (median || (run.run_type == Run::RT_Iteration && run.repetitions <= 1)) {
        std::string name = run.run_name.function_name;
        // The key leaves out suffixes such as the iteration count: refreshPhase with argument 20
        // is filed as "refreshPhase/20".
        if (!run.run_name.args.empty()) {
          name += "/" + run.run_name.args;
        }
        // Adjusted times come in the run's own unit: 2.5 ms divided by 1e3 is stored as 0.0025.
        const double unit = benchmark::GetTimeUnitMultiplier(run.time_unit);
        seconds[name] = run.GetAdjustedCPUTime() / unit;
        seconds[name + "@real"] = run.GetAdjustedRealTime() / unit;
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }

  Seconds seconds;
};

}  // namespace

int runWithRatios(int argc, char** argv, const std::function<void(const Seconds&)>& ratios) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
    return 1;
  }
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::fflush(stdout);
  ratios(reporter.seconds);
  std::fflush(stdout);
  benchmark::Shutdown();
  return 0;
}

void printRatio(const Seconds& seconds, const std::string& name, const std::string& a, const std::string& b,
                const std::string& note) {
  const auto ia = seconds.find(a), ib = seconds.find(b);
  // A divisor of zero or less is treated like a missing entry, which avoids dividing by zero.
  if (ia == seconds.end() || ib == seconds.end() || ib->second <= 0) {
    return;
  }
  std::printf("ratio %s %.3f%s%s\n", name.c_str(), ia->second / ib->second, note.empty() ? "" : " ",
              note.c_str());
}

}  // namespace vumo::bench
