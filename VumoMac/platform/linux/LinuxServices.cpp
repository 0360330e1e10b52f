// The one place that picks the Linux classes.

#include <QFile>

#include "NetHelperChannel.h"
#include "PathText.h"
#include "PlatformServices.h"
#include "linux/AgentSettings.h"
#include "linux/AutostartLoginItem.h"
#include "linux/DesktopColorScheme.h"
#include "linux/DesktopNotifier.h"
#include "linux/DesktopTrayHost.h"
#include "linux/DesktopWorkspace.h"
#include "linux/LogindWake.h"
#include "linux/NetworkManagerReachability.h"
#include "linux/SchemeHandler.h"
#include "linux/SecretServiceTokenStore.h"
#include "linux/SessionBusInstance.h"
#include "vumo/XdgPaths.h"

namespace vumo {

// Wake and reachability listen on the system bus, while tray, colour scheme and notifier use the
// session bus.
PlatformServices PlatformServices::make(const QString& appId) {
  PlatformServices services;
  // Read here, before any window: the settings file may be large.
  AgentStores stores = openAgentStores(Settings::defaultLocation(), StateFile::defaultLocation());
  services.settings = std::move(stores.settings);
  services.state = std::move(stores.state);
  services.loginItem = std::make_shared<AutostartLoginItem>(appId);
  // Without a system bus this service and the next are still created: this one never fires, and
  // reachability reports online.
  services.wake = LogindWake::onSystemBus();
  services.reachability = NetworkManagerReachability::onSystemBus();
  services.workspace = std::make_shared<DesktopWorkspace>();
  // The app id is the service text the token is saved, loaded and removed under, so changing it
  // would leave an earlier token unfound.
  services.tokenStore = std::make_shared<SecretServiceTokenStore>(appId.toStdString());
  services.trayHost = std::make_shared<DesktopTrayHost>(QDBusConnection::sessionBus());
  services.colorScheme =
      std::make_shared<DesktopColorScheme>(QDBusConnection::sessionBus(), XdgPaths::configHome());
  services.notifier = std::make_shared<DesktopNotifier>(QDBusConnection::sessionBus(), appId);
  return services;
}

QStringList PlatformServices::callbackArguments(const QStringList& arguments, const QString& scheme) {
  return SessionBusInstance::callbackArguments(arguments, scheme);
}

// Each call makes a channel of its own; callers that want to share one must pass the returned
// pointer on.
std::shared_ptr<http::Channel> PlatformServices::networkChannel(const QString& helperProgram) {
  return std::make_shared<NetHelperChannel>(PathText::toPath(helperProgram));
}

// Only builds the path and creates no folder: a state home of /home/ana/.local/state gives
// /home/ana/.local/state/Vumo/VumoMac.log.
std::filesystem::path PlatformServices::logFile() { return XdgPaths::stateHome() / "Vumo" / "VumoMac.log"; }

std::unique_ptr<AppInstance> PlatformServices::instance(const QString& appId, const QString& callbackScheme) {
  return std::make_unique<SessionBusInstance>(QDBusConnection::sessionBus(), appId, callbackScheme);
}

void PlatformServices::registerAgent(const QString& appId) {
  // The result is dropped: false can simply mean an entry was already there, and the autostart
  // step below runs either way.
  SchemeHandler::ensureRegistered(SchemeHandler::Registration::standard(appId));
  // Launch at login keeps starting this program after it has been moved.
  AutostartLoginItem(appId).followMovedProgram();
}

}  // namespace vumo
