#include "linux/PortalColorScheme.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QDBusVariant>

namespace vumo {

namespace {

const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString settingsInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString appearance = QStringLiteral("org.freedesktop.appearance");
const QString colorSchemeKey = QStringLiteral("color-scheme");

// Read answers a variant holding the variant of the value; SettingChanged
// gives the value's variant directly. Peel until a plain value is left.
QVariant unwrap(QVariant value) {
  while (value.userType() == qMetaTypeId<QDBusVariant>()) value = value.value<QDBusVariant>().variant();
  return value;
}

}  // namespace

ColorScheme::Preference PortalColorScheme::fromPortal(uint value) {
  switch (value) {
    case 1:
      return Preference::dark;
    case 2:
      return Preference::light;
    default:
      return Preference::none;
  }
}

PortalColorScheme::PortalColorScheme(const QDBusConnection& bus, QObject* parent)
    : ColorScheme(parent), bus_(bus) {
  if (!bus_.isConnected()) return;
  bus_.connect(portalService, portalPath, settingsInterface, QStringLiteral("SettingChanged"), this,
               SLOT(settingChanged(QString, QString, QDBusVariant)));
  // A portal that starts after the agent (not activated by the first read)
  // is asked again.
  auto* watcher =
      new QDBusServiceWatcher(portalService, bus_, QDBusServiceWatcher::WatchForRegistration, this);
  connect(watcher, &QDBusServiceWatcher::serviceRegistered, this, &PortalColorScheme::read);
  read();
}

void PortalColorScheme::read() {
  // Asked without waiting: starting the portal can take seconds, and until it
  // answers the palette decides.
  QDBusMessage message =
      QDBusMessage::createMethodCall(portalService, portalPath, settingsInterface, QStringLiteral("Read"));
  message.setArguments({appearance, colorSchemeKey});
  auto* call = new QDBusPendingCallWatcher(bus_.asyncCall(message), this);
  connect(call, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* finished) {
    finished->deleteLater();
    const QDBusMessage reply = finished->reply();
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return;
    bool ok = false;
    const uint value = unwrap(reply.arguments().constFirst()).toUInt(&ok);
    if (ok) set(fromPortal(value));
  });
}

void PortalColorScheme::settingChanged(const QString& group, const QString& key, const QDBusVariant& value) {
  if (group != appearance || key != colorSchemeKey) return;
  bool ok = false;
  const uint number = unwrap(value.variant()).toUInt(&ok);
  if (ok) set(fromPortal(number));
}

void PortalColorScheme::set(Preference preference) {
  if (preference == preference_) return;
  preference_ = preference;
  Q_EMIT changed();
}

}  // namespace vumo

// Kept in this object so a program using only this service links nothing else.
#include "moc_PortalColorScheme.cpp"
