#include "vumo/ScreenTime.h"

#include <algorithm>
#include <cmath>

namespace vumo::ScreenTime {

namespace {

struct Window {
  Timestamp from;
  Timestamp to;
};

// The calendar day holding `day`. It ends where the next calendar day starts: on a day whose
// midnight is skipped, the same wall time a day later would reach into the next day and count
// its first hour twice.
Window dayWindow(Timestamp day, const Calendar& calendar) {
  const Timestamp start = calendar.startOfDay(day);
  return {start, calendar.startOfDay(calendar.addingDays(start, 1))};
}

}  // namespace

std::size_t SlotKeyHash::operator()(const SlotKey& key) const noexcept {
  const std::size_t h = std::hash<std::string>{}(key.bundleID);
  return h ^ (std::hash<int>{}(key.slot) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
}

bool isExcluded(std::string_view bundleID) {
  if (std::find(excluded.begin(), excluded.end(), bundleID) != excluded.end()) {
    return true;
  }
  return std::any_of(excludedPrefixes.begin(), excludedPrefixes.end(),
                     [&](std::string_view prefix) { return bundleID.starts_with(prefix); });
}

void intervals(const std::vector<FocusEvent>& events, Timestamp from, Timestamp to,
               const IntervalCallback& callback) {
  // One entry per app seen, reused as its focus opens and closes: no allocation per event.
  struct Start {
    Timestamp time = 0;
    bool open = false;
  };
  std::unordered_map<std::string_view, Start> starts;
  std::size_t openCount = 0;
  // A stop nearly always follows its own start, so the last entry is tried before hashing.
  std::string_view lastID;
  Start* last = nullptr;
  const auto entry = [&](const std::string& bundleID) -> Start& {
    if (last == nullptr || bundleID != lastID) {
      last = &starts[bundleID];  // node-based: the reference survives rehashing
      lastID = bundleID;
    }
    return *last;
  };
  for (const FocusEvent& event : events) {
    // From the window's end on, a start can only drop its app's earlier start, and once nothing
    // is open no later event can add time: a day is then built without reading the rest.
    const bool pastWindow = event.time >= to;
    if (pastWindow && openCount == 0) {
      break;
    }
    Start& start = entry(event.bundleID);
    if (event.isStart && !pastWindow) {
      openCount += start.open ? 0 : 1;
      start = {event.time, true};
      continue;
    }
    if (!start.open) {
      continue;
    }
    start.open = false;
    --openCount;
    if (event.isStart || std::isnan(start.time) || std::isnan(event.time)) {
      continue;
    }
    const Timestamp clippedStart = std::max(from, start.time);
    const Timestamp clippedEnd = std::min(to, event.time);
    if (clippedEnd > clippedStart && !isExcluded(event.bundleID)) {
      callback(event.bundleID, clippedStart, clippedEnd);
    }
  }
}

AppSeconds secondsPerApp(const std::vector<FocusEvent>& events, Timestamp day, const Calendar& calendar) {
  const Window window = dayWindow(day, calendar);
  AppSeconds totals;
  intervals(events, window.from, window.to, [&](const std::string& bundleID, Timestamp start, Timestamp end) {
    totals[bundleID] += end - start;
  });
  return totals;
}

SlotSeconds secondsPerSlot(const std::vector<FocusEvent>& events, Timestamp day, const Calendar& calendar) {
  const Window window = dayWindow(day, calendar);
  SlotSeconds totals;
  intervals(events, window.from, window.to, [&](const std::string& bundleID, Timestamp start, Timestamp end) {
    Timestamp cursor = start;
    while (cursor < end) {
      // The quarter hour's end is taken from the whole second, so it is an exact boundary and
      // always lies past the cursor, however large the timestamp.
      const Timestamp second = std::floor(cursor);
      const Calendar::Components c = calendar.components(second);
      const int elapsed = (c.minute % 15) * 60 + c.second;
      const Timestamp slotEnd = second + (slotLength - elapsed);
      const Timestamp pieceEnd = std::min(slotEnd, end);
      totals[SlotKey{c.hour * 4 + c.minute / 15, bundleID}] += pieceEnd - cursor;
      cursor = pieceEnd;
    }
  });
  return totals;
}

}  // namespace vumo::ScreenTime
