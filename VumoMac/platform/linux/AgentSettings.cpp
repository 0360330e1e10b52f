#include "linux/AgentSettings.h"

#include "AppKeys.h"
#include "vumo/SyncState.h"

namespace vumo {

Settings::Keys settingsKeys() {
  Settings::Keys keys;
  for (std::string_view name : AppKeys::settings) {
    keys.names.emplace_back(name);
  }
  return keys;
}

Settings::Keys stateKeys() {
  Settings::Keys keys;
  for (std::string_view name : AppKeys::state) {
    keys.names.emplace_back(name);
  }
  keys.names.emplace_back(SyncState::lastRunKey);
  keys.names.emplace_back(SyncState::generationKey);
  keys.prefixes.emplace_back(SyncState::lastSentDayPrefix);
  return keys;
}

AgentStores openAgentStores(const std::filesystem::path& settingsFile,
                            const std::filesystem::path& stateFile) {
  const Settings::Keys moved = stateKeys();
  Settings::Keys held = settingsKeys();
  held.names.insert(held.names.end(), moved.names.begin(), moved.names.end());
  held.prefixes.insert(held.prefixes.end(), moved.prefixes.begin(), moved.prefixes.end());
  AgentStores stores{std::make_shared<Settings>(settingsFile, std::move(held)),
                     std::make_shared<StateFile>(stateFile)};

  std::vector<UserDefaults::Change> copies;
  std::vector<UserDefaults::Change> removals;
  for (const std::string& key : stores.settings->keys()) {
    if (moved.contains(key)) {
      copies.emplace_back(key, stores.settings->get(key));
      removals.emplace_back(key, std::nullopt);
    }
  }
  if (removals.empty()) {
    return stores;
  }
  // A state file of its own means the keys moved before and the removal did
  // not land: what the settings still hold is older than the state. While the
  // state file cannot be written, the old keys stay where they are for the
  // next start, and this run holds them in memory.
  if (!stores.state->found() && !stores.state->write(copies)) {
    return stores;
  }
  stores.settings->write(removals);
  return stores;
}

}  // namespace vumo
