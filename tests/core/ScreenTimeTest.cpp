/*
 * Checks how focus events become time per app and per quarter-hour slot of a calendar day. Event
 * lists are paired into intervals, clipped to a window and summed; the expected values are worked
 * out by hand for ordinary days and for days when the clocks change. Broader checks then test
 * totals over whole days, a run of stepped days and extreme times. The last test compares Timeline
 * with the plain walk over the same events, so the plain walk's results serve as its reference.
 */
#include "vumo/ScreenTime.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "Instants.h"

namespace vumo {
namespace {

using test::instant;

struct Event {
  // A time as text with its offset from UTC, which lets a case name both passes through a repeated
  // hour without ambiguity.
  const char* at;
  const char* bundleID;
  bool isStart;
};

// Turns the readable rows into FocusEvents and sorts them by their own order, in which a stop
// comes before a start of the same app at the same time. So a start and stop of B both at 11:00
// become a stop with nothing open and then a start left open, and count nothing.
std::vector<FocusEvent> events(const std::vector<Event>& list) {
  std::vector<FocusEvent> result;
  for (const Event& e : list) {
    result.emplace_back(instant(e.at), e.bundleID, e.isStart);
  }
  std::sort(result.begin(), result.end());
  return result;
}

Calendar zone(const char* name) { return Calendar::named(name).value(); }

using Apps = std::map<std::string, double>;
using Slots = std::map<std::pair<int, std::string>, double>;

// Copies the totals into an ordered map, so they compare with the expected map and print in a
// fixed order when a test fails.
Apps sorted(const ScreenTime::AppSeconds& totals) { return {totals.begin(), totals.end()}; }

// Flattens the slot key into a pair of slot number and identifier text, which std::map can order
// and a case can write as a literal.
Slots sorted(const ScreenTime::SlotSeconds& totals) {
  Slots result;
  for (const auto& [key, seconds] : totals) {
    result[{key.slot, key.bundleID}] = seconds;
  }
  return result;
}

struct TotalsCase {
  const char* label;
  const char* zone;
  std::vector<Event> events;
  const char* day;  // any time inside the day
  Apps apps;
  // Slots are quarter hours of the local clock, numbered from 0 at 00:00 to 95 at 23:45, so 09:00
  // is slot 9 * 4 = 36. Slots without time are absent from the map, not present with 0.
  Slots slots;
};

// GoogleTest finds this function by argument type and prints the label in place of the raw bytes
// of the case.
void PrintTo(const TotalsCase& c, std::ostream* os) { *os << c.label; }

class Totals : public testing::TestWithParam<TotalsCase> {};

// Runs both totals over the same list, so a case shows that the slots add up to the app's time.
// The doubles are compared exactly, which works because the times used are whole seconds or binary
// fractions such as 0.25 and 0.5.
TEST_P(Totals, PerAppAndPerSlot) {
  const TotalsCase& c = GetParam();
  const Calendar calendar = zone(c.zone);
  const std::vector<FocusEvent> list = events(c.events);
  EXPECT_EQ(sorted(ScreenTime::secondsPerApp(list, instant(c.day), calendar)), c.apps);
  EXPECT_EQ(sorted(ScreenTime::secondsPerSlot(list, instant(c.day), calendar)), c.slots);
}

const char* const A = "com.example.a";
const char* const B = "com.example.b";

// In the repeated hour in Sao Paulo, 22:50-02:00 to 23:20-03:00 is 90 minutes. Slot 91 gets the
// first 600 seconds, the first pass gives slots 92 to 95 900 each, and the second pass adds 900 to
// slot 92 and 300 to slot 93, making 1800 and 1200. The skipped hour in New York has no slots 8 to
// 11, so time goes from slot 7 straight to 12. The cases that run past the day show that events
// after its end still matter: a stop there closes an open start, while a new start of the same app
// discards it.
INSTANTIATE_TEST_SUITE_P(
    Cases, Totals,
    testing::Values(
        TotalsCase{"twentyMinutes",
                   "UTC",
                   {{"2025-03-07T09:00:00Z", A, true}, {"2025-03-07T09:20:00Z", A, false}},
                   "2025-03-07T12:00:00Z",
                   {{A, 1200}},
                   {{{36, A}, 900}, {{37, A}, 300}}},
        TotalsCase{"acrossMidnightToday",
                   "UTC",
                   {{"2025-03-06T23:50:00Z", A, true}, {"2025-03-07T00:10:00Z", A, false}},
                   "2025-03-07T12:00:00Z",
                   {{A, 600}},
                   {{{0, A}, 600}}},
        TotalsCase{"acrossMidnightYesterday",
                   "UTC",
                   {{"2025-03-06T23:50:00Z", A, true}, {"2025-03-07T00:10:00Z", A, false}},
                   "2025-03-06T00:00:00Z",
                   {{A, 600}},
                   {{{95, A}, 600}}},
        TotalsCase{"laterStartReplacesEarlier",
                   "UTC",
                   {{"2025-03-07T09:00:00Z", A, true},
                    {"2025-03-07T09:30:00Z", A, true},
                    {"2025-03-07T10:00:00Z", A, false}},
                   "2025-03-07T12:00:00Z",
                   {{A, 1800}},
                   {{{38, A}, 900}, {{39, A}, 900}}},
        TotalsCase{"unpairedEventsCountNothing",
                   "UTC",
                   {{"2025-03-07T08:00:00Z", A, false}, {"2025-03-07T11:00:00Z", B, true}},
                   "2025-03-07T12:00:00Z",
                   {},
                   {}},
        TotalsCase{"overlapCountsForBoth",
                   "UTC",
                   {{"2025-03-07T09:00:00Z", A, true},
                    {"2025-03-07T09:10:00Z", B, true},
                    {"2025-03-07T09:20:00Z", A, false},
                    {"2025-03-07T09:30:00Z", B, false}},
                   "2025-03-07T12:00:00Z",
                   {{A, 1200}, {B, 1200}},
                   {{{36, A}, 900}, {{37, A}, 300}, {{36, B}, 300}, {{37, B}, 900}}},
        TotalsCase{"exactQuarterHour",
                   "UTC",
                   {{"2025-03-07T09:00:00Z", A, true}, {"2025-03-07T09:15:00Z", A, false}},
                   "2025-03-07T12:00:00Z",
                   {{A, 900}},
                   {{{36, A}, 900}}},
        TotalsCase{"fractionsSplitAtTheBoundary",
                   "UTC",
                   {{"2025-03-07T09:14:59.75Z", A, true}, {"2025-03-07T09:15:00.5Z", A, false}},
                   "2025-03-07T12:00:00Z",
                   {{A, 0.75}},
                   {{{36, A}, 0.25}, {{37, A}, 0.5}}},
        TotalsCase{"stopThenStartAtTheSameInstant",
                   "UTC",
                   {{"2025-03-07T09:45:00Z", A, true},
                    {"2025-03-07T10:00:00Z", A, false},
                    {"2025-03-07T10:00:00Z", A, true},
                    {"2025-03-07T10:05:00Z", A, false},
                    {"2025-03-07T11:00:00Z", B, true},
                    {"2025-03-07T11:00:00Z", B, false}},
                   "2025-03-07T12:00:00Z",
                   {{A, 1200}},
                   {{{39, A}, 900}, {{40, A}, 300}}},
        TotalsCase{"systemScreensNeverCount",
                   "UTC",
                   {{"2025-03-07T09:00:00Z", "com.apple.springboard", true},
                    {"2025-03-07T09:00:00Z", "com.apple.springboard.today-view", true},
                    {"2025-03-07T09:00:00Z", "com.apple.springboardX", true},
                    {"2025-03-07T09:00:00Z", "com.apple.PosterBoard", true},
                    {"2025-03-07T09:00:00Z", "com.apple.posterboard", true},
                    {"2025-03-07T09:00:00Z", "com.apple.Springboard", true},
                    {"2025-03-07T09:00:00Z", "com.apple.control-center", true},
                    {"2025-03-07T09:01:00Z", "com.apple.springboard", false},
                    {"2025-03-07T09:01:00Z", "com.apple.springboard.today-view", false},
                    {"2025-03-07T09:01:00Z", "com.apple.springboardX", false},
                    {"2025-03-07T09:01:00Z", "com.apple.PosterBoard", false},
                    {"2025-03-07T09:01:00Z", "com.apple.posterboard", false},
                    {"2025-03-07T09:01:00Z", "com.apple.Springboard", false},
                    {"2025-03-07T09:01:00Z", "com.apple.control-center", false}},
                   "2025-03-07T12:00:00Z",
                   {{"com.apple.posterboard", 60}, {"com.apple.Springboard", 60}},
                   {{{36, "com.apple.posterboard"}, 60}, {{36, "com.apple.Springboard"}, 60}}},
        TotalsCase{"restartAfterTheDayDropsTheOpenStart",
                   "UTC",
                   {{"2025-03-07T23:00:00Z", A, true},
                    {"2025-03-08T01:00:00Z", A, true},
                    {"2025-03-08T02:00:00Z", A, false}},
                   "2025-03-07T12:00:00Z",
                   {},
                   {}},
        TotalsCase{"otherAppsAfterTheDayLeaveItOpen",
                   "UTC",
                   {{"2025-03-07T23:00:00Z", A, true},
                    {"2025-03-08T01:00:00Z", B, true},
                    {"2025-03-08T01:30:00Z", B, false},
                    {"2025-03-08T02:00:00Z", A, false}},
                   "2025-03-07T12:00:00Z",
                   {{A, 3600}},
                   {{{92, A}, 900}, {{93, A}, 900}, {{94, A}, 900}, {{95, A}, 900}}},
        TotalsCase{"saoPauloNormalDay",
                   "America/Sao_Paulo",
                   {{"2024-06-10T09:00:00-03:00", A, true}, {"2024-06-10T09:20:00-03:00", A, false}},
                   "2024-06-10T20:00:00-03:00",
                   {{A, 1200}},
                   {{{36, A}, 900}, {{37, A}, 300}}},
        // The next day's first hour belongs to the next day only.
        TotalsCase{"saoPauloSkippedMidnightEndsAtNextMidnight",
                   "America/Sao_Paulo",
                   {{"2018-11-05T00:10:00-02:00", A, true}, {"2018-11-05T00:40:00-02:00", A, false}},
                   "2018-11-04T12:00:00-02:00",
                   {},
                   {}},
        TotalsCase{"saoPauloDayAfterSkippedMidnight",
                   "America/Sao_Paulo",
                   {{"2018-11-05T00:10:00-02:00", A, true}, {"2018-11-05T00:40:00-02:00", A, false}},
                   "2018-11-05T12:00:00-02:00",
                   {{A, 1800}},
                   {{{0, A}, 300}, {{1, A}, 900}, {{2, A}, 600}}},
        TotalsCase{"saoPauloRepeatedHourAddsIntoTheSameSlots",
                   "America/Sao_Paulo",
                   {{"2019-02-16T22:50:00-02:00", A, true}, {"2019-02-16T23:20:00-03:00", A, false}},
                   "2019-02-16T12:00:00-02:00",
                   {{A, 5400}},
                   {{{91, A}, 600}, {{92, A}, 1800}, {{93, A}, 1200}, {{94, A}, 900}, {{95, A}, 900}}},
        TotalsCase{"newYorkSkippedHourHasNoSlots",
                   "America/New_York",
                   {{"2025-03-09T01:50:00-05:00", A, true}, {"2025-03-09T03:10:00-04:00", A, false}},
                   "2025-03-09T12:00:00-04:00",
                   {{A, 1200}},
                   {{{7, A}, 600}, {{12, A}, 600}}},
        TotalsCase{"newYorkRepeatedHourAddsIntoTheSameSlots",
                   "America/New_York",
                   {{"2025-11-02T01:00:00-04:00", A, true}, {"2025-11-02T01:30:00-05:00", A, false}},
                   "2025-11-02T12:00:00-05:00",
                   {{A, 5400}},
                   {{{4, A}, 1800}, {{5, A}, 1800}, {{6, A}, 900}, {{7, A}, 900}}}),
    [](const testing::TestParamInfo<TotalsCase>& info) { return std::string(info.param.label); });

struct WholeDayCase {
  const char* zone;
  const char* day;
  // Real length of the day, which is 23 or 25 hours when the clocks change.
  double hours;
  // A 23-hour day has 92 slots, since the skipped hour's four get nothing. A 25-hour day still has
  // 96, because the repeated hour falls into slots that already exist.
  int slots;         // slots with time
  int doubledSlots;  // slots of the repeated hour, at 1800
};

class WholeDay : public testing::TestWithParam<WholeDayCase> {};

// Focus from well before to well after the day counts exactly the day's wall-clock length.
TEST_P(WholeDay, CountsTheWindowLength) {
  const WholeDayCase& c = GetParam();
  const Calendar calendar = zone(c.zone);
  const Timestamp day = instant(c.day);
  // Three days on either side leave the start and stop outside the day in each zone, so what is
  // counted comes from clipping alone.
  const std::vector<FocusEvent> list = {{day - 3 * 86400.0, A, true}, {day + 3 * 86400.0, A, false}};
  EXPECT_EQ(sorted(ScreenTime::secondsPerApp(list, day, calendar)), (Apps{{A, c.hours * 3600}}));
  const Slots slots = sorted(ScreenTime::secondsPerSlot(list, day, calendar));
  EXPECT_EQ(static_cast<int>(slots.size()), c.slots);
  // Together with the next check this accounts for each slot: it holds 1800 seconds if its quarter
  // hour came twice and 900 otherwise. For 25 hours that is 4 * 1800 + 92 * 900 = 90000 seconds.
  EXPECT_EQ(std::count_if(slots.begin(), slots.end(), [](const auto& e) { return e.second == 1800; }),
            c.doubledSlots);
  EXPECT_EQ(std::count_if(slots.begin(), slots.end(), [](const auto& e) { return e.second == 900; }),
            c.slots - c.doubledSlots);
}

// Covers a midnight that is skipped, an hour before midnight that is repeated, changes in the
// small hours, and two days with no change.
INSTANTIATE_TEST_SUITE_P(
    Zones, WholeDay,
    testing::Values(WholeDayCase{"America/Sao_Paulo", "2018-11-04T12:00:00-02:00", 23, 92, 0},
                    WholeDayCase{"America/Sao_Paulo", "2019-02-16T12:00:00-02:00", 25, 96, 4},
                    WholeDayCase{"America/Sao_Paulo", "2024-06-10T12:00:00-03:00", 24, 96, 0},
                    WholeDayCase{"America/New_York", "2025-03-09T12:00:00-04:00", 23, 92, 0},
                    WholeDayCase{"America/New_York", "2025-11-02T12:00:00-05:00", 25, 96, 4},
                    WholeDayCase{"UTC", "2025-03-07T12:00:00Z", 24, 96, 0}));

// One long session is summed day by day, as a caller paging through days would do it. A gap
// between neighbouring days would lose time and an overlap would count it twice; either would make
// the sum differ from the session's length.
TEST(ScreenTimeDays, SteppedDaysCoverTimeOnceAcrossClockChanges) {
  const Calendar saoPaulo = zone("America/Sao_Paulo");
  const Timestamp from = instant("2018-10-30T10:00:00-03:00");
  const Timestamp to = instant("2019-02-20T10:00:00-03:00");
  const std::vector<FocusEvent> list = {{from, A, true}, {to, A, false}};
  double counted = 0;
  // The session begins at 10:00, but the first window must begin at the start of that day.
  const Timestamp first = saoPaulo.startOfDay(from);
  Timestamp previous = -std::numeric_limits<double>::infinity();
  // The session ends on day 113 counting from 0, so 125 steps run past its end, and the days after
  // it must add nothing.
  for (int n = 0; n < 125; ++n) {
    // The start of the day is taken again after stepping, because midnight does not exist on each
    // date: in this zone 2018-11-04 begins at 01:00.
    const Timestamp day = saoPaulo.startOfDay(saoPaulo.addingDays(first, n));
    // A step that stayed on the same day would give the same start again and count that day twice.
    EXPECT_GT(day, previous);
    previous = day;
    const ScreenTime::AppSeconds totals = ScreenTime::secondsPerApp(list, day, saoPaulo);
    // Days after the session have no entry for the app, and at() would throw for them.
    counted += totals.contains(A) ? totals.at(A) : 0;
  }
  // Whole seconds add up without rounding, so the sum can be compared exactly.
  EXPECT_EQ(counted, to - from);
}

// A starts first but stops last, so B is reported first. Both starts lie before the window and
// move to 09:06; A's stop moves from 09:20 back to 09:15, while B's stop at 09:10 is inside and
// stays.
TEST(ScreenTimeIntervals, ReportedInTheOrderOfTheirStopsAndClipped) {
  const std::vector<FocusEvent> list = events({{"2025-03-07T09:00:00Z", A, true},
                                               {"2025-03-07T09:05:00Z", B, true},
                                               {"2025-03-07T09:10:00Z", B, false},
                                               {"2025-03-07T09:20:00Z", A, false}});
  // Records the calls in the order they arrive, since the order is part of what is checked.
  std::vector<std::tuple<std::string, Timestamp, Timestamp>> seen;
  ScreenTime::intervals(
      list, instant("2025-03-07T09:06:00Z"), instant("2025-03-07T09:15:00Z"),
      [&](const std::string& id, Timestamp start, Timestamp end) { seen.emplace_back(id, start, end); });
  const decltype(seen) expected = {{B, instant("2025-03-07T09:06:00Z"), instant("2025-03-07T09:10:00Z")},
                                   {A, instant("2025-03-07T09:06:00Z"), instant("2025-03-07T09:15:00Z")}};
  EXPECT_EQ(seen, expected);
}

// Infinite, NaN and enormous times, and odd identifiers, must neither spoil the totals of other
// apps nor produce a slot or a duration outside its range.
TEST(ScreenTimeBadInput, NothingBreaksTheTotals) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  const Calendar utc = zone("UTC");
  const Timestamp day = instant("2025-03-07T12:00:00Z");
  const Timestamp nine = instant("2025-03-07T09:00:00Z");

  // No events gives an empty map, not a map with zeros.
  EXPECT_TRUE(ScreenTime::secondsPerApp({}, day, utc).empty());
  EXPECT_TRUE(ScreenTime::secondsPerSlot({}, day, utc).empty());

  // Infinite ends are clipped to the day; NaN pairs are skipped and leave later pairs intact.
  const std::vector<FocusEvent> list = {{-inf, A, true},
                                        {nan, B, true},
                                        {nine, "", true},
                                        {nine + 60, "", false},
                                        {nine + 60, B, false},
                                        {nine + 120, "...", true},
                                        {nine + 180, "...", false},
                                        {nine + 200, B, true},
                                        {nan, B, false},
                                        {inf, A, false}};
  EXPECT_EQ(sorted(ScreenTime::secondsPerApp(list, day, utc)), (Apps{{A, 86400}, {"", 60}, {"...", 60}}));
  const Slots slots = sorted(ScreenTime::secondsPerSlot(list, day, utc));
  // A fills the 96 slots of the day, and the two short sessions, both between 09:00 and 09:03, add
  // one entry each in slot 36.
  EXPECT_EQ(slots.size(), 98u);
  EXPECT_EQ(slots.at({36, ""}), 60);

  // These times are finite, so a check for infinity alone would let them through, yet they lie so
  // far out that adding a day to one does not change it.
  const std::vector<FocusEvent> far = {{-1e300, A, true}, {1e300, A, false}};
  EXPECT_EQ(sorted(ScreenTime::secondsPerApp(far, day, utc)), (Apps{{A, 86400}}));
  // The day itself is now out of range. Which totals come back is left open, and an empty result
  // passes; whatever is returned must still fit one day and its 96 slots.
  for (const double farDay : {-inf, -1e300, 1e300, inf, nan}) {
    SCOPED_TRACE(farDay);
    for (const auto& [id, seconds] : ScreenTime::secondsPerApp(far, farDay, utc)) {
      EXPECT_GT(seconds, 0);
      EXPECT_LE(seconds, 86400);
    }
    for (const auto& [key, seconds] : ScreenTime::secondsPerSlot(far, farDay, utc)) {
      EXPECT_GE(key.slot, 0);
      EXPECT_LT(key.slot, 96);
      // UTC has no repeated hour, so a slot can hold at most its own 900 seconds.
      EXPECT_LE(seconds, 900);
    }
  }
}

// The timeline gives the whole walk's intervals, in its order, for any
// window: few apps, so sessions stay open across thousands of events and
// starts repeat; windows that begin on an event, between events, on one of
// the timeline's points, before the first event and after the last.
TEST(ScreenTimeTimeline, SameIntervalsAsTheWholeWalk) {
  // The fixed seed gives the same events on each run, so a failure can be repeated.
  std::mt19937_64 random(3);
  std::vector<FocusEvent> list;
  // One of the four is an identifier that does not count as an app, so both walks must leave it
  // out in the same way.
  const char* apps[] = {"com.a", "com.b", "com.c", "com.apple.springboard"};
  Timestamp t = 1000;
  for (int i = 0; i < 5000; ++i) {
    // Steps run from 0 to 24.5 seconds in halves. A step of 0 gives two events the same time, and
    // the halves are exact in a double.
    t += static_cast<double>(random() % 50) * 0.5;  // equal times too
    // Starts are about twice as frequent as stops, so many of them replace a start that is still
    // open.
    list.emplace_back(t, apps[random() % 4], random() % 3 != 0);
  }
  // Times already rise, but events with equal times were added in random order and still need
  // sorting by identifier and kind.
  std::sort(list.begin(), list.end());
  // Built once and then asked for each window below, so a query that disturbed its state would
  // show in a later one.
  const ScreenTime::Timeline timeline(list);
  using Piece = std::tuple<std::string, Timestamp, Timestamp>;
  // Gives both walks the same kind of callback and keeps the pieces in the order received.
  // Comparing the vectors therefore checks identifiers, clipped ends and order together.
  const auto collect = [](auto&& walk) {
    std::vector<Piece> pieces;
    walk([&](const std::string& id, Timestamp from, Timestamp to) { pieces.emplace_back(id, from, to); });
    return pieces;
  };
  // The first window ends before the first event, since times start at 1000; the second holds the
  // whole list; the third begins after the last event. The last two begin exactly on events deep
  // in the list, where sessions opened earlier must still be known.
  std::vector<std::pair<Timestamp, Timestamp>> windows = {
      {0, 500}, {0, 1e9}, {t + 1, t + 100}, {list[1024].time, list[3000].time}, {list[2047].time, t}};
  for (int i = 0; i < 200; ++i) {
    // Event times are multiples of 0.5, so adding 0.25 on odd rounds puts the window's start
    // strictly between event times, while even rounds start exactly on one.
    const Timestamp from = list[random() % list.size()].time + (i % 2 ? 0.25 : 0);
    // Lengths go from 0 to 19999 seconds, so a window may be empty or reach beyond the last event.
    windows.emplace_back(from, from + static_cast<double>(random() % 20000));
  }
  for (const auto& [from, to] : windows) {
    // The plain walk goes through the list from its beginning, which makes it the slower but
    // simpler answer to compare with.
    const auto whole =
        collect([&](const auto& callback) { ScreenTime::intervals(list, from, to, callback); });
    EXPECT_EQ(collect([&](const auto& callback) { timeline.intervals(from, to, callback); }), whole)
        << from << " to " << to;
  }
}

}  // namespace
}  // namespace vumo
