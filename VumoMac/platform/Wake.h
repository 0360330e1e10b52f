#pragma once

#include <QObject>

namespace vumo {

// Tells when the computer has woken from sleep.
class Wake : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;

 Q_SIGNALS:
  void woke();
};

}  // namespace vumo
