#pragma once

#include <QDBusConnection>
#include <optional>

#include "Notifier.h"

namespace vumo {

// Notices through the desktop's notification service
// (org.freedesktop.Notifications). Its answers and signals are taken from the
// current owner of that name only, and only about the notice this object showed.
// A notice that found no service is shown once a service takes the name: a
// notification daemon often starts after the agent at login.
class DesktopNotifier final : public Notifier {
  Q_OBJECT
 public:
  // appIcon: the icon theme name the notices carry (the app's id).
  DesktopNotifier(const QDBusConnection& bus, QString appIcon, QObject* parent = nullptr);

  void show(const Notice& notice) override;
  void withdraw() override;

 private Q_SLOTS:
  void invoked(uint id, const QString& action);
  void closed(uint id, uint reason);
  void serviceAppeared();

 private:
  QDBusConnection bus_;
  QString appIcon_;
  uint shown_ = 0;  // the service's id of the notice on screen; 0 for none
  // The notice no service has shown yet; none once shown or withdrawn.
  std::optional<Notice> unseen_;
  // Counts show() calls, so the id of a notice replaced before its answer came is not kept.
  quint64 asked_ = 0;
};

}  // namespace vumo
