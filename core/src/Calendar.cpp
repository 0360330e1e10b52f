#include "vumo/Calendar.h"

#include <date/tz.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <string>

namespace vumo {

namespace {

using Seconds = std::chrono::seconds;
using SysSeconds = date::sys_time<Seconds>;
using LocalSeconds = date::local_time<Seconds>;

constexpr std::int64_t referenceEpoch = 978307200;  // Unix time of 2001-01-01 00:00:00 UTC

// Day keys keep four-digit years, so times are held to 0001-01-01 ... 9999-12-31, well inside
// what the date library computes without overflow.
constexpr std::int64_t minUnix = -62135596800;  // 0001-01-01T00:00:00Z
constexpr std::int64_t maxUnix = 253402300799;  // 9999-12-31T23:59:59Z

// A timestamp split into whole Unix seconds and the fraction of a second, clamped to the range.
struct Instant {
  std::int64_t unix = 0;
  double fraction = 0;  // [0, 1)
};

Instant instant(Timestamp t) {
  if (std::isnan(t)) {
    t = 0;  // no meaningful day; keep the arithmetic defined
  }
  const double lo = static_cast<double>(minUnix - referenceEpoch);
  const double hi = static_cast<double>(maxUnix - referenceEpoch);
  if (t <= lo) {
    return {minUnix, 0};
  }
  if (t >= hi) {
    return {maxUnix, 0};
  }
  const double whole = std::floor(t);
  Instant result{static_cast<std::int64_t>(whole) + referenceEpoch, t - whole};
  if (result.fraction >= 1.0) {  // guards against rounding at the top of a second
    result.fraction = 0;
    ++result.unix;
  }
  return result;
}

Timestamp timestamp(std::int64_t unix) {
  return static_cast<double>(std::clamp(unix, minUnix, maxUnix) - referenceEpoch);
}

struct Offset {
  const date::time_zone* zone;

  Seconds at(SysSeconds t) const { return zone == nullptr ? Seconds{0} : zone->get_info(t).offset; }

  LocalSeconds local(std::int64_t unix) const {
    const SysSeconds sys{Seconds{unix}};
    return LocalSeconds{(sys + at(sys)).time_since_epoch()};
  }

  // The instant a wall-clock time names: in a gap, the time moved forward by the gap's length;
  // when ambiguous, the earlier instant. Both are the time read with the offset before the change.
  std::int64_t instantOf(LocalSeconds local) const {
    if (zone == nullptr) {
      return local.time_since_epoch().count();
    }
    const date::local_info info = zone->get_info(local);
    return (local - info.first.offset).time_since_epoch().count();
  }

  // The first instant of the day starting at local midnight: after a gap, the end of the gap.
  std::int64_t startOf(LocalSeconds midnight) const {
    if (zone == nullptr) {
      return midnight.time_since_epoch().count();
    }
    const date::local_info info = zone->get_info(midnight);
    if (info.result == date::local_info::nonexistent) {
      return info.second.begin.time_since_epoch().count();
    }
    return (midnight - info.first.offset).time_since_epoch().count();
  }
};

const date::time_zone* locate(std::string_view name) {
  try {
    const date::time_zone* zone = date::locate_zone(name);
    // The zone's file is read on first use; a file that cannot be read fails here, not later.
    (void)zone->get_info(SysSeconds{});
    return zone;
  } catch (const std::exception&) {
    return nullptr;
  }
}

const date::time_zone* utcZone() {
  static const date::time_zone* const zone = locate("Etc/UTC");
  return zone;
}

}  // namespace

Calendar::Calendar(const date::time_zone* zone) : zone_(zone) {}

std::optional<Calendar> Calendar::named(std::string_view zone) {
  if (const date::time_zone* found = locate(zone); found != nullptr) {
    return Calendar(found);
  }
  return std::nullopt;
}

Calendar Calendar::current() {
  if (const char* tz = std::getenv("TZ"); tz != nullptr) {
    std::string_view name = tz;
    if (!name.empty() && name.front() == ':') {
      name.remove_prefix(1);
    }
    constexpr std::string_view zoneinfo = "/usr/share/zoneinfo/";
    if (name.starts_with(zoneinfo)) {
      name.remove_prefix(zoneinfo.size());
    }
    if (name.empty()) {
      return Calendar(utcZone());  // the C library reads an empty TZ as UTC too
    }
    if (const date::time_zone* found = locate(name); found != nullptr) {
      return Calendar(found);
    }
  }
  try {
    const date::time_zone* zone = date::current_zone();
    (void)zone->get_info(SysSeconds{});
    return Calendar(zone);
  } catch (const std::exception&) {
    return Calendar(utcZone());
  }
}

Timestamp Calendar::startOfDay(Timestamp t) const {
  const Offset offset{zone_};
  const LocalSeconds local = offset.local(instant(t).unix);
  return timestamp(offset.startOf(date::floor<date::days>(local)));
}

Timestamp Calendar::addingDays(Timestamp t, int n) const {
  const Instant at = instant(t);
  const Offset offset{zone_};
  const LocalSeconds local = offset.local(at.unix);
  // Far steps land past the range and are clamped there; the local time stays representable.
  constexpr std::int64_t maxSteps = (maxUnix - minUnix) / 86400 + 2;
  const std::int64_t steps = std::clamp<std::int64_t>(n, -maxSteps, maxSteps);
  const LocalSeconds moved = local + date::days{steps};
  const std::int64_t unix = offset.instantOf(moved);
  if (unix <= minUnix || unix >= maxUnix) {
    return timestamp(unix);
  }
  return timestamp(unix) + at.fraction;
}

Calendar::Components Calendar::components(Timestamp t) const {
  const Instant at = instant(t);
  const LocalSeconds local = Offset{zone_}.local(at.unix);
  const auto day = date::floor<date::days>(local);
  const date::year_month_day ymd{day};
  const date::hh_mm_ss<Seconds> time{local - day};
  Components c;
  c.year = static_cast<int>(ymd.year());
  c.month = static_cast<int>(static_cast<unsigned>(ymd.month()));
  c.day = static_cast<int>(static_cast<unsigned>(ymd.day()));
  c.hour = static_cast<int>(time.hours().count());
  c.minute = static_cast<int>(time.minutes().count());
  c.second = static_cast<int>(time.seconds().count());
  c.nanosecond = std::min(static_cast<long>(at.fraction * 1e9), 999'999'999L);
  return c;
}

std::string Calendar::zoneName() const { return zone_ == nullptr ? std::string("UTC") : zone_->name(); }

}  // namespace vumo
