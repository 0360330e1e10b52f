// Starts the way the agent does, over the relay only: hands its callback
// arguments (or a request to show itself) to a running agent, or becomes the
// agent itself and reports what reaches it.
// Usage: vumo-test-second-start SOCKET [--linger MS] [ARGUMENT...]
// Exit code 0: handed over; 10: became the agent; 11: no socket.
#include <QCoreApplication>
#include <QTimer>
#include <cstdio>

#include "linux/InstanceRelay.h"

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QStringList arguments = app.arguments().mid(1);
  if (arguments.isEmpty()) {
    std::fprintf(stderr, "usage: vumo-test-second-start SOCKET [--linger MS] [ARGUMENT...]\n");
    return 2;
  }
  QString socket = arguments.takeFirst();
  int lingerMs = 0;
  if (arguments.size() >= 2 && arguments.first() == "--linger") {
    arguments.removeFirst();
    lingerMs = arguments.takeFirst().toInt();
  }
  vumo::InstanceRelay relay(socket);
  QObject::connect(&relay, &vumo::InstanceRelay::activationRequested, [] {
    std::printf("show\n");
    std::fflush(stdout);
  });
  QObject::connect(&relay, &vumo::InstanceRelay::callbackReceived, [](const QUrl& url) {
    std::printf("open %s\n", url.toEncoded().constData());
    std::fflush(stdout);
  });
  switch (relay.claim(vumo::InstanceRelay::callbackArguments(arguments, "vumoapp"))) {
    case vumo::InstanceRelay::Role::handedOver:
      return 0;
    case vumo::InstanceRelay::Role::alone:
      return 11;
    case vumo::InstanceRelay::Role::agent:
      break;
  }
  std::printf("agent\n");
  std::fflush(stdout);
  QTimer::singleShot(lingerMs, &app, [] { QCoreApplication::exit(10); });
  return app.exec();
}
