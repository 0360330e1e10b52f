// vumo: the tray agent. It sends the phone's app usage, one finished day at a
// time, to the user's Vumo account.

#include <QApplication>
#include <QStringList>
#include <cstdio>
#include <optional>

#include "AppIdentity.h"
#include "AppModel.h"
#include "BrowserSignIn.h"
#include "CommandLine.h"
#include "DateText.h"
#include "MenuBarIcon.h"
#include "StandardServices.h"
#include "VumoMacApp.h"
#include "WebAuthWindow.h"
#include "linux/AutostartLoginItem.h"
#include "linux/DesktopTrayHost.h"
#include "linux/InstanceRelay.h"
#include "linux/PortalColorScheme.h"
#include "linux/SchemeHandler.h"
#include "vumo/Config.h"

int main(int argc, char** argv) {
  const QString scheme =
      QString::fromUtf8(vumo::callbackScheme.data(), qsizetype(vumo::callbackScheme.size()));
  const QStringList callbacks = vumo::CommandLine::takeCallbacks(argc, argv, scheme);
  if (const std::optional<int> status = vumo::CommandLine::answer(argc, argv)) return *status;
  if (!vumo::CommandLine::displayAvailable(argc, argv)) {
    std::fputs(vumo::CommandLine::noDisplayText().toLocal8Bit().constData(), stderr);
    return 1;
  }
  std::optional<vumo::CommandLine::WindowSystemStart> windowSystem(std::in_place);
  QApplication app(argc, argv);
  windowSystem.reset();
  const QString id = QString::fromUtf8(vumo::appId.data(), qsizetype(vumo::appId.size()));
  vumo::AppIdentity::apply(id);
  QApplication::setApplicationDisplayName(QStringLiteral("Vumo"));
  QLocale::setDefault(vumo::DateText::interfaceLocale());

  // One agent per user. A later start (the browser returning from the
  // sign-in, or the user starting the agent again) hands over and ends.
  vumo::InstanceRelay relay(vumo::InstanceRelay::defaultSocketPath(id));
  if (relay.claim(callbacks) == vumo::InstanceRelay::Role::handedOver) {
    return 0;
  }
  vumo::SchemeHandler::ensureRegistered(vumo::SchemeHandler::Registration::standard(id));
  // Launch at login keeps starting this program after it has been moved.
  vumo::AutostartLoginItem(id).followMovedProgram();

  // A tray agent: closing its windows does not end it; "Sair do Vumo" does.
  QApplication::setQuitOnLastWindowClosed(false);
  QApplication::setWindowIcon(QIcon(QPixmap::fromImage(vumo::MenuBarIcon::appIcon(256, 1.0))));

  vumo::AppModel::Services services = vumo::standardServices();
  const std::shared_ptr<vumo::Workspace> workspace = services.workspace;
  vumo::AppModel model(std::move(services));
  // Callbacks reach the sign-in through the relay, whichever start they came to.
  vumo::BrowserSignIn signIn(*workspace);
  vumo::WebAuthWindow signInWindow(signIn);
  const vumo::WebAuthStart webAuth = [&signIn](const QUrl& url, const QString& callbackScheme) {
    return signIn.start(url, callbackScheme);
  };
  vumo::VumoMacApp::Options options;
  options.trayHost = std::make_shared<vumo::DesktopTrayHost>(QDBusConnection::sessionBus());
  options.colorScheme = std::make_shared<vumo::PortalColorScheme>(QDBusConnection::sessionBus());
  vumo::VumoMacApp root(&model, webAuth, std::move(options));
  QObject::connect(&root, &vumo::VumoMacApp::quitRequested, &app, &QApplication::quit);
  QObject::connect(&relay, &vumo::InstanceRelay::activationRequested, &root,
                   [&root] { root.open(QStringLiteral("setup")); });
  QObject::connect(&relay, &vumo::InstanceRelay::callbackReceived, &signIn,
                   [&signIn](const QUrl& callback) { signIn.deliver(callback); });
  root.start();
  return QApplication::exec();
}
