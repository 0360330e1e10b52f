#include "vumo/ScreenTime.h"

#include <algorithm>
#include <cmath>
#include <utility>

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

namespace {

// Pairs starts with stops per app. One entry per app seen, reused as its
// focus opens and closes: no allocation per event.
class Pairing {
 public:
  // An app open before the first event read.
  void open(AppID bundleID, Timestamp time) {
    starts_[bundleID.number()] = {bundleID, time, true};
    ++openCount_;
  }

  // An event before the window: it only opens or closes its app.
  void pass(const FocusEvent& event) {
    Start& start = entry(event.bundleID);
    if (event.isStart) {
      openCount_ += start.open ? 0 : 1;
      start.time = event.time;
      start.open = true;
    } else if (start.open) {
      start.open = false;
      --openCount_;
    }
  }

  template <class Visit>
  void openApps(Visit&& visit) const {
    for (const auto& [number, start] : starts_) {
      if (start.open) {
        visit(start.bundleID, start.time);
      }
    }
  }

  void run(const std::vector<FocusEvent>& events, std::size_t begin, Timestamp from, Timestamp to,
           const IntervalCallback& callback) {
    for (std::size_t i = begin; i < events.size(); ++i) {
      const FocusEvent& event = events[i];
      // From the window's end on, a start can only drop its app's earlier start, and once nothing
      // is open no later event can add time: a day is then built without reading the rest.
      const bool pastWindow = event.time >= to;
      if (pastWindow && openCount_ == 0) {
        break;
      }
      Start& start = entry(event.bundleID);
      if (event.isStart && !pastWindow) {
        openCount_ += start.open ? 0 : 1;
        start.time = event.time;
        start.open = true;
        continue;
      }
      if (!start.open) {
        continue;
      }
      start.open = false;
      --openCount_;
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

 private:
  struct Start {
    AppID bundleID;
    Timestamp time = 0;
    bool open = false;
  };

  // A stop nearly always follows its own start, so the last entry is tried before hashing.
  Start& entry(AppID bundleID) {
    if (last_ == nullptr || bundleID != lastID_) {
      last_ = &starts_[bundleID.number()];  // node-based: the reference survives rehashing
      last_->bundleID = bundleID;
      lastID_ = bundleID;
    }
    return *last_;
  }

  std::unordered_map<std::uint32_t, Start> starts_;
  std::size_t openCount_ = 0;
  AppID lastID_;
  Start* last_ = nullptr;
};

// Adds an interval to the quarter hours it covers.
void addToSlots(SlotSeconds& totals, const std::string& bundleID, Timestamp start, Timestamp end,
                const Calendar& calendar) {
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
}

}  // namespace

void intervals(const std::vector<FocusEvent>& events, Timestamp from, Timestamp to,
               const IntervalCallback& callback) {
  Pairing().run(events, 0, from, to, callback);
}

Timeline::Timeline(const std::vector<FocusEvent>& events, const std::vector<OpenApp>& openBefore)
    : events_(events) {
  // Before any window, an event only opens or closes its app: the open set at
  // a point is what the events before it leave.
  Pairing pairing;
  for (const OpenApp& open : openBefore) {
    pairing.open(open.bundleID, open.since);
  }
  openAt_.reserve(events.size() / stride + 1);
  for (std::size_t i = 0; i <= events.size(); ++i) {
    if (i % stride == 0) {
      std::vector<OpenApp>& open = openAt_.emplace_back();
      pairing.openApps([&](AppID bundleID, Timestamp time) { open.push_back({bundleID, time}); });
    }
    if (i < events.size()) {
      pairing.pass(events[i]);
    }
  }
}

namespace {

// The first event at or after `at`, and the pairing as the events before it
// leave it: from the nearest kept point, replaying at most stride - 1 events.
std::pair<std::size_t, Pairing> pairingBefore(const std::vector<FocusEvent>& events,
                                              const std::vector<std::vector<OpenApp>>& openAt,
                                              std::size_t stride, Timestamp at) {
  const auto first = std::lower_bound(events.begin(), events.end(), at,
                                      [](const FocusEvent& event, Timestamp t) { return event.time < t; });
  const auto begin = static_cast<std::size_t>(first - events.begin());
  const std::size_t point = begin / stride;
  Pairing pairing;
  for (const OpenApp& open : openAt[point]) {
    pairing.open(open.bundleID, open.since);
  }
  for (std::size_t i = point * stride; i < begin; ++i) {
    pairing.pass(events[i]);
  }
  return {begin, std::move(pairing)};
}

}  // namespace

void Timeline::intervals(Timestamp from, Timestamp to, const IntervalCallback& callback) const {
  // Events before `from` give no interval of the window; only what they leave open counts.
  auto [begin, pairing] = pairingBefore(events_, openAt_, stride, from);
  pairing.run(events_, begin, from, to, callback);
}

std::vector<OpenApp> Timeline::openBefore(Timestamp at) const {
  auto pairing = pairingBefore(events_, openAt_, stride, at).second;
  std::vector<OpenApp> open;
  pairing.openApps([&](AppID bundleID, Timestamp time) { open.push_back({bundleID, time}); });
  std::sort(open.begin(), open.end(),
            [](const OpenApp& a, const OpenApp& b) { return a.bundleID.number() < b.bundleID.number(); });
  return open;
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
    addToSlots(totals, bundleID, start, end, calendar);
  });
  return totals;
}

DaySeconds secondsOfDay(const Timeline& timeline, Timestamp day, const Calendar& calendar) {
  const Window window = dayWindow(day, calendar);
  DaySeconds totals;
  timeline.intervals(window.from, window.to,
                     [&](const std::string& bundleID, Timestamp start, Timestamp end) {
                       totals.apps[bundleID] += end - start;
                       addToSlots(totals.slots, bundleID, start, end, calendar);
                     });
  return totals;
}

}  // namespace vumo::ScreenTime
