/*
 * Keeps the fakes, clock and files outside any model, so a test can build several models in turn
 * over the same inputs, as restarts of the agent would. Each call to `services()` shares the
 * current objects instead of copying their contents.
 */
#include "ModelInputs.h"

#include <QUrl>
#include <QUrlQuery>

#include "AgentChannel.h"
#include "PathText.h"

namespace vumo::test {

ModelInputs::ModelInputs(std::string baseURL) : baseURL(std::move(baseURL)) {
  std::filesystem::create_directories(home());
  reopenStores();
}

void ModelInputs::reopenStores() {
  AgentStores stores = openAgentStores(settingsFile(), stateFile());
  // Services handed out earlier keep the old store objects; only later calls to `services()` pick
  // up these.
  settings = std::move(stores.settings);
  state = std::move(stores.state);
}

std::filesystem::path ModelInputs::folder() const { return PathText::toPath(dir.path()); }

AppModel::Services ModelInputs::services() const {
  AppModel::Services services;
  services.settings = settings;
  services.state = state;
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
  services.transport.channel = agentChannel();
  services.tokenStore = tokenStore;
  services.logFile = logFile();
  services.appNamesFile = folder() / "config/Vumo/app_names.json";
  return services;
}

// Writes the field directly, so a store set to refuse saves still takes the token.
void ModelInputs::storeToken(const std::string& token) const { tokenStore->token = token; }

std::optional<std::string> ModelInputs::storedToken() const { return tokenStore->token; }

std::optional<QString> tokenInUse(const AppModel& model) {
  const auto url = model.dashboardURL();
  if (!url) return std::nullopt;
  // Full decoding undoes percent escapes, so "a%2Bb" reads as "a+b". An address without the item
  // gives an empty string, not nullopt.
  return QUrlQuery(QUrl(*url)).queryItemValue(QStringLiteral("token"), QUrl::FullyDecoded);
}

}  // namespace vumo::test
