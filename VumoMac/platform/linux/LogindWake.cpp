#include "linux/LogindWake.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusServiceWatcher>

namespace vumo {

namespace {

const QString login1Service = QStringLiteral("org.freedesktop.login1");
const QString login1Path = QStringLiteral("/org/freedesktop/login1");
const QString login1Manager = QStringLiteral("org.freedesktop.login1.Manager");

}  // namespace

std::unique_ptr<LogindWake> LogindWake::onSystemBus(QObject* parent) {
  return std::make_unique<LogindWake>(QDBusConnection::systemBus(), parent);
}

LogindWake::LogindWake(const QDBusConnection& bus, QObject* parent) : Wake(parent), bus_(bus) {
  if (!bus_.isConnected()) {
    return;
  }
  watcher_ = new QDBusServiceWatcher(login1Service, bus_, QDBusServiceWatcher::WatchForOwnerChange, this);
  connect(watcher_, &QDBusServiceWatcher::serviceOwnerChanged, this, &LogindWake::ownerChanged);
  // Subscribed for any sender, and the sender checked here against the owner,
  // so the rule is in one place that the tests reach.
  listening_ = bus_.connect(QString(), login1Path, login1Manager, QStringLiteral("PrepareForSleep"), this,
                            SLOT(prepareForSleep(bool, QDBusMessage)));
  resolveOwner();
}

void LogindWake::resolveOwner() {
  QDBusConnectionInterface* daemon = bus_.interface();
  if (daemon == nullptr) {
    return;
  }
  QDBusReply<QString> reply = daemon->serviceOwner(login1Service);
  owner_ = reply.isValid() ? reply.value() : QString();
}

void LogindWake::ownerChanged(const QString& name, const QString&, const QString& newOwner) {
  if (name == login1Service) {
    owner_ = newOwner;
  }
}

void LogindWake::prepareForSleep(bool sleeping, const QDBusMessage& message) {
  if (sleeping || owner_.isEmpty() || message.service() != owner_) {
    return;
  }
  Q_EMIT woke();
}

}  // namespace vumo

// Kept in this object so a program using only the wake service links nothing else.
#include "moc_LogindWake.cpp"
