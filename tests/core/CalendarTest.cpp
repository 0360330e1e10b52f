/*
 * Checks how Calendar maps instants to local days and wall-clock fields in a named time zone,
 * mainly where clocks change. Timestamps are seconds held as floating point, and the expected
 * instants are written with their own UTC offset, so they do not depend on the calendar under
 * test. The day tests combine startOfDay with addingDays, as a caller stepping from day to day
 * would. The last tests cover the choice of the current zone from TZ and inputs far outside the
 * supported years.
 */
#include "vumo/Calendar.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>

#include "Instants.h"

namespace vumo {
namespace {

using test::instant;

// An unknown name is reported as a failure but the test goes on in UTC. The UTC fallback is looked
// up on every call, even when the name is known, so that zone must be available.
Calendar zone(const char* name) {
  std::optional<Calendar> calendar = Calendar::named(name);
  EXPECT_TRUE(calendar.has_value()) << name;
  return calendar.value_or(*Calendar::named("UTC"));
}

// Restores TZ when a test changes it.
class ScopedTZ {
 public:
  // A null value unsets TZ, which is different from setting it to an empty string. The old value
  // is copied first, because setenv may invalidate what getenv returned.
  explicit ScopedTZ(const char* value) {
    if (const char* old = std::getenv("TZ")) {
      old_ = old;
    }
    if (value != nullptr) {
      setenv("TZ", value, 1);
    } else {
      unsetenv("TZ");
    }
  }
  ~ScopedTZ() {
    if (old_) {
      setenv("TZ", old_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
  }

 private:
  // Empty when TZ was not set at all, so the destructor unsets it again instead of leaving an
  // empty value.
  std::optional<std::string> old_;
};

struct DayCase {
  const char* zone;
  const char* inside;  // any time of the day
  const char* start;   // the day's first instant
  const char* next;    // the next day's first instant
  // The real length of the day, whole in these cases, so the exact comparison holds.
  double hours;
};

class DayBounds : public testing::TestWithParam<DayCase> {};

// For 2019-02-16 in São Paulo the day runs from 02:00 UTC to 03:00 UTC the next day: 90000
// seconds, or 25 hours.
TEST_P(DayBounds, StartAndNextStartFollowTheWallClock) {
  const DayCase& c = GetParam();
  const Calendar calendar = zone(c.zone);
  const Timestamp start = calendar.startOfDay(instant(c.inside));
  EXPECT_EQ(start, instant(c.start));
  // The start of a day must belong to that day, even when it is 01:00 because midnight was
  // skipped.
  EXPECT_EQ(calendar.startOfDay(start), start);
  // Adding a day keeps the wall time, so from a start at 01:00 on 2018-11-04 it lands on 01:00 the
  // next day; the outer startOfDay brings that back to midnight.
  const Timestamp next = calendar.startOfDay(calendar.addingDays(start, 1));
  EXPECT_EQ(next, instant(c.next));
  EXPECT_EQ((next - start) / 3600, c.hours);
}

INSTANTIATE_TEST_SUITE_P(Zones, DayBounds,
                         testing::Values(
                             // Midnight skipped: the day starts at 01:00 and has 23 hours.
                             DayCase{"America/Sao_Paulo", "2018-11-04T12:00:00-02:00",
                                     "2018-11-04T01:00:00-02:00", "2018-11-05T00:00:00-02:00", 23},
                             DayCase{"America/Sao_Paulo", "2018-11-04T01:00:00-02:00",
                                     "2018-11-04T01:00:00-02:00", "2018-11-05T00:00:00-02:00", 23},
                             DayCase{"America/Sao_Paulo", "2018-11-03T23:59:59-03:00",
                                     "2018-11-03T00:00:00-03:00", "2018-11-04T01:00:00-02:00", 24},
                             // 23:00 to 24:00 happens twice: 25 hours.
                             DayCase{"America/Sao_Paulo", "2019-02-16T23:30:00-03:00",
                                     "2019-02-16T00:00:00-02:00", "2019-02-17T00:00:00-03:00", 25},
                             DayCase{"America/Sao_Paulo", "2024-06-10T15:00:00-03:00",
                                     "2024-06-10T00:00:00-03:00", "2024-06-11T00:00:00-03:00", 24},
                             DayCase{"America/New_York", "2025-03-09T12:00:00-04:00",
                                     "2025-03-09T00:00:00-05:00", "2025-03-10T00:00:00-04:00", 23},
                             DayCase{"America/New_York", "2025-11-02T01:30:00-05:00",
                                     "2025-11-02T00:00:00-04:00", "2025-11-03T00:00:00-05:00", 25},
                             DayCase{"UTC", "2025-03-07T23:59:59.75Z", "2025-03-07T00:00:00Z",
                                     "2025-03-08T00:00:00Z", 24}));

struct AddCase {
  const char* zone;
  const char* from;
  int days;
  const char* expected;
};

class AddingDays : public testing::TestWithParam<AddCase> {};

// Days are calendar days, not blocks of 24 hours. From 14:00 on 7 March to 14:00 on 10 March 2025
// in New York only 71 hours pass, so adding 72 would land on 15:00.
TEST_P(AddingDays, KeepsWallTime) {
  const AddCase& c = GetParam();
  EXPECT_EQ(zone(c.zone).addingDays(instant(c.from), c.days), instant(c.expected));
}

INSTANTIATE_TEST_SUITE_P(
    Zones, AddingDays,
    testing::Values(AddCase{"America/New_York", "2025-03-07T14:00:00-05:00", 3, "2025-03-10T14:00:00-04:00"},
                    AddCase{"America/New_York", "2025-03-10T14:00:00-04:00", -3, "2025-03-07T14:00:00-05:00"},
                    // 02:30 does not exist on 2025-03-09: forward by the hour skipped.
                    AddCase{"America/New_York", "2025-03-08T02:30:00-05:00", 1, "2025-03-09T03:30:00-04:00"},
                    // 01:30 happens twice on 2025-11-02: the earlier one.
                    AddCase{"America/New_York", "2025-11-01T01:30:00-04:00", 1, "2025-11-02T01:30:00-04:00"},
                    AddCase{"America/New_York", "2025-11-03T01:30:00-05:00", -1, "2025-11-02T01:30:00-04:00"},
                    AddCase{"America/Sao_Paulo", "2018-11-03T00:00:00-03:00", 1, "2018-11-04T01:00:00-02:00"},
                    AddCase{"America/Sao_Paulo", "2019-02-15T23:15:00-02:00", 1, "2019-02-16T23:15:00-02:00"},
                    AddCase{"UTC", "2024-02-28T10:00:00.25Z", 1, "2024-02-29T10:00:00.25Z"},
                    AddCase{"UTC", "2024-02-28T10:00:00Z", 366, "2025-02-28T10:00:00Z"}));

// Two instants an hour apart give the same fields on 2025-11-02: 05:30 UTC is 01:30 at offset -4,
// and 06:30 UTC is 01:30 at offset -5. Components alone therefore cannot identify an instant.
TEST(CalendarComponents, FollowTheWallClockThroughTheRepeatedHour) {
  const Calendar newYork = zone("America/New_York");
  EXPECT_EQ(newYork.components(instant("2025-11-02T05:30:00Z")),
            (Calendar::Components{2025, 11, 2, 1, 30, 0, 0}));
  EXPECT_EQ(newYork.components(instant("2025-11-02T06:30:00Z")),
            (Calendar::Components{2025, 11, 2, 1, 30, 0, 0}));
  // The very instant of the spring change already reads 03:00; 02:00 is not shown.
  EXPECT_EQ(newYork.components(instant("2025-03-09T07:00:00Z")),
            (Calendar::Components{2025, 3, 9, 3, 0, 0, 0}));
  // The last field is in nanoseconds, so half a second is 500000000.
  EXPECT_EQ(zone("UTC").components(instant("0987-01-01T12:34:56.5Z")),
            (Calendar::Components{987, 1, 1, 12, 34, 56, 500000000}));
  EXPECT_EQ(zone("Asia/Kolkata").components(instant("2025-03-07T23:59:59Z")),
            (Calendar::Components{2025, 3, 8, 5, 29, 59, 0}));
}

// A name must be a zone identifier, not a path: parent folders, a bare region with a slash and an
// absolute path to a zone file are all refused.
TEST(CalendarZones, NamedKnowsOnlyRealZones) {
  EXPECT_EQ(zone("America/Sao_Paulo").zoneName(), "America/Sao_Paulo");
  for (const char* bad : {"", "Not/AZone", "../../../etc/passwd", "America/", "/usr/share/zoneinfo/UTC"}) {
    EXPECT_FALSE(Calendar::named(bad).has_value()) << bad;
  }
}

TEST(CalendarZones, CurrentTakesTZWhenKnown) {
  {
    const ScopedTZ tz("America/Sao_Paulo");
    EXPECT_EQ(Calendar::current().zoneName(), "America/Sao_Paulo");
  }
  {
    // POSIX allows a leading colon in TZ; it is dropped before the name is looked up.
    const ScopedTZ tz(":America/New_York");
    EXPECT_EQ(Calendar::current().zoneName(), "America/New_York");
  }
  {
    const ScopedTZ tz("");  // the C library's reading: UTC
    EXPECT_EQ(Calendar::current().zoneName(), "Etc/UTC");
  }
  // Recorded with TZ unset and used again in the last block, where an unknown name must fall back
  // to the same zone. The blocks therefore have to stay in this order.
  std::string system;
  {
    const ScopedTZ tz(nullptr);
    system = Calendar::current().zoneName();
    EXPECT_TRUE(Calendar::named(system).has_value()) << system;
  }
  {
    const ScopedTZ tz("Nowhere/Atlantis");
    EXPECT_EQ(Calendar::current().zoneName(), system);
  }
}

// Infinities, NaN and huge values are clamped to a supported range instead of failing, so callers
// get a finite day from each of these inputs.
TEST(CalendarRange, AnyInputGivesAClampedFiniteDay) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  const double inputs[] = {-inf,  -1e300,
                           -1e15, -63113904000.5,
                           0,     252423993599.9,
                           1e15,  1e300,
                           inf,   std::numeric_limits<double>::quiet_NaN()};
  const Calendar saoPaulo = zone("America/Sao_Paulo");
  // The two infinities give the outermost days, which then serve as bounds for the other inputs,
  // NaN included.
  const Timestamp earliest = saoPaulo.startOfDay(-inf);
  const Timestamp latest = saoPaulo.startOfDay(inf);
  EXPECT_LT(earliest, latest);
  for (const double t : inputs) {
    SCOPED_TRACE(t);
    const Timestamp start = saoPaulo.startOfDay(t);
    EXPECT_TRUE(std::isfinite(start));
    EXPECT_GE(start, earliest);
    EXPECT_LE(start, latest);
    // The extreme counts would overflow an int if multiplied into seconds.
    for (const int n : {INT_MIN, -1, 1, INT_MAX}) {
      EXPECT_TRUE(std::isfinite(saoPaulo.addingDays(t, n)));
    }
    const Calendar::Components c = saoPaulo.components(t);
    EXPECT_GE(c.year, 0);
    EXPECT_LE(c.year, 9999);
  }
  EXPECT_EQ(saoPaulo.components(inf).year, 9999);
  // Allows year 0 as well as 1, since west of Greenwich the local date can still be in the year
  // before the UTC one.
  EXPECT_LE(saoPaulo.components(-inf).year, 1);
  // INT_MAX days is more than five million years, so the sum must stop at the same limit as an
  // infinite input with no days added.
  EXPECT_EQ(saoPaulo.addingDays(0, INT_MAX), saoPaulo.addingDays(inf, 0));
}

}  // namespace
}  // namespace vumo
