// vumo-inspect days --tz ZONE --now ISO-8601 [--last-sent YYYY-MM-DD] [--home DIR]:
// which phone a pass would choose and which days it would send or hold back.
#include <date/date.h>
#include <date/tz.h>

#include <chrono>
#include <iostream>
#include <sstream>

#include "Inspect.h"
#include "vumo/Config.h"
#include "vumo/Syncer.h"

namespace vumo::inspect {

namespace {

using Micro = std::chrono::microseconds;

Timestamp fromSys(date::sys_time<Micro> t) {
  return static_cast<double>(t.time_since_epoch().count()) / 1e6 - referenceEpochUnix;
}

// The whole text must match the format; a trailing remainder is a mistake.
template <class TimePoint>
bool parseWhole(const std::string& text, const char* format, TimePoint& out, std::chrono::minutes* offset) {
  std::istringstream in(text);
  in >> date::parse(format, out, *offset);
  return !in.fail() && in.peek() == std::char_traits<char>::eof();
}

// ISO 8601 with "Z" or a numeric offset is an instant; without an offset it is
// a wall-clock time in the zone (the earlier instant if it occurs twice, the
// instant the clocks jump to if it is skipped).
std::optional<Timestamp> parseNow(const std::string& text, const date::time_zone* zone) {
  std::chrono::minutes offset{0};
  for (const char* format : {"%FT%TZ", "%FT%T%Ez", "%FT%T%z", "%FT%RZ", "%FT%R%Ez", "%FT%R%z"}) {
    date::sys_time<Micro> sys;
    if (parseWhole(text, format, sys, &offset)) {
      return fromSys(sys);  // date::parse has already applied the offset
    }
  }
  for (const char* format : {"%FT%T", "%FT%R", "%F %T", "%F %R"}) {
    date::local_time<Micro> local;
    if (parseWhole(text, format, local, &offset)) {
      return fromSys(zone->to_sys(local, date::choose::earliest));
    }
  }
  return std::nullopt;
}

// The start of local date D: the day of its noon, which always exists.
std::optional<Timestamp> parseDay(const std::string& text, const date::time_zone* zone,
                                  const Calendar& calendar) {
  std::chrono::minutes offset{0};
  date::local_days day;
  if (!parseWhole(text, "%F", day, &offset)) {
    return std::nullopt;
  }
  const auto noon = date::local_time<Micro>(day) + std::chrono::hours(12);
  return calendar.startOfDay(fromSys(zone->to_sys(noon, date::choose::earliest)));
}

const char* failureName(Syncer::Failure::Case kind) {
  switch (kind) {
    case Syncer::Failure::Case::noPermission:
      return "noPermission";
    case Syncer::Failure::Case::noStream:
      return "noStream";
    case Syncer::Failure::Case::noPhone:
      return "noPhone";
    case Syncer::Failure::Case::notSignedIn:
      return "notSignedIn";
    case Syncer::Failure::Case::notSaved:
      return "notSaved";
    case Syncer::Failure::Case::streamChanging:
      return "streamChanging";
    case Syncer::Failure::Case::streamUnreadable:
      return "streamUnreadable";
    case Syncer::Failure::Case::peersUnreadable:
      return "peersUnreadable";
    case Syncer::Failure::Case::streamDamaged:
      return "streamDamaged";
    case Syncer::Failure::Case::upload:
      return "upload";
  }
  return "upload";
}

nlohmann::json dayKeys(const std::vector<Timestamp>& days, const Calendar& calendar) {
  nlohmann::json keys = nlohmann::json::array();
  for (Timestamp day : days) {
    keys.push_back(DayReport::isoDay(day, calendar));
  }
  return keys;
}

}  // namespace

int days(int argc, char** argv) {
  const auto args = Args::parse(argc, argv, {"--tz", "--now", "--last-sent", "--home"});
  if (!args) {
    return usageStatus;
  }
  const auto zoneName = args->value("--tz");
  const auto nowText = args->value("--now");
  if (!zoneName || !nowText) {
    std::cerr << "vumo-inspect: days needs --tz and --now\n";
    return usageStatus;
  }
  const auto calendar = Calendar::named(*zoneName);
  if (!calendar) {
    std::cerr << "vumo-inspect: unknown time zone " << *zoneName << '\n';
    return usageStatus;
  }
  const date::time_zone* zone = date::locate_zone(calendar->zoneName());
  const auto now = parseNow(*nowText, zone);
  if (!now) {
    std::cerr << "vumo-inspect: --now is not an ISO 8601 date and time: " << *nowText << '\n';
    return usageStatus;
  }
  std::optional<Timestamp> lastSent;
  if (auto text = args->value("--last-sent")) {
    lastSent = parseDay(*text, zone, *calendar);
    if (!lastSent) {
      std::cerr << "vumo-inspect: --last-sent is not YYYY-MM-DD: " << *text << '\n';
      return usageStatus;
    }
  }

  // The same engine a pass builds; it never uploads here.
  MemoryDefaults defaults;
  Syncer syncer(VumoAPI(std::string(compiledBaseURL), std::nullopt, "vumo-inspect"), *calendar,
                AppNames(AppNames::Table{}), SyncState(defaults));
  syncer.home = args->home();
  auto phone = syncer.readPhone(*now);
  if (!phone) {
    nlohmann::json failure = {{"failure", failureName(phone.error().kind)}};
    if (!phone.error().path.empty()) {
      failure["path"] = phone.error().path.string();
    }
    print(failure);
    return failureStatus;
  }
  if (lastSent) {
    syncer.state.setLastSentDay(*lastSent, phone->device.id);
  }
  const Syncer::PendingDays pending = syncer.pendingDays(phone->events, phone->device.id, *now);
  nlohmann::json chosen = {{"phone",
                            {{"id", phone->device.id},
                             {"kind", RemoteDevice::rawValue(phone->device.kind)},
                             {"lastEvent", phone->device.lastEvent ? nlohmann::json(*phone->device.lastEvent)
                                                                   : nlohmann::json()}}},
                           {"send", dayKeys(pending.send, *calendar)},
                           {"waiting", dayKeys(pending.waiting, *calendar)}};
  for (const Syncer::SetAside& other : phone->setAside) {
    chosen["setAside"].push_back(
        {{"id", other.id},
         {"why", other.why == Syncer::SetAside::Why::changing ? "streamChanging" : "streamUnreadable"}});
  }
  print(chosen);
  return 0;
}

}  // namespace vumo::inspect
