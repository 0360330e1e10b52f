#pragma once

#include <QObject>
#include <QString>
#include <optional>

#include "WebAuthOutcome.h"

namespace vumo {

class AppModel;
class DashboardLauncher;
class TrayItem;
class WindowRouter;

// The application's root: the tray item with its panel, the setup window and
// the dashboard, all over the one model it is given.
class VumoMacApp : public QObject {
  Q_OBJECT

 public:
  struct Options {
    QString dashboardProgram;
    int setupDelayMs = 500;     // after the icon is shown, unless ready
    int noTrayDelayMs = 10000;  // no tray host by then: open the setup window
  };

  VumoMacApp(AppModel* model, WebAuthStart webAuth, Options options, QObject* parent = nullptr);
  ~VumoMacApp() override;

  // Shows the tray icon and applies the start-up rules.
  void start();
  void open(const QString& id);

  WindowRouter* router() const { return router_; }
  TrayItem* tray() const { return tray_; }
  DashboardLauncher* dashboard() const { return dashboard_; }

  // The dashboard address for the current token; none when signed out.
  std::optional<QString> dashboardURL() const;

 signals:
  void quitRequested();

 private:
  AppModel* model_;
  WebAuthStart webAuth_;
  Options options_;
  WindowRouter* router_;
  DashboardLauncher* dashboard_;
  TrayItem* tray_;
};

}  // namespace vumo
