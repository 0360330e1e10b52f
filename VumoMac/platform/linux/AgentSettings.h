#pragma once

#include <filesystem>
#include <memory>

#include "linux/Settings.h"
#include "linux/StateFile.h"

namespace vumo {

// The keys the person sets, kept in the settings file.
Settings::Keys settingsKeys();
// The agent's own bookkeeping, kept in the state file. An earlier version
// kept these in the settings file too.
Settings::Keys stateKeys();

// The person's settings and the agent's state, as the factory makes them.
struct AgentStores {
  std::shared_ptr<Settings> settings;
  std::shared_ptr<StateFile> state;
};

// Reads both files. At the first start after an earlier version, that
// version's bookkeeping moves out of the settings file into the state file,
// once: copied while no state file exists yet, then removed from the
// settings. Another program's keys in the settings file stay as they are.
AgentStores openAgentStores(const std::filesystem::path& settingsFile,
                            const std::filesystem::path& stateFile);

}  // namespace vumo
