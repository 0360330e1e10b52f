#pragma once

#include <QDBusConnection>

#include "ColorScheme.h"

class QDBusVariant;

namespace vumo {

// The freedesktop settings portal's org.freedesktop.appearance color-scheme
// (0 no preference, 1 dark, 2 light), read once and then followed through
// SettingChanged. Without a portal the preference stays none.
class PortalColorScheme final : public ColorScheme {
  Q_OBJECT
 public:
  explicit PortalColorScheme(const QDBusConnection& bus, QObject* parent = nullptr);

  Preference preference() const override { return preference_; }

  // The portal's number as a preference; unknown numbers are none.
  static Preference fromPortal(uint value);

 private Q_SLOTS:
  void settingChanged(const QString& group, const QString& key, const QDBusVariant& value);

 private:
  void read();
  void set(Preference preference);

  QDBusConnection bus_;
  Preference preference_ = Preference::none;
};

}  // namespace vumo
