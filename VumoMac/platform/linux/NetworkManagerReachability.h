#pragma once

#include <QDBusConnection>
#include <memory>
#include <optional>

#include "Reachability.h"

class QDBusMessage;

namespace vumo {

class BusNameOwner;

// NetworkManager's state on the system bus: its StateChanged signal, believed
// only from the owner of org.freedesktop.NetworkManager, and its State
// property read once whenever a new owner appears. Without NetworkManager the
// state is unknown, which counts as online and never signals.
class NetworkManagerReachability final : public Reachability {
  Q_OBJECT
 public:
  // With no reachable system bus this never signals.
  static std::unique_ptr<NetworkManagerReachability> onSystemBus(QObject* parent = nullptr);

  explicit NetworkManagerReachability(const QDBusConnection& bus, QObject* parent = nullptr);

  bool online() const override;
  // Whether the signal subscription is in place (there is a bus).
  bool listening() const { return listening_; }

 private Q_SLOTS:
  void stateChanged(uint state, const QDBusMessage& message);

 private:
  void readState();

  QDBusConnection bus_;
  BusNameOwner* owner_ = nullptr;
  std::optional<uint> state_;  // NMState, unknown while there is no owner
  bool listening_ = false;
};

}  // namespace vumo
