// Stands in for logind on a test bus: optionally takes the name
// org.freedesktop.login1, then emits Manager.PrepareForSleep(<sleeping>).
// Usage: vumo-test-logind ADDRESS own|plain true|false
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <cstdio>

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (argc != 4) {
    std::fprintf(stderr, "usage: vumo-test-logind ADDRESS own|plain true|false\n");
    return 2;
  }
  QDBusConnection bus = QDBusConnection::connectToBus(QString::fromLocal8Bit(argv[1]), "emitter");
  if (!bus.isConnected()) {
    std::fprintf(stderr, "no bus: %s\n", qPrintable(bus.lastError().message()));
    return 1;
  }
  if (QByteArray(argv[2]) == "own" && !bus.registerService("org.freedesktop.login1")) {
    std::fprintf(stderr, "could not own org.freedesktop.login1\n");
    return 1;
  }
  QDBusMessage signal = QDBusMessage::createSignal("/org/freedesktop/login1",
                                                   "org.freedesktop.login1.Manager", "PrepareForSleep");
  signal << (QByteArray(argv[3]) == "true");
  if (!bus.send(signal)) {
    return 1;
  }
  // A round trip to the bus makes sure the signal has left before the name is dropped.
  bus.interface()->serviceOwner("org.freedesktop.DBus");
  return 0;
}
