#pragma once

#include <QAbstractNativeEventFilter>
#include <QDBusConnection>
#include <cstdint>

#include "TrayHost.h"

class QDBusServiceWatcher;

namespace vumo {

// The two kinds of tray Linux panels offer: a StatusNotifierWatcher on the
// session bus that has a host registered (Plasma, xfce4-panel, waybar, GNOME's
// AppIndicator extension), and an XEmbed tray owning the X screen's
// _NET_SYSTEM_TRAY_Sn selection (trayer, stalonetray, older panels). Qt looks
// for the watcher only once per process, so the agent asks here instead.
class DesktopTrayHost final : public TrayHost, public QAbstractNativeEventFilter {
  Q_OBJECT
 public:
  explicit DesktopTrayHost(const QDBusConnection& bus, QObject* parent = nullptr);
  ~DesktopTrayHost() override;

  bool present() const override { return statusNotifierHost() || xembedTray(); }
  // Plasma's and GNOME Shell's item hosts recolour symbolic icons; Xfce's,
  // waybar's and the XEmbed trays draw what they are given.
  bool recoloursSymbolicIcons() const override;
  static bool desktopRecoloursSymbolicIcons(const QString& currentDesktop);
  bool statusNotifierHost() const { return statusNotifierHost_; }
  // Asks the X server each time: a tray that quit leaves no message behind.
  bool xembedTray() const;
  // The XEmbed tray's foreground from _NET_SYSTEM_TRAY_COLORS, while Qt docks
  // there (no item host on the bus) and the tray sets it.
  std::optional<QColor> textColor() const override;

  bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

 private Q_SLOTS:
  void hostRegistered();

 private:
  void watcherRegistered();
  void watcherGone();
  void setStatusNotifierHost(bool registered);

  QDBusConnection bus_;
  QDBusServiceWatcher* watcher_ = nullptr;
  bool statusNotifierHost_ = false;
  // Atoms of the X connection; zero when the session is not X11.
  std::uint32_t traySelection_ = 0;
  std::uint32_t manager_ = 0;
  std::uint32_t trayColors_ = 0;
};

}  // namespace vumo
