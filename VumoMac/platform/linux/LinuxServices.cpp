// The one place that picks the Linux classes.

#include <QFile>

#include "AppKeys.h"
#include "PlatformServices.h"
#include "linux/AgentSettings.h"
#include "linux/AutostartLoginItem.h"
#include "linux/DesktopNotifier.h"
#include "linux/DesktopTrayHost.h"
#include "linux/DesktopWorkspace.h"
#include "linux/InstanceRelay.h"
#include "linux/LogindWake.h"
#include "linux/NetHelperChannel.h"
#include "linux/NetworkManagerReachability.h"
#include "linux/PortalColorScheme.h"
#include "linux/SchemeHandler.h"
#include "linux/SecretServiceTokenStore.h"
#include "linux/Settings.h"
#include "vumo/SyncState.h"

namespace vumo {

Settings::Keys agentSettingsKeys() {
  Settings::Keys keys;
  for (std::string_view name : AppKeys::all) {
    keys.names.emplace_back(name);
  }
  keys.names.emplace_back(SyncState::lastRunKey);
  keys.names.emplace_back(SyncState::generationKey);
  keys.prefixes.emplace_back(SyncState::lastSentDayPrefix);
  return keys;
}

PlatformServices PlatformServices::make(const QString& appId) {
  PlatformServices services;
  services.defaults = std::make_shared<Settings>(Settings::defaultLocation(), agentSettingsKeys());
  services.loginItem = std::make_shared<AutostartLoginItem>(appId);
  services.wake = LogindWake::onSystemBus();
  services.reachability = NetworkManagerReachability::onSystemBus();
  services.workspace = std::make_shared<DesktopWorkspace>();
  services.tokenStore = std::make_shared<SecretServiceTokenStore>(appId.toStdString());
  services.trayHost = std::make_shared<DesktopTrayHost>(QDBusConnection::sessionBus());
  services.colorScheme = std::make_shared<PortalColorScheme>(QDBusConnection::sessionBus());
  services.notifier = std::make_shared<DesktopNotifier>(QDBusConnection::sessionBus(), appId);
  return services;
}

QStringList PlatformServices::callbackArguments(const QStringList& arguments, const QString& scheme) {
  return InstanceRelay::callbackArguments(arguments, scheme);
}

std::shared_ptr<http::Channel> PlatformServices::networkChannel(const QString& helperProgram) {
  return std::make_shared<NetHelperChannel>(QFile::encodeName(helperProgram).toStdString());
}

std::unique_ptr<AppInstance> PlatformServices::instance(const QString& appId) {
  return std::make_unique<InstanceRelay>(InstanceRelay::defaultSocketPath(appId));
}

void PlatformServices::registerAgent(const QString& appId) {
  SchemeHandler::ensureRegistered(SchemeHandler::Registration::standard(appId));
  // Launch at login keeps starting this program after it has been moved.
  AutostartLoginItem(appId).followMovedProgram();
}

}  // namespace vumo
