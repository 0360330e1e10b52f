/*
 * Turns ISO 8601 text into seconds since the reference epoch by reading the fields as if they were
 * UTC and then subtracting the written offset.
 */
#include "Instants.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <string>

namespace vumo::test {

Timestamp instant(std::string_view iso) {
  const std::string text(iso);
  std::tm tm{};
  double second = 0;
  int consumed = 0;
  if (std::sscanf(text.c_str(), "%d-%d-%dT%d:%d:%lf%n", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour,
                  &tm.tm_min, &second, &consumed) != 6) {
    ADD_FAILURE() << "not an ISO time: " << text;
    return 0;
  }
  std::string_view zone = iso.substr(static_cast<std::size_t>(consumed));
  long offset = 0;
  if (zone != "Z") {
    int hours = 0, minutes = 0;
    if (zone.size() != 6 || std::sscanf(std::string(zone).c_str() + 1, "%d:%d", &hours, &minutes) != 2) {
      ADD_FAILURE() << "no offset in: " << text;
      return 0;
    }
    offset = (hours * 60L + minutes) * 60L * (zone[0] == '-' ? -1 : 1);
  }
  tm.tm_year -= 1900;
  tm.tm_mon -= 1;
  const auto whole = static_cast<long>(second);
  // tm_sec takes whole seconds only, so the fraction is added back in the return value.
  tm.tm_sec = static_cast<int>(whole);
  // timegm ignores the machine's time zone. 23:30 at -03:00 has the offset -10800, and subtracting
  // it gives 02:30 UTC on the next day.
  const std::time_t unix = timegm(&tm) - offset;
  return static_cast<double>(unix) - referenceEpochUnix + (second - static_cast<double>(whole));
}

}  // namespace vumo::test
