#include "linux/LogindWake.h"

#include <QDBusMessage>

#include "linux/BusNameOwner.h"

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
  owner_ = new BusNameOwner(bus_, login1Service, this);
  // Subscribed for any sender, and the sender checked here against the owner,
  // so the rule is in one place that the tests reach.
  listening_ = bus_.connect(QString(), login1Path, login1Manager, QStringLiteral("PrepareForSleep"), this,
                            SLOT(prepareForSleep(bool, QDBusMessage)));
}

void LogindWake::prepareForSleep(bool sleeping, const QDBusMessage& message) {
  if (sleeping || owner_ == nullptr || !owner_->sent(message)) {
    return;
  }
  Q_EMIT woke();
}

}  // namespace vumo

// Kept in this object so a program using only the wake service links nothing else.
#include "moc_LogindWake.cpp"
