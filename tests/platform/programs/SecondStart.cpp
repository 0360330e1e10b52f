// Starts the way the agent does, over the session bus only: hands its
// callback arguments (or a request to show itself) to a running agent, or
// becomes the agent itself and reports what reaches it.
// Usage: vumo-test-second-start APP_ID [--linger MS] [ARGUMENT...]
// Exit code 0: handed over; 10: became the agent; 11: no bus.
#include <QCoreApplication>
#include <QDBusConnection>
#include <QTimer>
#include <cstdio>

#include "linux/SessionBusInstance.h"

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QStringList arguments = app.arguments().mid(1);
  if (arguments.isEmpty()) {
    std::fprintf(stderr, "usage: vumo-test-second-start APP_ID [--linger MS] [ARGUMENT...]\n");
    return 2;
  }
  const QString appId = arguments.takeFirst();
  int lingerMs = 0;
  if (arguments.size() >= 2 && arguments.first() == "--linger") {
    arguments.removeFirst();
    lingerMs = arguments.takeFirst().toInt();
  }
  vumo::SessionBusInstance instance(QDBusConnection::sessionBus(), appId, "vumoapp");
  QObject::connect(&instance, &vumo::AppInstance::activationRequested, [] {
    std::printf("show\n");
    std::fflush(stdout);
  });
  QObject::connect(&instance, &vumo::AppInstance::callbackReceived, [](const QUrl& url) {
    std::printf("open %s\n", url.toEncoded().constData());
    std::fflush(stdout);
  });
  switch (instance.claim(vumo::SessionBusInstance::callbackArguments(arguments, "vumoapp"))) {
    case vumo::AppInstance::Role::handedOver:
      return 0;
    case vumo::AppInstance::Role::alone:
      return 11;
    case vumo::AppInstance::Role::agent:
      break;
  }
  std::printf("agent\n");
  std::fflush(stdout);
  QTimer::singleShot(lingerMs, &app, [] { QCoreApplication::exit(10); });
  return app.exec();
}
