// What a tree holds, as JSON beside it.
#include "biome/Fixture.h"

namespace vumo::fixture {

namespace {

using nlohmann::json;

// Writes an unset value as an explicit null and keeps its key, because manifestFromJson looks
// every key up with at(), which throws when the key is absent.
template <class T>
json optional(const std::optional<T>& value) {
  return value ? json(*value) : json(nullptr);
}

// The inverse of optional(): null comes back as nullopt, and a value of the wrong JSON type makes
// get throw.
template <class T>
std::optional<T> optionalFrom(const json& value) {
  return value.is_null() ? std::nullopt : std::optional<T>(value.get<T>());
}

}  // namespace

json toJson(const Manifest& manifest) {
  json devices = json::array();
  for (const Device& device : manifest.devices) {
    json events = json::array();
    for (const Event& event : device.events) {
      // Three bare values make a JSON array, not an object, so an event is known by position
      // alone: time, bundle, start flag. manifestFromJson reads indexes 0, 1 and 2, so both must
      // change together.
      events.push_back({event.time, event.bundleID, event.isStart});
    }
    devices.push_back({{"id", device.id},
                       {"role", device.role},
                       {"kind", device.kind},
                       {"lastSync", optional(device.lastSync)},
                       {"events", std::move(events)}});
  }
  json peers = json::array();
  for (const PeerRow& row : manifest.peers) {
    peers.push_back({{"device_identifier", optional(row.deviceIdentifier)},
                     {"platform", optional(row.platform)},
                     {"last_sync_date", optional(row.lastSyncUnix)}});
  }
  const Stats& s = manifest.stats;
  return {{"seed", manifest.seed},
          {"zone", manifest.zone},
          {"firstDay", manifest.firstDay},
          {"lastDay", manifest.lastDay},
          {"devices", std::move(devices)},
          {"peers", std::move(peers)},
          {"stats",
           {{"files", s.files},
            {"records", s.records},
            {"liveEvents", s.liveEvents},
            {"deletedRecords", s.deletedRecords},
            {"junkRecords", s.junkRecords},
            {"unreadRecords", s.unreadRecords},
            {"bytes", s.bytes}}}};
}

// Reads back what toJson wrote. A missing key throws and does not leave a default behind, while
// keys it does not ask for are ignored.
Manifest manifestFromJson(const json& in) {
  Manifest manifest;
  manifest.seed = in.at("seed").get<std::uint64_t>();
  manifest.zone = in.at("zone").get<std::string>();
  manifest.firstDay = in.at("firstDay").get<double>();
  manifest.lastDay = in.at("lastDay").get<double>();
  for (const json& d : in.at("devices")) {
    // Filled by position, so the reads follow the member order of Device. The event list starts
    // empty and the loop below fills it.
    Device device{d.at("id").get<std::string>(),
                  d.at("role").get<std::string>(),
                  d.at("kind").get<std::string>(),
                  optionalFrom<double>(d.at("lastSync")),
                  {}};
    for (const json& e : d.at("events")) {
      device.events.push_back({e.at(0).get<double>(), e.at(1).get<std::string>(), e.at(2).get<bool>()});
    }
    manifest.devices.push_back(std::move(device));
  }
  for (const json& p : in.at("peers")) {
    manifest.peers.push_back({optionalFrom<std::string>(p.at("device_identifier")),
                              optionalFrom<std::int64_t>(p.at("platform")),
                              optionalFrom<double>(p.at("last_sync_date"))});
  }
  const json& s = in.at("stats");
  // Also filled by position: two reads swapped here would still compile, since all of them yield
  // size_t, and would silently exchange the counts.
  manifest.stats = {s.at("files").get<std::size_t>(),       s.at("records").get<std::size_t>(),
                    s.at("liveEvents").get<std::size_t>(),  s.at("deletedRecords").get<std::size_t>(),
                    s.at("junkRecords").get<std::size_t>(), s.at("unreadRecords").get<std::size_t>(),
                    s.at("bytes").get<std::size_t>()};
  return manifest;
}

// Lies directly in the home folder, outside Library/Biome, so clearing that tree does not remove
// it.
std::filesystem::path manifestPath(const std::filesystem::path& home) { return home / "biome-fixture.json"; }

}  // namespace vumo::fixture
