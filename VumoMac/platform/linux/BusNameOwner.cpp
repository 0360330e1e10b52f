/*
 * Tracks which connection owns a bus name, so that signals can be checked against their sender.
 * The constructor reads the owner once, the watcher keeps owner_ current, and sent compares a
 * message with it.
 */
#include "linux/BusNameOwner.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusServiceWatcher>

namespace vumo {

BusNameOwner::BusNameOwner(const QDBusConnection& bus, QString name, QObject* parent)
    : QObject(parent), name_(std::move(name)) {
  // Without a bus the owner stays empty, and sent then refuses every message.
  if (!bus.isConnected()) {
    return;
  }
  // Watching begins before the owner is asked for, so a change in between is not missed.
  auto* watcher = new QDBusServiceWatcher(name_, bus, QDBusServiceWatcher::WatchForOwnerChange, this);
  connect(watcher, &QDBusServiceWatcher::serviceOwnerChanged, this,
          [this](const QString& name, const QString&, const QString& newOwner) {
            // A notice that repeats the known owner emits nothing.
            if (name == name_ && newOwner != owner_) {
              owner_ = newOwner;
              Q_EMIT ownerChanged(owner_);
            }
          });
  if (QDBusConnectionInterface* daemon = bus.interface()) {
    QDBusReply<QString> reply = daemon->serviceOwner(name_);
    owner_ = reply.isValid() ? reply.value() : QString();
  }
}

bool BusNameOwner::sent(const QDBusMessage& message) const {
  // The empty test keeps a message without a sender from matching a name without an owner.
  return !owner_.isEmpty() && message.service() == owner_;
}

}  // namespace vumo

#include "moc_BusNameOwner.cpp"
