// vumo: the tray agent. It sends the phone's app usage, one finished day at a
// time, to the user's Vumo account.

#include <QApplication>
#include <QJsonDocument>
#include <QStringList>
#include <cstdio>
#include <optional>

#include "AgentStatus.h"
#include "AppIcon.h"
#include "AppIdentity.h"
#include "AppModel.h"
#include "CommandLine.h"
#include "CoreDumps.h"
#include "DateText.h"
#include "FreedMemory.h"
#include "PaintTrace.h"
#include "PlatformServices.h"
#include "StandardServices.h"
#include "VumoMacApp.h"
#include "vumo/Config.h"

int main(int argc, char** argv) {
  vumo::FreedMemory::useOneArena();
  vumo::CoreDumps::disable();
  const QString scheme =
      QString::fromUtf8(vumo::callbackScheme.data(), qsizetype(vumo::callbackScheme.size()));
  const QStringList callbacks = vumo::CommandLine::takeCallbacks(argc, argv, scheme);
  if (const std::optional<int> status = vumo::CommandLine::answer(argc, argv, callbacks)) return *status;
  if (!vumo::CommandLine::displayAvailable(argc, argv)) {
    std::fputs(vumo::CommandLine::noDisplayText().toLocal8Bit().constData(), stderr);
    return 1;
  }
  std::optional<vumo::CommandLine::WindowSystemStart> windowSystem(std::in_place);
  QApplication app(argc, argv);
  vumo::PaintTrace::installFromEnvironment(app);
  windowSystem.reset();
  const QString id = QString::fromUtf8(vumo::appId.data(), qsizetype(vumo::appId.size()));
  vumo::AppIdentity::apply(id);
  QApplication::setApplicationDisplayName(QStringLiteral("Vumo"));
  QLocale::setDefault(vumo::DateText::interfaceLocale());

  // One agent per user, on the session bus. A later start (a launcher that
  // runs `vumo vumoapp://…`, or the user starting the agent again) hands over
  // and ends.
  const std::unique_ptr<vumo::AppInstance> relay = vumo::PlatformServices::instance(id, scheme);
  if (relay->claim(callbacks) == vumo::AppInstance::Role::handedOver) {
    return 0;
  }
  vumo::PlatformServices::registerAgent(id);

  // A tray agent: closing its windows does not end it; "Sair do Vumo" does.
  QApplication::setQuitOnLastWindowClosed(false);
  QApplication::setWindowIcon(vumo::AppIcon::drawn());

  const vumo::PlatformServices platform = vumo::PlatformServices::make(id);
  vumo::AppModel model(vumo::standardServices(platform));
  vumo::VumoMacApp::Options options;
  options.trayHost = platform.trayHost;
  options.colorScheme = platform.colorScheme;
  options.notifier = platform.notifier;
  vumo::VumoMacApp root(&model, std::move(options));
  QObject::connect(&root, &vumo::VumoMacApp::quitRequested, &app, &QApplication::quit);
  QObject::connect(relay.get(), &vumo::AppInstance::activationRequested, &root,
                   &vumo::VumoMacApp::showYourself);
  // Callbacks reach the model's browser sign-in over the bus, whichever way they came.
  QObject::connect(relay.get(), &vumo::AppInstance::callbackReceived, &model.account(),
                   &vumo::Account::openCallback);
  QObject::connect(relay.get(), &vumo::AppInstance::sendNowRequested, &model, [&model] { model.syncNow(); });
  QObject::connect(relay.get(), &vumo::AppInstance::quitRequested, &app, &QApplication::quit);
  relay->setStatusSource([&model] {
    return QString::fromUtf8(QJsonDocument(vumo::AgentStatus::document(model.state())).toJson());
  });
  root.start();
  return QApplication::exec();
}
