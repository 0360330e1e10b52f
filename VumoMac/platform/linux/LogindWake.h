#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <memory>

#include "Wake.h"

class QDBusMessage;

namespace vumo {

class BusNameOwner;

// logind's PrepareForSleep(false) on the system bus. Only the current owner of
// org.freedesktop.login1 is believed: any program on the bus may emit a signal
// with that name, but only logind can own the name.
class LogindWake final : public Wake {
  Q_OBJECT
 public:
  // With no reachable system bus this never fires.
  static std::unique_ptr<LogindWake> onSystemBus(QObject* parent = nullptr);

  explicit LogindWake(const QDBusConnection& bus, QObject* parent = nullptr);

  // Whether the signal subscription is in place (there is a bus).
  bool listening() const { return listening_; }

 private Q_SLOTS:
  void prepareForSleep(bool sleeping, const QDBusMessage& message);

 private:
  QDBusConnection bus_;
  BusNameOwner* owner_ = nullptr;  // of org.freedesktop.login1
  bool listening_ = false;
};

}  // namespace vumo
