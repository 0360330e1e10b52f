#include "StreamTree.h"

// Without the tools (VUMO_BUILD_TOOLS=OFF) there is no writer, and the tests that need one are not built
// against it.
#if __has_include("biome/Fixture.h")
#include "biome/Fixture.h"
#define VUMO_STREAM_TREE 1
#endif

namespace vumo::test {

#ifdef VUMO_STREAM_TREE

void StreamTree::writeDevice(const std::string& id, const std::vector<FocusEvent>& events) const {
  std::vector<fixture::Event> written;
  written.reserve(events.size());
  for (const FocusEvent& event : events) {
    written.push_back({event.time, event.bundleID, event.isStart});
  }
  fixture::writeDevice(home_, id, written);
}

void StreamTree::addPeer(const std::string& id, int platform, std::optional<double> lastSyncUnix) {
  rows_.push_back({id, platform, lastSyncUnix});
  std::vector<fixture::PeerRow> peers;
  for (const Row& row : rows_) {
    peers.push_back({row.id, row.platform, row.lastSyncUnix});
  }
  fixture::writeSyncDatabase(home_, peers);
}

#endif

}  // namespace vumo::test
