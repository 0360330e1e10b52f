#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>

class QDBusMessage;

namespace vumo {

// The unique bus name that currently owns a well-known name. Any program on a
// bus may emit a signal with a service's path and interface, but only the
// service itself can own its name, so a signal counts only from this owner.
class BusNameOwner final : public QObject {
  Q_OBJECT
 public:
  BusNameOwner(const QDBusConnection& bus, QString name, QObject* parent = nullptr);

  const QString& owner() const { return owner_; }  // empty when none
  bool sent(const QDBusMessage& message) const;

 Q_SIGNALS:
  void ownerChanged(const QString& owner);

 private:
  QString name_;
  QString owner_;
};

}  // namespace vumo
