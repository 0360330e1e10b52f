// vumo-inspect report --device ID --day YYYY-MM-DD --tz ZONE [--home DIR] [--names FILE]: one day
// of a device as the agent would upload it, with its totals beside the document.
#include <cstdio>
#include <ctime>
#include <iostream>

#include "Inspect.h"
#include "vumo/AppNames.h"
#include "vumo/Calendar.h"
#include "vumo/DayReport.h"
#include "vumo/RemoteDevice.h"
#include "vumo/ScreenTime.h"

namespace vumo::inspect {

namespace {

// A time inside the local day `key` ("YYYY-MM-DD"), or nothing when it names no real day.
std::optional<Timestamp> timeInDay(const std::string& key, const Calendar& calendar) {
  int year = 0, month = 0, day = 0, consumed = 0;
  if (key.size() != 10 || std::sscanf(key.c_str(), "%4d-%2d-%2d%n", &year, &month, &day, &consumed) != 3 ||
      consumed != 10) {
    return std::nullopt;
  }
  std::tm noon{};
  noon.tm_year = year - 1900;
  noon.tm_mon = month - 1;
  noon.tm_mday = day;
  noon.tm_hour = 12;
  // Noon UTC falls on the wanted local day or a neighbour in every zone; step to the day itself.
  Timestamp t = static_cast<double>(timegm(&noon)) - referenceEpochUnix;
  for (int step = 0; step < 3; ++step) {
    const std::string at = DayReport::isoDay(t, calendar);
    if (at == key) {
      return t;
    }
    t = calendar.addingDays(t, at < key ? 1 : -1);
  }
  return std::nullopt;  // 2025-02-30 and the like
}

int badArgument(const char* why) {
  std::cerr << "vumo-inspect report: " << why << '\n';
  return usageStatus;
}

}  // namespace

int report(int argc, char** argv) {
  const auto args = Args::parse(argc, argv, {"--device", "--day", "--tz", "--home", "--names"});
  if (!args) {
    return usageStatus;
  }
  const std::optional<std::string> id = args->value("--device");
  const std::optional<std::string> dayKey = args->value("--day");
  const std::optional<std::string> zone = args->value("--tz");
  if (!id || !dayKey || !zone) {
    return badArgument("--device, --day and --tz are needed");
  }
  // A device is a folder name; anything that walks elsewhere is not one.
  if (id->empty() || *id == "." || *id == ".." || id->find('/') != std::string::npos) {
    print({{"failure", "badDevice"}});
    return failureStatus;
  }
  const std::optional<Calendar> calendar = Calendar::named(*zone);
  if (!calendar) {
    return badArgument("unknown time zone");
  }
  const std::optional<Timestamp> day = timeInDay(*dayKey, *calendar);
  if (!day) {
    return badArgument("--day is not a day (YYYY-MM-DD)");
  }
  const std::optional<std::string> namesFile = args->value("--names");
  const AppNames names = namesFile ? AppNames::load(*namesFile) : AppNames::load();

  RemoteDevice device;
  device.id = *id;
  const auto events = ScreenTime::events(device.folder(args->home()));
  if (!events) {
    print(readFailure(events.error()));
    return failureStatus;
  }
  const DayReport dayReport = DayReport::build(*events, *day, *calendar, names);
  nlohmann::json slots = nlohmann::json::object();
  for (const auto& [slot, apps] : dayReport.slots) {
    slots[std::to_string(slot)] = apps;
  }
  print({{"date", dayReport.date},
         {"apps", dayReport.apps},
         {"slots", std::move(slots)},
         {"payload", dayReport.payload("iphone")}});
  return 0;
}

}  // namespace vumo::inspect
