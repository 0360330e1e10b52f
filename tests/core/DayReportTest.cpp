#include "vumo/DayReport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "Instants.h"
#include "TempDir.h"
#include "biome/Fixture.h"
#include "vumo/ScreenTime.h"

namespace vumo {
namespace {

using test::instant;

struct Focus {
  const char* bundleID;
  const char* from;
  const char* to;
};

std::vector<FocusEvent> events(const std::vector<Focus>& spans) {
  std::vector<FocusEvent> result;
  for (const Focus& f : spans) {
    result.emplace_back(instant(f.from), f.bundleID, true);
    result.emplace_back(instant(f.to), f.bundleID, false);
  }
  std::sort(result.begin(), result.end());
  return result;
}

const Calendar utc = Calendar::named("UTC").value();
const AppNames builtInNames(AppNames::builtIn());

struct BuildCase {
  const char* label;
  std::vector<Focus> spans;
  DayReport expected;
};

void PrintTo(const BuildCase& c, std::ostream* os) { *os << c.label; }

class Build : public testing::TestWithParam<BuildCase> {};

TEST_P(Build, MergesByNameThenRoundsAndCaps) {
  const BuildCase& c = GetParam();
  EXPECT_EQ(DayReport::build(events(c.spans), instant("2025-03-07T12:00:00Z"), utc, builtInNames),
            c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Build,
    testing::Values(BuildCase{"mergedBeforeRounding",
                              {{"br.com.nubank.nu", "2025-03-07T09:00:00Z", "2025-03-07T09:01:40.4Z"},
                               {"com.nu.iphone", "2025-03-07T09:05:00Z", "2025-03-07T09:06:40.4Z"}},
                              {"2025-03-07", {{"Nubank", 201}}, {{36, {{"Nubank", 201}}}}}},
                    BuildCase{"halfSecondRoundsUpLessIsDropped",
                              {{"com.example.a", "2025-03-07T09:00:00Z", "2025-03-07T09:00:00.4Z"},
                               {"com.example.b", "2025-03-07T10:00:00Z", "2025-03-07T10:00:00.5Z"},
                               {"com.example.c", "2025-03-07T10:14:59.5Z", "2025-03-07T10:15:00.25Z"}},
                              {"2025-03-07", {{"B", 1}, {"C", 1}}, {{40, {{"B", 1}, {"C", 1}}}}}},
                    BuildCase{
                        "slotCappedAppNot",
                        {{"com.apple.Passbook", "2025-03-07T09:00:00Z", "2025-03-07T09:15:00Z"},
                         {"com.apple.PassbookUIService", "2025-03-07T09:00:00Z", "2025-03-07T09:15:00Z"}},
                        {"2025-03-07", {{"Carteira", 1800}}, {{36, {{"Carteira", 900}}}}}},
                    BuildCase{"excludedAndUnnamedApps",
                              {{"com.apple.springboard", "2025-03-07T09:00:00Z", "2025-03-07T10:00:00Z"},
                               {"com.example.notes.ios", "2025-03-07T23:50:00Z", "2025-03-08T00:30:00Z"}},
                              {"2025-03-07", {{"Notes", 600}}, {{95, {{"Notes", 600}}}}}},
                    BuildCase{"emptyDay", {}, {"2025-03-07", {}, {}}}),
    [](const testing::TestParamInfo<BuildCase>& info) { return std::string(info.param.label); });

TEST(DayReportBuild, DaysOfAClockChangeFollowTheWallClock) {
  const Calendar saoPaulo = Calendar::named("America/Sao_Paulo").value();
  const std::vector<FocusEvent> list =
      events({{"com.apple.mobilesafari", "2018-11-03T23:45:00-03:00", "2018-11-05T00:15:00-02:00"}});
  const DayReport skipped =
      DayReport::build(list, instant("2018-11-04T15:00:00-02:00"), saoPaulo, builtInNames);
  EXPECT_EQ(skipped.date, "2018-11-04");
  EXPECT_EQ(skipped.apps, (std::map<std::string, std::int64_t>{{"Safari", 23 * 3600}}));
  EXPECT_EQ(skipped.slots.size(), 92u);
  EXPECT_FALSE(skipped.slots.contains(3));
  EXPECT_TRUE(skipped.slots.contains(4));
  const DayReport next = DayReport::build(list, instant("2018-11-05T15:00:00-02:00"), saoPaulo, builtInNames);
  EXPECT_EQ(next.apps, (std::map<std::string, std::int64_t>{{"Safari", 900}}));
  EXPECT_EQ(next.slots, (std::map<int, std::map<std::string, std::int64_t>>{{0, {{"Safari", 900}}}}));

  const Calendar newYork = Calendar::named("America/New_York").value();
  const DayReport longDay =
      DayReport::build(events({{"com.apple.Maps", "2025-11-02T01:00:00-04:00", "2025-11-02T01:30:00-05:00"}}),
                       instant("2025-11-02T08:00:00-05:00"), newYork, builtInNames);
  // The repeated hour adds up beyond the slot length, and the report caps it.
  EXPECT_EQ(
      longDay,
      (DayReport{
          "2025-11-02",
          {{"Mapas", 5400}},
          {{4, {{"Mapas", 900}}}, {5, {{"Mapas", 900}}}, {6, {{"Mapas", 900}}}, {7, {{"Mapas", 900}}}}}));
}

TEST(DayReportIsoDay, FormatsTheLocalDate) {
  EXPECT_EQ(DayReport::isoDay(instant("2025-03-07T14:00:00Z"), utc), "2025-03-07");
  EXPECT_EQ(DayReport::isoDay(instant("0987-01-01T00:00:00Z"), utc), "0987-01-01");
  const Calendar saoPaulo = Calendar::named("America/Sao_Paulo").value();
  EXPECT_EQ(DayReport::isoDay(instant("2018-11-04T01:00:00-02:00"), saoPaulo), "2018-11-04");
  EXPECT_EQ(DayReport::isoDay(instant("2018-11-04T02:59:59Z"), saoPaulo), "2018-11-03");
  EXPECT_EQ(DayReport::isoDay(instant("2019-02-16T23:59:59-03:00"), saoPaulo), "2019-02-16");
}

TEST(DayReportTotal, SumsTheApps) {
  EXPECT_EQ((DayReport{"2025-03-07", {{"A", 120}, {"B", 30}}, {}}).totalSeconds(), 150);
  EXPECT_EQ(DayReport{}.totalSeconds(), 0);
}

TEST(DayReportPayload, IsTheCompactUploadDocument) {
  const DayReport report{"2025-03-07", {{"Safari", 120}}, {{36, {{"Safari", 120}}}}};
  const nlohmann::json document = report.payload("iphone");
  EXPECT_EQ(document, nlohmann::json::parse(R"({
    "device": "iphone", "date": "2025-03-07",
    "apps": [{"bundle_id": "Safari", "name": "Safari", "seconds": 120}],
    "slots": [{"slot": 36, "bundle_id": "Safari", "name": "Safari", "seconds": 120}]})"));
  EXPECT_TRUE(document["apps"][0]["seconds"].is_number_integer());
  EXPECT_TRUE(document["slots"][0]["slot"].is_number_integer());
  EXPECT_EQ(document.dump().find(' '), std::string::npos);
}

TEST(DayReportPayload, SortsByCodePointThenSlot) {
  const DayReport report{"2025-03-07",
                         {{"iFood", 10},
                          {"Zoom", 20},
                          {"\xC3\x81"
                           "baco",
                           30}},
                         {{40, {{"iFood", 10}}}, {2, {{"iFood", 5}, {"Zoom", 20}}}}};
  const nlohmann::json document = report.payload("iphone");
  std::vector<std::string> apps;
  for (const auto& app : document["apps"]) {
    apps.push_back(app["name"]);
    EXPECT_EQ(app["bundle_id"], app["name"]);
  }
  EXPECT_EQ(apps, (std::vector<std::string>{"Zoom", "iFood",
                                            "\xC3\x81"
                                            "baco"}));
  std::vector<std::pair<int, std::string>> slots;
  for (const auto& slot : document["slots"]) {
    slots.emplace_back(slot["slot"], slot["name"]);
  }
  EXPECT_EQ(slots, (std::vector<std::pair<int, std::string>>{{2, "Zoom"}, {2, "iFood"}, {40, "iFood"}}));
  const nlohmann::json empty = DayReport{"2025-03-07", {}, {}}.payload("iphone");
  EXPECT_TRUE(empty["apps"].is_array() && empty["apps"].empty());
  EXPECT_TRUE(empty["slots"].is_array() && empty["slots"].empty());
}

// --- Reading only the day's events ---

// The report as it was built before the timeline: both totals from walks over
// the whole event list from its first event. A report read from the timeline
// must give the same bytes.
std::string wholeWalkPayload(const std::vector<FocusEvent>& list, Timestamp day, const Calendar& calendar,
                             const AppNames& names) {
  const auto whole = [](double seconds) {
    return seconds < 9.0e18 ? static_cast<std::int64_t>(std::round(seconds)) : std::int64_t(9.0e18);
  };
  std::unordered_map<std::string, std::string> named;
  const auto nameOf = [&](const std::string& id) -> const std::string& {
    auto found = named.find(id);
    return found != named.end() ? found->second : named.emplace(id, names.name(id)).first->second;
  };
  std::map<std::string, double> perName;
  for (const auto& [id, seconds] : ScreenTime::secondsPerApp(list, day, calendar)) {
    perName[nameOf(id)] += seconds;
  }
  std::map<int, std::map<std::string, double>> perSlot;
  for (const auto& [key, seconds] : ScreenTime::secondsPerSlot(list, day, calendar)) {
    perSlot[key.slot][nameOf(key.bundleID)] += seconds;
  }
  DayReport report;
  report.date = DayReport::isoDay(day, calendar);
  for (const auto& [name, seconds] : perName) {
    if (whole(seconds) > 0) report.apps.emplace(name, whole(seconds));
  }
  for (const auto& [slot, apps] : perSlot) {
    std::map<std::string, std::int64_t> kept;
    for (const auto& [name, seconds] : apps) {
      if (const auto w = std::min<std::int64_t>(whole(seconds), 900); w > 0) kept.emplace(name, w);
    }
    if (!kept.empty()) report.slots.emplace(slot, std::move(kept));
  }
  return report.payload("iphone").dump();
}

// Generated phones (sessions across midnight, clock changes, thousands of
// events between the timeline's points), each also with the odd events a
// stream can hold: an app left open for weeks, a start repeated, a stop with
// no start, events on the very instant a day starts. Every day of each, and
// the days either side, gives the whole walk's bytes.
TEST(DayReportTimeline, PayloadsMatchTheWholeWalk) {
  struct Tree {
    const char* zone;
    const char* end;
    int days;
    int sessions;
  };
  const Tree trees[] = {
      {"America/Sao_Paulo", "2018-11-20", 40, 60},  // midnight skipped on 2018-11-04
      {"America/New_York", "2025-03-20", 30, 150},  // 2025-03-09
      {"Europe/Berlin", "2025-11-05", 45, 20},      // 2025-10-26, an hour twice
      {"UTC", "2025-03-07", 10, 450},
  };
  for (const Tree& t : trees) {
    SCOPED_TRACE(t.zone);
    test::TempDir home;
    fixture::Options options;
    options.home = home.path();
    options.zone = t.zone;
    options.endDate = t.end;
    options.days = t.days;
    options.sessionsPerDay = t.sessions;
    const fixture::Manifest manifest = fixture::generate(options);
    const Calendar calendar = Calendar::named(t.zone).value();
    std::vector<FocusEvent> list;
    for (const fixture::Event& e : manifest.devices.front().events) {
      list.emplace_back(e.time, e.bundleID, e.isStart);
    }
    ASSERT_GT(list.size(), 2 * ScreenTime::Timeline::stride);
    std::mt19937_64 random(7);
    std::uniform_int_distribution<std::size_t> at(0, list.size() - 1);
    const Timestamp first = manifest.firstDay;
    const Timestamp earliest = list.front().time, latest = list.back().time;
    // Open from the second day to the last: it covers every day between.
    list.emplace_back(list[at(random)].time, "com.example.weeks", true);
    list.emplace_back(earliest + 86400 + 1, "com.example.weeks", true);
    list.emplace_back(latest - 3600, "com.example.weeks", false);
    list.emplace_back(list[at(random)].time, "com.example.lonely", false);
    for (int d = 1; d < t.days; d += 3) {
      const Timestamp midnight = calendar.startOfDay(calendar.addingDays(first, d));
      list.emplace_back(midnight, "com.example.midnight", d % 2 == 0);
      list.emplace_back(midnight, "com.example.midnight", d % 2 != 0);
    }
    std::sort(list.begin(), list.end());
    const ScreenTime::Timeline timeline(list);
    for (int d = -1; d <= t.days + 1; ++d) {
      const Timestamp day = calendar.startOfDay(calendar.addingDays(first, d));
      EXPECT_EQ(DayReport::build(timeline, day, calendar, builtInNames).payload("iphone").dump(),
                wholeWalkPayload(list, day, calendar, builtInNames))
          << DayReport::isoDay(day, calendar);
    }
  }
}

}  // namespace
}  // namespace vumo
