#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "vumo/Common.h"

namespace date {
class time_zone;
}

namespace vumo {

// A Gregorian calendar over one time zone, on the system's tzdata.
// Any finite timestamp is accepted; values beyond the zone database's range are clamped.
class Calendar {
 public:
  struct Components {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    long nanosecond = 0;
    friend bool operator==(const Components&, const Components&) = default;
  };

  // A named IANA zone, or nothing when tzdata does not know it.
  static std::optional<Calendar> named(std::string_view zone);
  // TZ when set (and known), else the system's zone, else UTC.
  static Calendar current();

  // The first instant of the local day holding t (after a gap at midnight, the first that exists).
  Timestamp startOfDay(Timestamp t) const;
  // The same wall-clock time n calendar days later; a gap moves it forward by the gap's
  // length, an ambiguous time takes the earlier instant.
  Timestamp addingDays(Timestamp t, int n) const;
  Components components(Timestamp t) const;

  std::string zoneName() const;

 private:
  explicit Calendar(const date::time_zone* zone);
  const date::time_zone* zone_;  // owned by the process-wide tz database
};

}  // namespace vumo
