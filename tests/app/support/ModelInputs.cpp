#include "ModelInputs.h"

#include <unistd.h>

#include <atomic>

#include "vumo/TokenStore.h"

namespace vumo::test {

namespace {

std::string uniqueTokenService() {
  static std::atomic<int> counter{0};
  return std::string(appId) + ".test-" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
}

}  // namespace

ModelInputs::ModelInputs(std::string baseURL)
    : baseURL(std::move(baseURL)),
      tokenService(uniqueTokenService()),
      settings(std::make_shared<Settings>(settingsFile())) {
  std::filesystem::create_directories(home());
}

ModelInputs::~ModelInputs() { TokenStore::remove(tokenService); }

std::filesystem::path ModelInputs::folder() const { return dir.path().toStdString(); }

AppModel::Services ModelInputs::services() const {
  AppModel::Services services;
  services.defaults = settings;
  services.loginItem = loginItem;
  services.wake = wake;
  services.reachability = reachability;
  services.workspace = workspace;
  services.clock = clock.function();
  services.calendar = [] { return *Calendar::named("UTC"); };
  services.home = home();
  services.baseURL = baseURL;
  services.transport.postTimeout = std::chrono::seconds(10);
  services.transport.getTimeout = std::chrono::seconds(10);
  services.tokenService = tokenService;
  services.logFile = logFile();
  services.appNamesFile = folder() / "config/Vumo/app_names.json";
  return services;
}

void ModelInputs::storeToken(const std::string& token) const { TokenStore::save(token, tokenService); }

std::optional<std::string> ModelInputs::storedToken() const { return TokenStore::load(tokenService); }

}  // namespace vumo::test
