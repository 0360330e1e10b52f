#include "linux/DesktopNotifier.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QVariantMap>
#include <utility>

namespace vumo {

namespace {

const QString service = QStringLiteral("org.freedesktop.Notifications");
const QString path = QStringLiteral("/org/freedesktop/Notifications");
const QString interface = QStringLiteral("org.freedesktop.Notifications");
// The key of the action a click on the notice's body invokes.
const QString defaultAction = QStringLiteral("default");

}  // namespace

DesktopNotifier::DesktopNotifier(const QDBusConnection& bus, QString appIcon, QObject* parent)
    : Notifier(parent), bus_(bus), appIcon_(std::move(appIcon)) {
  if (!bus_.isConnected()) return;
  // Naming the service makes QtDBus deliver only the signals its owner sends.
  bus_.connect(service, path, interface, QStringLiteral("ActionInvoked"), this, SLOT(invoked(uint, QString)));
  bus_.connect(service, path, interface, QStringLiteral("NotificationClosed"), this,
               SLOT(closed(uint, uint)));
  auto* watcher = new QDBusServiceWatcher(service, bus_, QDBusServiceWatcher::WatchForRegistration, this);
  connect(watcher, &QDBusServiceWatcher::serviceRegistered, this, &DesktopNotifier::serviceAppeared);
}

void DesktopNotifier::show(const Notice& notice) {
  if (!bus_.isConnected()) return;
  unseen_.reset();  // this notice takes the place of one still waiting
  QDBusMessage call = QDBusMessage::createMethodCall(service, path, interface, QStringLiteral("Notify"));
  QStringList actions;
  if (!notice.action.isEmpty()) actions << defaultAction << notice.action;
  QVariantMap hints;
  hints.insert(QStringLiteral("desktop-entry"), appIcon_);
  hints.insert(QStringLiteral("urgency"), QVariant::fromValue(uchar(1)));
  // Kept on screen until the user deals with it: it asks them to act.
  hints.insert(QStringLiteral("resident"), true);
  call.setArguments(
      {QStringLiteral("Vumo"), shown_, appIcon_, notice.summary, notice.body, actions, hints, int(-1)});
  const quint64 asked = ++asked_;
  auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this,
          [this, asked, notice](QDBusPendingCallWatcher* done) {
            done->deleteLater();
            if (asked != asked_) return;
            const QDBusPendingReply<uint> reply = *done;
            // No service on the bus, or one that refused: nothing to report;
            // the notice waits for a service to take the name. The bus
            // answers a call to a missing name before it says that a service
            // took it, so a notice the bus started a service for is not sent twice.
            if (reply.isValid()) {
              shown_ = reply.value();
            } else {
              unseen_ = notice;
            }
          });
}

void DesktopNotifier::withdraw() {
  ++asked_;
  unseen_.reset();
  if (!bus_.isConnected() || shown_ == 0) return;
  QDBusMessage call =
      QDBusMessage::createMethodCall(service, path, interface, QStringLiteral("CloseNotification"));
  call.setArguments({shown_});
  bus_.asyncCall(call);
  shown_ = 0;
}

void DesktopNotifier::invoked(uint id, const QString& action) {
  if (id == 0 || id != shown_) return;
  if (action == defaultAction) Q_EMIT actionInvoked();
}

void DesktopNotifier::serviceAppeared() {
  // A service that refuses it too is asked again only when one appears anew.
  if (const auto notice = std::exchange(unseen_, std::nullopt)) show(*notice);
}

void DesktopNotifier::closed(uint id, uint) {
  if (id != 0 && id == shown_) shown_ = 0;
}

}  // namespace vumo

// Kept in this object so a program using only this service links nothing else.
#include "moc_DesktopNotifier.cpp"
