/*
 * Turns focus events into one day's report of whole seconds per app name, for the day and for each
 * slot, and writes that report as JSON. Building gets exact seconds per bundle identifier from
 * ScreenTime, merges identifiers that share a name, and rounds only after that. The JSON and the
 * total are both made from the rounded figures.
 */
#include "vumo/DayReport.h"

#include <fmt/format.h>

#include <cmath>
#include <numeric>
#include <unordered_map>

#include "vumo/ScreenTime.h"

namespace vumo {

namespace {

// Halves away from zero; seconds far beyond any real day are held at the largest whole value.
std::int64_t wholeSeconds(double seconds) {
  constexpr double limit = 9.0e18;
  // Written as a negation so that NaN lands here too; converting it to an integer would be
  // undefined. The limit lies below the 64-bit maximum of about 9.22e18.
  if (!(seconds < limit)) {
    return static_cast<std::int64_t>(limit);
  }
  return static_cast<std::int64_t>(std::round(seconds));
}

// Each identifier is named once per report, however many slots it appears in.
class Namer {
 public:
  explicit Namer(const AppNames& names) : names_(names) {}

  // The reference stays valid while the Namer lives, since an unordered_map does not move its
  // elements when it grows.
  const std::string& operator()(const std::string& bundleID) {
    auto found = cache_.find(bundleID);
    if (found == cache_.end()) {
      found = cache_.emplace(bundleID, names_.name(bundleID)).first;
    }
    return found->second;
  }

 private:
  const AppNames& names_;
  std::unordered_map<std::string, std::string> cache_;
};

}  // namespace

DayReport DayReport::build(const std::vector<FocusEvent>& events, Timestamp day, const Calendar& calendar,
                           const AppNames& names) {
  return build(ScreenTime::Timeline(events), day, calendar, names);
}

DayReport DayReport::build(const ScreenTime::Timeline& timeline, Timestamp day, const Calendar& calendar,
                           const AppNames& names) {
  Namer nameOf(names);
  const ScreenTime::DaySeconds totals = ScreenTime::secondsOfDay(timeline, day, calendar);

  std::map<std::string, double> perName;
  for (const auto& [bundleID, seconds] : totals.apps) {
    // Fractions are summed before rounding: two identifiers of 0.4 s under one name make 0.8 and
    // count as 1 s, where rounding each first would lose both.
    perName[nameOf(bundleID)] += seconds;
  }
  std::map<int, std::map<std::string, double>> perSlot;
  for (const auto& [key, seconds] : totals.slots) {
    perSlot[key.slot][nameOf(key.bundleID)] += seconds;
  }

  DayReport report;
  report.date = isoDay(day, calendar);
  for (const auto& [name, seconds] : perName) {
    // Under half a second rounds to 0 and the app is left out.
    if (const std::int64_t whole = wholeSeconds(seconds); whole > 0) {
      report.apps.emplace(name, whole);
    }
  }
  constexpr auto slotCap = static_cast<std::int64_t>(ScreenTime::slotLength);
  for (const auto& [slot, apps] : perSlot) {
    std::map<std::string, std::int64_t> kept;
    for (const auto& [name, seconds] : apps) {
      // Identifiers merged under one name can add up to more than the slot lasts, so each name is
      // capped at the slot's length. The day's totals have no such cap.
      if (const std::int64_t whole = std::min(wholeSeconds(seconds), slotCap); whole > 0) {
        kept.emplace(name, whole);
      }
    }
    if (!kept.empty()) {
      report.slots.emplace(slot, std::move(kept));
    }
  }
  return report;
}

std::string DayReport::isoDay(Timestamp date, const Calendar& calendar) {
  const Calendar::Components c = calendar.components(date);
  return fmt::format("{:04d}-{:02d}-{:02d}", c.year, c.month, c.day);
}

// The report keeps names only, so "bundle_id" carries the display name as well.
nlohmann::json DayReport::payload(std::string_view device) const {
  // std::map keeps names in byte order, which for NFC UTF-8 is code-point order.
  nlohmann::json appList = nlohmann::json::array();
  for (const auto& [name, seconds] : apps) {
    appList.push_back({{"bundle_id", name}, {"name", name}, {"seconds", seconds}});
  }
  nlohmann::json slotList = nlohmann::json::array();
  for (const auto& [slot, names] : slots) {
    for (const auto& [name, seconds] : names) {
      slotList.push_back({{"slot", slot}, {"bundle_id", name}, {"name", name}, {"seconds", seconds}});
    }
  }
  return {{"device", device}, {"date", date}, {"apps", std::move(appList)}, {"slots", std::move(slotList)}};
}

// Adds rounded values: two apps of 0.5 s give 2, not 1.
std::int64_t DayReport::totalSeconds() const {
  return std::accumulate(apps.begin(), apps.end(), std::int64_t{0},
                         [](std::int64_t sum, const auto& entry) { return sum + entry.second; });
}

}  // namespace vumo
