#pragma once

#include <QObject>
#include <QString>
#include <memory>
#include <optional>

#include "ViewState.h"
#include "WindowId.h"

namespace vumo {

class AppModel;
class AttentionNotices;
class Notifier;
class ColorScheme;
class TrayHost;
class DashboardLauncher;
class MenuPanel;
class TrayItem;
class WebAuthWindow;
class WindowRouter;

// The application's root: the tray item with its panel, the setup window and
// the dashboard, all over the one model it is given. Windows open by their
// WindowId.
class VumoMacApp : public QObject {
  Q_OBJECT

 public:
  struct Options {
    QString dashboardProgram;
    int setupDelayMs = 500;     // after the icon is shown, unless ready
    int noTrayDelayMs = 10000;  // no tray host by then: open the setup window
    // The desktop's tray hosts and colour preference; without them Qt's own
    // one-time tray check and the app's palette decide.
    std::shared_ptr<TrayHost> trayHost;
    std::shared_ptr<ColorScheme> colorScheme;
    // Where the user is told that they must act; null: only the tray tells.
    std::shared_ptr<Notifier> notifier;
  };

  VumoMacApp(AppModel* model, Options options, QObject* parent = nullptr);
  ~VumoMacApp() override;

  // Shows the tray icon and applies the start-up rules.
  void start();
  void open(WindowId id);
  // A later start of the agent (org.freedesktop.Application.Activate) asks
  // it to show itself: the tray's panel, or, with no tray to show the icon,
  // the panel's window.
  void showYourself();
  // Whether a tray host is there to show the icon.
  bool trayAvailable() const;
  // The panel as a normal window while it is open, else null: it is built
  // at each opening and let go when it closes, as the tray's popup is.
  MenuPanel* panelWindow() const { return panelWindow_; }

  // What the panel's window says while no tray shows the icon.
  static QString noTrayNote();

  WindowRouter* router() const { return router_; }
  TrayItem* tray() const { return tray_; }
  DashboardLauncher* dashboard() const { return dashboard_; }

  // The dashboard address for the current token; none when signed out.
  std::optional<QString> dashboardURL() const;

 Q_SIGNALS:
  void quitRequested();

 private:
  AppModel* model_;
  Options options_;
  void openPanelWindow();

  WindowRouter* router_;
  DashboardLauncher* dashboard_;
  TrayItem* tray_;
  AttentionNotices* notices_;
  WebAuthWindow* browserWait_;
  MenuPanel* panelWindow_ = nullptr;
  // The pending account the setup window was last opened for.
  std::optional<ViewState::PendingAccount> shownAccount_;
};

}  // namespace vumo
