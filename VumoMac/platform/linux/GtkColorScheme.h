#pragma once

#include <QAbstractNativeEventFilter>
#include <QByteArray>
#include <QFileSystemWatcher>
#include <QString>
#include <cstdint>
#include <filesystem>
#include <optional>

#include "ColorScheme.h"

namespace vumo {

// GTK's word on a dark desktop, where no settings portal gives one (Xfce,
// MATE, plain window managers): the XSETTINGS daemon's Net/ThemeName, then
// the gtk-application-prefer-dark-theme and gtk-theme-name of the
// gtk-3.0 and gtk-4.0 settings.ini files. A prefer-dark flag or a theme named
// "…-dark" says dark. Nothing here says light: a theme whose name does not
// say it may be dark all the same, so then the preference is none.
class GtkColorScheme final : public ColorScheme, public QAbstractNativeEventFilter {
  Q_OBJECT
 public:
  // configHome: where the settings.ini folders are ($XDG_CONFIG_HOME).
  explicit GtkColorScheme(std::filesystem::path configHome, QObject* parent = nullptr);
  ~GtkColorScheme() override;

  Preference preference() const override { return preference_; }

  static bool namesDark(const QString& themeName);
  // What one settings.ini says: dark, or none.
  static Preference fromSettingsFile(const QString& path);
  // Net/ThemeName in the value of an _XSETTINGS_SETTINGS property; none
  // when it is not there or the value is not well formed.
  static std::optional<QString> themeNameOf(const QByteArray& xsettings);

  bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

 private:
  void read();
  void watchXSettings();
  std::optional<QString> xsettingsThemeName() const;

  std::filesystem::path configHome_;
  QFileSystemWatcher files_;
  Preference preference_ = Preference::none;
  // Atoms and the daemon's window; zero when the session is not X11.
  std::uint32_t selection_ = 0;
  std::uint32_t property_ = 0;
  std::uint32_t manager_ = 0;
  std::uint32_t owner_ = 0;
};

}  // namespace vumo
