#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "vumo/AppNames.h"
#include "vumo/Calendar.h"
#include "vumo/FocusEvent.h"
#include "vumo/ScreenTime.h"

namespace vumo {

// One calendar day of usage by display name, as the service receives it.
struct DayReport {
  std::string date;                                          // "%04d-%02d-%02d"
  std::map<std::string, std::int64_t> apps;                  // name -> seconds > 0
  std::map<int, std::map<std::string, std::int64_t>> slots;  // slot -> name -> 1...900

  static DayReport build(const std::vector<FocusEvent>& events, Timestamp day, const Calendar& calendar,
                         const AppNames& names);
  // The same report, reading only the events that can touch the day: for
  // the several days of one event list.
  static DayReport build(const ScreenTime::Timeline& timeline, Timestamp day, const Calendar& calendar,
                         const AppNames& names);
  static std::string isoDay(Timestamp date, const Calendar& calendar);

  // The upload document: {"device", "date", "apps": [...], "slots": [...]}.
  nlohmann::json payload(std::string_view device) const;
  std::int64_t totalSeconds() const;

  friend bool operator==(const DayReport&, const DayReport&) = default;
};

}  // namespace vumo
