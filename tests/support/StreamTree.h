#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "vumo/FocusEvent.h"

namespace vumo::test {

// A small mirrored stream for one test, written with biome-fixture's writers:
// device folders from exact event lists, and peer rows added one at a time.
class StreamTree {
 public:
  explicit StreamTree(std::filesystem::path home) : home_(std::move(home)) {}

  // One segment file of these events, in this order, in the device's folder.
  void writeDevice(const std::string& id, const std::vector<FocusEvent>& events) const;
  // Adds a DevicePeer row and rewrites Library/Biome/sync/sync.db with all rows so far.
  void addPeer(const std::string& id, int platform, std::optional<double> lastSyncUnix = std::nullopt);

 private:
  std::filesystem::path home_;
  struct Row {
    std::string id;
    int platform;
    std::optional<double> lastSyncUnix;
  };
  std::vector<Row> rows_;
};

}  // namespace vumo::test
