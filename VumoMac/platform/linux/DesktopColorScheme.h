#pragma once

#include <QDBusConnection>
#include <filesystem>

#include "ColorScheme.h"
#include "linux/GtkColorScheme.h"
#include "linux/PortalColorScheme.h"

namespace vumo {

// The desktop's preference from whichever source says one: the settings
// portal first (GNOME, Plasma, and desktops whose portal reads the GTK
// setting), then GTK's theme as XSETTINGS and settings.ini give it.
class DesktopColorScheme final : public ColorScheme {
  Q_OBJECT
 public:
  DesktopColorScheme(const QDBusConnection& bus, std::filesystem::path configHome, QObject* parent = nullptr);

  Preference preference() const override;

 private:
  PortalColorScheme portal_;
  GtkColorScheme gtk_;
};

}  // namespace vumo
