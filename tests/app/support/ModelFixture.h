#pragma once

// A real AppModel over fakes and temporary folders, for view tests: signed
// out at start, no requests reach anything (the service address is a closed
// loopback port), and the token lives in an in-memory secret store.

#include <QTemporaryDir>
#include <filesystem>
#include <memory>

#include "AppModel.h"
#include "Fakes.h"

namespace vumo::test {

class ModelFixture {
 public:
  // The secret store may start locked or missing, as a desktop's keyring can.
  explicit ModelFixture(std::optional<TokenStore::Failure> keyring = std::nullopt);
  ~ModelFixture();
  ModelFixture(const ModelFixture&) = delete;
  ModelFixture& operator=(const ModelFixture&) = delete;

  AppModel& model() { return *model_; }
  const std::filesystem::path& home() const { return home_; }
  FakeLoginItem& loginItem() { return *loginItem_; }
  FakeWorkspace& workspace() { return *workspace_; }
  FakeTokenStore& tokenStore() { return *tokenStore_; }

  // A mirrored device folder: discovery then succeeds, so a signed-in model
  // turns ready on its next refresh.
  void addPhoneStream();

 private:
  QTemporaryDir dir_;
  std::filesystem::path home_;
  std::shared_ptr<FakeLoginItem> loginItem_;
  std::shared_ptr<FakeWorkspace> workspace_;
  std::shared_ptr<FakeTokenStore> tokenStore_;
  ManualClock clock_;
  std::unique_ptr<AppModel> model_;
};

}  // namespace vumo::test
