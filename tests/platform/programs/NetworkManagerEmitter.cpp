// Stands in for NetworkManager on a test bus: optionally takes the name
// org.freedesktop.NetworkManager, then emits StateChanged(<state>) for each
// state given, in order.
// Usage: vumo-test-networkmanager ADDRESS own|plain STATE...
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <cstdio>

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (argc < 4) {
    std::fprintf(stderr, "usage: vumo-test-networkmanager ADDRESS own|plain STATE...\n");
    return 2;
  }
  QDBusConnection bus = QDBusConnection::connectToBus(QString::fromLocal8Bit(argv[1]), "emitter");
  if (!bus.isConnected()) {
    std::fprintf(stderr, "no bus: %s\n", qPrintable(bus.lastError().message()));
    return 1;
  }
  if (QByteArray(argv[2]) == "own" && !bus.registerService("org.freedesktop.NetworkManager")) {
    std::fprintf(stderr, "could not own org.freedesktop.NetworkManager\n");
    return 1;
  }
  for (int i = 3; i < argc; ++i) {
    QDBusMessage signal = QDBusMessage::createSignal("/org/freedesktop/NetworkManager",
                                                     "org.freedesktop.NetworkManager", "StateChanged");
    signal << static_cast<uint>(QByteArray(argv[i]).toUInt());
    if (!bus.send(signal)) {
      return 1;
    }
  }
  // A round trip to the bus makes sure the signals have left before the name is dropped.
  bus.interface()->serviceOwner("org.freedesktop.DBus");
  return 0;
}
