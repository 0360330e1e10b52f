/*
 * Wires fakes, two in-memory stores and a temporary home into a real model, and returns from
 * construction only once the model has published its first phase. The fixture and the model share
 * the fakes, so a test can steer or inspect them while the model runs.
 */
#include "ModelFixture.h"

#include <QUuid>

#include "AgentChannel.h"
#include "PathText.h"
#include "TestHelpers.h"
#include "vumo/ScreenTime.h"
#include "vumo/UserDefaults.h"

namespace vumo::test {

ModelFixture::ModelFixture(std::optional<TokenStore::Failure> keyring)
    : home_(PathText::toPath(dir_.path()) / "home"),
      loginItem_(std::make_shared<FakeLoginItem>()),
      workspace_(std::make_shared<FakeWorkspace>()),
      tokenStore_(std::make_shared<FakeTokenStore>()) {
  std::filesystem::create_directories(home_);
  // Set before the model exists, so its first look at the secret store already meets the failure.
  tokenStore_->failure = keyring;
  AppModel::Services services;
  services.settings = std::make_shared<MemoryDefaults>();
  services.state = std::make_shared<MemoryDefaults>();
  services.loginItem = loginItem_;
  services.workspace = workspace_;
  services.clock = clock_.function();
  services.calendar = [] { return Calendar::current(); };
  services.home = home_;
  // Port 9 (discard) is closed on loopback: any request fails at once.
  services.baseURL = "http://127.0.0.1:9/";
  services.transport.channel = agentChannel();
  services.tokenStore = tokenStore_;
  services.logFile = PathText::toPath(dir_.path()) / "VumoMac.log";
  services.appNamesFile = PathText::toPath(dir_.path()) / "app_names.json";
  model_ = std::make_unique<AppModel>(std::move(services));
  if (!waitFor(model_->firstPhase())) qFatal("the model's first phase was not published");
}

// Members go in reverse order: the model first, then the fakes and the temporary folder it uses.
ModelFixture::~ModelFixture() = default;

void ModelFixture::addPhoneStream() {
  // Each call makes a new random device name, so repeated calls add devices.
  std::filesystem::create_directories(
      ScreenTime::remoteStream(home_) /
      QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString());
}

}  // namespace vumo::test
