#pragma once

// Inputs for building an AppModel in a test: fake platform services, a
// manual clock, UTC days, and every file (settings, state, log, home) in one
// scratch folder. The secret store is an in-memory stand-in.

#include <QTemporaryDir>
#include <filesystem>
#include <memory>
#include <string>

#include "AppModel.h"
#include "Fakes.h"
#include "linux/AgentSettings.h"

namespace vumo::test {

class ModelInputs {
 public:
  // 2025-03-07T12:00:00Z
  static constexpr Timestamp defaultNow = 763041600.0;

  explicit ModelInputs(std::string baseURL = "http://127.0.0.1:9");
  ModelInputs(const ModelInputs&) = delete;
  ModelInputs& operator=(const ModelInputs&) = delete;

  // A fresh set of services over these fakes and files.
  AppModel::Services services() const;

  std::filesystem::path folder() const;
  std::filesystem::path home() const { return folder() / "home"; }
  std::filesystem::path logFile() const { return folder() / "state/Vumo/VumoMac.log"; }
  std::filesystem::path settingsFile() const { return folder() / "config/Vumo/VumoMac.conf"; }
  std::filesystem::path stateFile() const { return folder() / "state/Vumo/state.json"; }

  // Reads the settings and the state files again, as a new start does.
  void reopenStores();

  // Stores a token in the secret store, as an earlier run would have.
  void storeToken(const std::string& token) const;
  std::optional<std::string> storedToken() const;

  QTemporaryDir dir;
  std::string baseURL;
  std::shared_ptr<Settings> settings;
  std::shared_ptr<StateFile> state;
  std::shared_ptr<FakeLoginItem> loginItem = std::make_shared<FakeLoginItem>();
  std::shared_ptr<FakeWorkspace> workspace = std::make_shared<FakeWorkspace>();
  std::shared_ptr<FakeTokenStore> tokenStore = std::make_shared<FakeTokenStore>();
  std::shared_ptr<FakeWake> wake = std::make_shared<FakeWake>();
  std::shared_ptr<FakeReachability> reachability = std::make_shared<FakeReachability>();
  ManualClock clock{defaultNow};
};

// The token the model's requests carry, read from the one address it hands
// out with it (the dashboard's); none when signed out.
std::optional<QString> tokenInUse(const AppModel& model);
template <typename Pointer>
requires requires(const Pointer& model) { *model; }
std::optional<QString> tokenInUse(const Pointer& model) { return tokenInUse(*model); }

}  // namespace vumo::test
