/*
 * Tracks whether a tray can take the agent's icon and emits appeared() when one turns up. The item
 * host is a cached flag: the constructor fills it with a blocking query, and later D-Bus signals
 * and an asynchronous query update it. The XEmbed tray is looked up on the X server on demand, and
 * its arrival comes in through the native event filter. The X atoms stay zero without an X
 * connection, which turns the X lookups off.
 */
#include "linux/DesktopTrayHost.h"

#include "linux/X11.h"

#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QGuiApplication>
#include <cstdlib>

namespace vumo {

namespace {

const QString watcherService = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString watcherPath = QStringLiteral("/StatusNotifierWatcher");
const QString watcherInterface = QStringLiteral("org.kde.StatusNotifierWatcher");

QDBusMessage hostQuery() {
  QDBusMessage get = QDBusMessage::createMethodCall(
      watcherService, watcherPath, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
  get.setArguments({watcherInterface, QStringLiteral("IsStatusNotifierHostRegistered")});
  return get;
}

}  // namespace

DesktopTrayHost::DesktopTrayHost(const QDBusConnection& bus, QObject* parent) : TrayHost(parent), bus_(bus) {
  if (xcb_connection_t* connection = X11::connection()) {
    traySelection_ = X11::atom(connection, "_NET_SYSTEM_TRAY_S" + QByteArray::number(X11::screenNumber()));
    manager_ = X11::atom(connection, "MANAGER");
    trayColors_ = X11::atom(connection, "_NET_SYSTEM_TRAY_COLORS");
    // A new tray announces itself with a MANAGER message to the root window.
    QCoreApplication::instance()->installNativeEventFilter(this);
  }
  if (!bus_.isConnected()) return;
  watcher_ = new QDBusServiceWatcher(
      watcherService, bus_,
      QDBusServiceWatcher::WatchForRegistration | QDBusServiceWatcher::WatchForUnregistration, this);
  connect(watcher_, &QDBusServiceWatcher::serviceRegistered, this, [this] { watcherRegistered(); });
  connect(watcher_, &QDBusServiceWatcher::serviceUnregistered, this, [this] { watcherGone(); });
  bus_.connect(watcherService, watcherPath, watcherInterface, QStringLiteral("StatusNotifierHostRegistered"),
               this, SLOT(hostRegistered()));
  // Answered before the agent decides where its icon goes, as Qt itself would.
  QDBusConnectionInterface* daemon = bus_.interface();
  // The query below can block for up to two seconds, so it is made only when the bus knows an
  // owner for the name.
  if (!daemon || !daemon->isServiceRegistered(watcherService)) return;
  const QDBusMessage get = hostQuery();
  const QDBusMessage reply = bus_.call(get, QDBus::Block, 2000);
  // An error, a timeout or an empty reply counts as no host. The flag is set directly, without
  // appeared(), since no caller can have connected to this object yet.
  statusNotifierHost_ = reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty() &&
                        reply.arguments().constFirst().value<QDBusVariant>().variant().toBool();
}

DesktopTrayHost::~DesktopTrayHost() {
  // A non-zero atom means the constructor installed the filter; the application object may already
  // be gone.
  if (traySelection_ && QCoreApplication::instance())
    QCoreApplication::instance()->removeNativeEventFilter(this);
}

bool DesktopTrayHost::desktopRecoloursSymbolicIcons(const QString& currentDesktop) {
  // Whole entries of the colon-separated list are compared, so ubuntu:GNOME matches and X-Cinnamon
  // does not.
  for (const QString& desktop : currentDesktop.split(QLatin1Char(':'), Qt::SkipEmptyParts))
    if (desktop.compare(QLatin1String("KDE"), Qt::CaseInsensitive) == 0 ||
        desktop.compare(QLatin1String("GNOME"), Qt::CaseInsensitive) == 0)
      return true;
  return false;
}

bool DesktopTrayHost::recoloursSymbolicIcons() const {
  return statusNotifierHost() &&
         desktopRecoloursSymbolicIcons(QString::fromLocal8Bit(qgetenv("XDG_CURRENT_DESKTOP")));
}

bool DesktopTrayHost::xembedTray() const {
  xcb_connection_t* connection = traySelection_ ? X11::connection() : nullptr;
  if (!connection) return false;
  xcb_get_selection_owner_reply_t* reply =
      xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, traySelection_), nullptr);
  const bool owned = reply && reply->owner != XCB_WINDOW_NONE;
  std::free(reply);
  return owned;
}

std::optional<QColor> DesktopTrayHost::textColor() const {
  xcb_connection_t* connection = traySelection_ && !statusNotifierHost_ ? X11::connection() : nullptr;
  if (!connection) return std::nullopt;
  xcb_get_selection_owner_reply_t* owner =
      xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, traySelection_), nullptr);
  // Copied out because the reply is freed before the window is used.
  const xcb_window_t tray = owner ? owner->owner : xcb_window_t(XCB_WINDOW_NONE);
  std::free(owner);
  if (tray == XCB_WINDOW_NONE) return std::nullopt;
  // Twelve cardinals of 0 to 65535: the foreground's red, green and blue, then
  // the error, warning and success colours.
  xcb_get_property_reply_t* reply = xcb_get_property_reply(
      connection, xcb_get_property(connection, 0, tray, trayColors_, XCB_ATOM_CARDINAL, 0, 12), nullptr);
  std::optional<QColor> foreground;
  // The length is in bytes: 12 covers the three foreground cardinals, so a tray that sets no
  // further colours is accepted too. The values 65535, 0, 0 give an opaque full red.
  if (reply && reply->format == 32 && xcb_get_property_value_length(reply) >= 12) {
    const auto* rgb = static_cast<const uint32_t*>(xcb_get_property_value(reply));
    foreground = QColor::fromRgba64(quint16(rgb[0]), quint16(rgb[1]), quint16(rgb[2]));
  }
  std::free(reply);
  return foreground;
}

bool DesktopTrayHost::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
  if (eventType != "xcb_generic_event_t") return false;
  const auto* event = static_cast<const xcb_generic_event_t*>(message);
  // The top bit marks an event sent by another client, as MANAGER messages are; without the mask
  // they would not match.
  if ((event->response_type & 0x7f) != XCB_CLIENT_MESSAGE) return false;
  const auto* client = static_cast<const xcb_client_message_event_t*>(message);
  // Word 1 names the selection the new manager took, so the announcement of another kind of
  // manager, such as a settings daemon, is passed over.
  if (client->type == manager_ && client->format == 32 && client->data.data32[1] == traySelection_) {
    // Qt sees the message too; let it dock first, then the item is shown again.
    QMetaObject::invokeMethod(this, &TrayHost::appeared, Qt::QueuedConnection);
  }
  return false;
}

void DesktopTrayHost::watcherRegistered() {
  // A watcher without a host shows nothing; its host may register a moment later.
  const QDBusMessage get = hostQuery();
  auto* call = new QDBusPendingCallWatcher(bus_.asyncCall(get), this);
  connect(call, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* finished) {
    finished->deleteLater();
    const QDBusPendingReply<QDBusVariant> reply = *finished;
    // A negative or failed answer is left aside, so it cannot undo a hostRegistered() that came
    // while the query was under way.
    if (reply.isValid() && reply.value().variant().toBool()) setStatusNotifierHost(true);
  });
}

void DesktopTrayHost::hostRegistered() { setStatusNotifierHost(true); }

// Clearing the flag lets the next host count as a fresh appearance.
void DesktopTrayHost::watcherGone() { statusNotifierHost_ = false; }

// Emits on the change from false to true alone. A starting panel can be reported by both
// hostRegistered() and the query's answer, and the second report then stays silent.
void DesktopTrayHost::setStatusNotifierHost(bool registered) {
  const bool appeared = registered && !statusNotifierHost_;
  statusNotifierHost_ = registered;
  if (appeared) Q_EMIT TrayHost::appeared();
}

}  // namespace vumo

// Kept in this object so a program using only this service links nothing else.
#include "moc_DesktopTrayHost.cpp"
