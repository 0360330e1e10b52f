#include "StandardServices.h"

#include "Log.h"
#include "linux/AutostartLoginItem.h"
#include "linux/DesktopWorkspace.h"
#include "linux/LogindWake.h"
#include "linux/NetworkManagerReachability.h"
#include "linux/SecretServiceTokenStore.h"
#include "linux/Settings.h"
#include "vumo/AppNames.h"
#include "vumo/Config.h"

namespace vumo {

AppModel::Services standardServices() {
  AppModel::Services services;
  services.defaults = std::make_shared<Settings>();
  services.loginItem = std::make_shared<AutostartLoginItem>(QString::fromUtf8(appId.data(), appId.size()));
  services.wake = LogindWake::onSystemBus();
  services.reachability = NetworkManagerReachability::onSystemBus();
  services.workspace = std::make_shared<DesktopWorkspace>();
  services.tokenStore = std::make_shared<SecretServiceTokenStore>(std::string(appId));
  // The clock and calendar are left to the model, which defaults to the system's.
  services.home = homeFolder();
  services.logFile = Log::path();
  services.appNamesFile = AppNames::userFile();
  return services;
}

}  // namespace vumo
