// Building 30 day reports over a device's whole event list, against the floor of one plain pass
// that only sums durations; and what a report costs as the history grows: the newest day's
// report and a 30-day backfill on a heavy phone (450 unlocks a day) with 365 days of history,
// beside the same with 30 days.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "Ratios.h"
#include "TempFolder.h"
#include "biome/Fixture.h"
#include "vumo/AppNames.h"
#include "vumo/Calendar.h"
#include "vumo/DayReport.h"

namespace {

using vumo::Timestamp;

constexpr int days = 30;

const vumo::Calendar& calendar() {
  static const vumo::Calendar zone = vumo::Calendar::named("America/New_York").value();
  return zone;
}

// 2025-03-01 in New York (noon, 17:00 UTC); the 30 days include the clock change of 2025-03-09.
Timestamp firstDay() { return calendar().startOfDay(762541200.0); }

// `count` events over the 30 days: back-to-back sessions of a few seconds to a few minutes,
// with a mix of named, derived and system-screen identifiers.
const std::vector<vumo::FocusEvent>& events(std::size_t count) {
  static std::map<std::size_t, std::vector<vumo::FocusEvent>> cache;
  auto& list = cache[count];
  if (!list.empty()) {
    return list;
  }
  std::vector<std::string> apps;
  for (const auto& [bundleID, name] : vumo::AppNames::builtIn()) {
    apps.push_back(bundleID);
  }
  std::sort(apps.begin(), apps.end());
  apps.resize(60);
  for (int i = 0; i < 20; ++i) {
    apps.push_back("com.example.app" + std::to_string(i) + ".ios");
  }
  apps.push_back("com.apple.springboard");
  std::mt19937_64 random(42);
  std::uniform_int_distribution<std::size_t> pick(0, apps.size() - 1);
  const Timestamp from = firstDay();
  const Timestamp to = calendar().startOfDay(calendar().addingDays(from, days));
  const double spacing = (to - from) / static_cast<double>(count / 2);
  std::uniform_real_distribution<double> length(0.05 * spacing, 0.95 * spacing);
  list.reserve(count);
  for (std::size_t i = 0; i < count / 2; ++i) {
    const Timestamp start = from + spacing * static_cast<double>(i);
    const std::string& app = apps[pick(random)];
    list.emplace_back(start, app, true);
    list.emplace_back(start + length(random), app, false);
  }
  std::sort(list.begin(), list.end());
  return list;
}

void buildMonth(benchmark::State& state) {
  const auto& list = events(static_cast<std::size_t>(state.range(0)));
  const vumo::AppNames names(vumo::AppNames::builtIn());
  const Timestamp first = firstDay();
  for (auto _ : state) {
    std::int64_t total = 0;
    for (int d = 0; d < days; ++d) {
      const Timestamp day = calendar().startOfDay(calendar().addingDays(first, d));
      total += vumo::DayReport::build(list, day, calendar(), names).totalSeconds();
    }
    benchmark::DoNotOptimize(total);
  }
  state.counters["per_event_day"] =
      benchmark::Counter(static_cast<double>(list.size()) * days,
                         benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// The least any day's sum can cost: one pass over the events adding up stop minus start.
void plainPass(benchmark::State& state) {
  const auto& list = events(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    double total = 0;
    Timestamp start = 0;
    for (const vumo::FocusEvent& event : list) {
      if (event.isStart) {
        start = event.time;
      } else {
        total += event.time - start;
      }
    }
    benchmark::DoNotOptimize(total);
  }
  state.counters["per_event"] =
      benchmark::Counter(static_cast<double>(list.size()),
                         benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// A heavy phone's events as the reader returns them, `historyDays` days up to yesterday, and the
// timeline a pass builds once over them.
struct History {
  vumo::Calendar calendar = vumo::Calendar::named("America/Sao_Paulo").value();
  std::vector<vumo::FocusEvent> events;
  std::unique_ptr<vumo::ScreenTime::Timeline> timeline;
  Timestamp lastDay = 0;
};

const History& history(int historyDays) {
  static std::map<int, History> cache;
  History& h = cache[historyDays];
  if (!h.events.empty()) {
    return h;
  }
  const vumo::bench::TempFolder folder;
  vumo::fixture::Options options;
  options.home = folder.path;
  options.days = historyDays;
  options.sessionsPerDay = 450;
  options.zone = "America/Sao_Paulo";
  options.endDate = "2025-03-07";
  const vumo::fixture::Manifest manifest = vumo::fixture::generate(options);
  for (const vumo::fixture::Event& e : manifest.devices.front().events) {
    h.events.emplace_back(e.time, e.bundleID, e.isStart);
  }
  h.timeline = std::make_unique<vumo::ScreenTime::Timeline>(h.events);
  h.lastDay = manifest.lastDay;
  return h;
}

// The newest day's report, as the pass builds it.
void newestDay(benchmark::State& state) {
  const History& h = history(static_cast<int>(state.range(0)));
  const vumo::AppNames names(vumo::AppNames::builtIn());
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        vumo::DayReport::build(*h.timeline, h.lastDay, h.calendar, names).totalSeconds());
  }
  state.counters["events"] = static_cast<double>(h.events.size());
}

// The 30 newest days' reports: a backfill.
void backfill(benchmark::State& state) {
  const History& h = history(static_cast<int>(state.range(0)));
  const vumo::AppNames names(vumo::AppNames::builtIn());
  for (auto _ : state) {
    std::int64_t total = 0;
    for (int d = 0; d < days; ++d) {
      const Timestamp day = h.calendar.startOfDay(h.calendar.addingDays(h.lastDay, -d));
      total += vumo::DayReport::build(*h.timeline, day, h.calendar, names).totalSeconds();
    }
    benchmark::DoNotOptimize(total);
  }
}

// The timeline itself, built once per pass over the phone's events.
void timeline(benchmark::State& state) {
  const History& h = history(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    vumo::ScreenTime::Timeline built(h.events);
    benchmark::DoNotOptimize(&built);
  }
}

BENCHMARK(newestDay)->Arg(30)->Arg(365)->Unit(benchmark::kMicrosecond);
BENCHMARK(backfill)->Arg(30)->Arg(365)->Unit(benchmark::kMillisecond);
BENCHMARK(timeline)->Arg(30)->Arg(365)->Unit(benchmark::kMillisecond);
BENCHMARK(buildMonth)->Arg(150000)->Arg(300000)->Unit(benchmark::kMillisecond);
BENCHMARK(plainPass)->Arg(150000)->Arg(300000)->Unit(benchmark::kMicrosecond);

}  // namespace

// After the table: growth from 150,000 to 300,000 events (linear is 2), and one day's build over one
// plain pass across the same events.
int main(int argc, char** argv) {
  return vumo::bench::runWithRatios(argc, argv, [](const vumo::bench::Seconds& seconds) {
    vumo::bench::printRatio(seconds, "report_365_over_30", "newestDay/365", "newestDay/30",
                            "(the newest day's report, 365 vs 30 days of history; goal <= 1.2)");
    vumo::bench::printRatio(seconds, "backfill_365_over_30", "backfill/365", "backfill/30",
                            "(30 reports, 365 vs 30 days of history; goal <= 1.3)");
    if (seconds.contains("timeline/365")) {
      std::printf("figure timeline_365_ms %.2f (built once per pass over a year's events)\n",
                  seconds.at("timeline/365") * 1e3);
    }
    vumo::bench::printRatio(seconds, "growth_300k_over_150k", "buildMonth/300000", "buildMonth/150000",
                            "(linear: 2)");
    for (const char* size : {"150000", "300000"}) {
      const std::string build = std::string("buildMonth/") + size, pass = std::string("plainPass/") + size;
      if (seconds.contains(build) && seconds.contains(pass) && seconds.at(pass) > 0) {
        std::printf("ratio day_build_over_plain_pass_%s %.1f\n", size,
                    seconds.at(build) / days / seconds.at(pass));
        std::printf("figure ns_per_event_per_day_%s %.2f\n", size,
                    seconds.at(build) / (std::stod(size) * days) * 1e9);
      }
    }
  });
}
