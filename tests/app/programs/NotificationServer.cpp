// Stands in for the desktop's notification service on a test bus: owns
// org.freedesktop.Notifications and writes one line per call to RECORD,
// "Notify<TAB>replaces_id<TAB>summary<TAB>body<TAB>actions" or
// "CloseNotification<TAB>id" (tabs and line ends in texts as \t and \n).
// Its extra method Invoke(id, action) makes it emit ActionInvoked, as a
// click on a notice would. Prints "ready" once it owns the name.
// Usage: vumo-test-notifications ADDRESS RECORD
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QFile>
#include <QStringList>
#include <QVariantMap>
#include <cstdio>

namespace {

QString flat(QString text) {
  return text.replace(QLatin1Char('\t'), QLatin1String("\\t"))
      .replace(QLatin1Char('\n'), QLatin1String("\\n"));
}

class Server : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
 public:
  Server(QDBusConnection bus, const QString& record) : bus_(std::move(bus)), record_(record) {
    record_.open(QIODevice::WriteOnly | QIODevice::Append);
  }

 public Q_SLOTS:
  uint Notify(const QString&, uint replacesId, const QString&, const QString& summary, const QString& body,
              const QStringList& actions, const QVariantMap&, int) {
    write(QStringList{QStringLiteral("Notify"), QString::number(replacesId), flat(summary), flat(body),
                      flat(actions.join(QLatin1Char(',')))});
    return replacesId != 0 ? replacesId : ++last_;
  }
  void CloseNotification(uint id) {
    write({QStringLiteral("CloseNotification"), QString::number(id)});
    Q_EMIT NotificationClosed(id, 3);
  }
  QStringList GetCapabilities() { return {QStringLiteral("actions"), QStringLiteral("body")}; }
  void Invoke(uint id, const QString& action) { Q_EMIT ActionInvoked(id, action); }

 Q_SIGNALS:
  void ActionInvoked(uint id, const QString& action);
  void NotificationClosed(uint id, uint reason);

 private:
  void write(const QStringList& fields) {
    record_.write((fields.join(QLatin1Char('\t')) + QLatin1Char('\n')).toUtf8());
    record_.flush();
  }

  QDBusConnection bus_;
  QFile record_;
  uint last_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (argc != 3) {
    std::fprintf(stderr, "usage: vumo-test-notifications ADDRESS RECORD\n");
    return 2;
  }
  QDBusConnection bus = QDBusConnection::connectToBus(QString::fromLocal8Bit(argv[1]), "notifications");
  if (!bus.isConnected()) {
    std::fprintf(stderr, "no bus\n");
    return 1;
  }
  Server server(bus, QString::fromLocal8Bit(argv[2]));
  if (!bus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &server,
                          QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals) ||
      !bus.registerService(QStringLiteral("org.freedesktop.Notifications"))) {
    std::fprintf(stderr, "could not own org.freedesktop.Notifications\n");
    return 1;
  }
  std::printf("ready\n");
  std::fflush(stdout);
  return QCoreApplication::exec();
}

#include "NotificationServer.moc"
