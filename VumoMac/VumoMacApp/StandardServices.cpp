#include "StandardServices.h"

#include "HelperPrograms.h"
#include "Log.h"
#include "vumo/AppNames.h"
#include "vumo/Config.h"

namespace vumo {

AppModel::Services standardServices(const PlatformServices& platform) {
  AppModel::Services services;
  services.settings = platform.settings;
  services.state = platform.state;
  services.loginItem = platform.loginItem;
  services.wake = platform.wake;
  services.reachability = platform.reachability;
  services.workspace = platform.workspace;
  services.tokenStore = platform.tokenStore;
  services.transport.channel = PlatformServices::networkChannel(helperProgram(QStringLiteral("vumo-net")));
  // The clock and calendar are left to the model, which defaults to the system's.
  services.home = homeFolder();
  services.logFile = PlatformServices::logFile();
  services.appNamesFile = AppNames::userFile();
  return services;
}

}  // namespace vumo
