#pragma once

#include <QObject>
#include <QString>

namespace vumo {

// The desktop's notifications: one notice of the agent's at a time. With no
// notification service the calls do nothing; the tray and the panel still tell.
class Notifier : public QObject {
  Q_OBJECT
 public:
  struct Notice {
    QString summary;
    QString body;
    QString action;  // the label of the one action; empty for none
  };

  using QObject::QObject;
  // Shows the notice in place of the one shown before.
  virtual void show(const Notice& notice) = 0;
  // Takes the shown notice away, if it is still there.
  virtual void withdraw() = 0;

 Q_SIGNALS:
  // The user chose the notice's action, or clicked the notice.
  void actionInvoked();
};

}  // namespace vumo
