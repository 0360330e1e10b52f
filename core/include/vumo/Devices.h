#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vumo/FocusEvent.h"
#include "vumo/RemoteDevice.h"

namespace vumo::Devices {

// peersUnreadable: the sync database is too large to copy and could not be
// read where it lies either, so no device's kind is known.
enum class Failure { noPermission, noStream, peersUnreadable };

// One row of the sync database's DevicePeer table.
struct Peer {
  int platform = 0;
  std::optional<Timestamp> lastSync;
  friend bool operator==(const Peer&, const Peer&) = default;
};

// The mirrored devices in listing order, with kind and last sync from the peer table.
Expected<std::vector<RemoteDevice>, Failure> remote(const std::filesystem::path& home = homeFolder());

// home / Library/Biome/sync/sync.db
std::filesystem::path syncDatabase(const std::filesystem::path& home = homeFolder());

// Device identifier -> peer row, read from a private copy of the sync
// database; one too large to copy is read where it lies, changing nothing
// there. Any failure gives an empty map, except that a database too large to
// copy that cannot be read in place fails with Failure::peersUnreadable.
Expected<std::map<std::string, Peer>, Failure> peerInfo(const std::filesystem::path& home = homeFolder());

// Removes working copies left in `temp` by a process that was killed while it
// read the peer table: our own folders that are older than `minimumAge`.
// peerInfo does this once per process for the system's temporary folder.
void removeStaleWorkingFolders(const std::filesystem::path& temp, std::chrono::seconds minimumAge);

// What one identifier says of the device whose events hold it.
enum Mark : unsigned { watchApp = 1, phoneScreen = 2 };
unsigned marksOf(std::string_view bundleID);

// A device is a watch if any of its identifiers is a watch's, and looks
// like a phone if it is not a watch and one of them is a phone's screen.
bool looksLikeWatch(const std::vector<FocusEvent>& events);
bool looksLikePhone(const std::vector<FocusEvent>& events);
// The same from the union of the marks of a device's identifiers.
bool looksLikeWatch(unsigned marks);
bool looksLikePhone(unsigned marks);

}  // namespace vumo::Devices
