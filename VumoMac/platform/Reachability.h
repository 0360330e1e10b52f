#pragma once

#include <QObject>

namespace vumo {

// Tells whether the computer has a network, and when it comes back.
class Reachability : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;

  // False only while the system says there is no network; true when it cannot tell.
  virtual bool online() const = 0;

 Q_SIGNALS:
  // The network became reachable after it was not (or was not known).
  void cameOnline();
};

}  // namespace vumo
