#include "linux/NetworkManagerReachability.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>

#include "linux/BusNameOwner.h"

namespace vumo {

namespace {

const QString nmService = QStringLiteral("org.freedesktop.NetworkManager");
const QString nmPath = QStringLiteral("/org/freedesktop/NetworkManager");
const QString nmInterface = QStringLiteral("org.freedesktop.NetworkManager");

// NM_STATE_CONNECTED_SITE: a default route, whether or not NetworkManager's
// own internet check got through (it is often switched off or blocked, and the
// service may be on the site's network), so that counts as reachable as well.
constexpr uint connectedSite = 60;

bool reachable(std::optional<uint> state) { return !state || *state >= connectedSite; }

}  // namespace

std::unique_ptr<NetworkManagerReachability> NetworkManagerReachability::onSystemBus(QObject* parent) {
  return std::make_unique<NetworkManagerReachability>(QDBusConnection::systemBus(), parent);
}

NetworkManagerReachability::NetworkManagerReachability(const QDBusConnection& bus, QObject* parent)
    : Reachability(parent), bus_(bus) {
  if (!bus_.isConnected()) {
    return;
  }
  owner_ = new BusNameOwner(bus_, nmService, this);
  connect(owner_, &BusNameOwner::ownerChanged, this, [this] {
    state_.reset();
    readState();
  });
  // Subscribed for any sender, and the sender checked against the owner here.
  listening_ = bus_.connect(QString(), nmPath, nmInterface, QStringLiteral("StateChanged"), this,
                            SLOT(stateChanged(uint, QDBusMessage)));
  readState();
}

bool NetworkManagerReachability::online() const { return reachable(state_); }

// Asked without waiting, so a slow NetworkManager never holds up the agent's start.
void NetworkManagerReachability::readState() {
  if (owner_ == nullptr || owner_->owner().isEmpty()) {
    return;
  }
  QDBusMessage get = QDBusMessage::createMethodCall(
      owner_->owner(), nmPath, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
  get << nmInterface << QStringLiteral("State");
  auto* call = new QDBusPendingCallWatcher(bus_.asyncCall(get), this);
  const QString askedOwner = owner_->owner();
  connect(call, &QDBusPendingCallWatcher::finished, this, [this, call, askedOwner] {
    call->deleteLater();
    QDBusPendingReply<QDBusVariant> reply = *call;
    // A signal that came meanwhile, or another owner, is newer than this answer.
    if (reply.isError() || state_ || askedOwner != owner_->owner()) {
      return;
    }
    bool ok = false;
    const uint state = reply.value().variant().toUInt(&ok);
    if (ok) {
      state_ = state;
    }
  });
}

void NetworkManagerReachability::stateChanged(uint state, const QDBusMessage& message) {
  if (owner_ == nullptr || !owner_->sent(message)) {
    return;
  }
  const bool was = state_ && reachable(state_);
  state_ = state;
  if (!was && reachable(state_)) {
    Q_EMIT cameOnline();
  }
}

}  // namespace vumo

#include "moc_NetworkManagerReachability.cpp"
