#pragma once

#include <QObject>
#include <QSystemTrayIcon>

class QMenu;
class QAction;

namespace vumo {

class AppModel;
class MenuPanel;

// The tray icon with its panel. A left click opens the panel; a right click
// opens a menu with the same commands, for tray hosts that only show menus.
class TrayItem : public QObject {
  Q_OBJECT

 public:
  explicit TrayItem(AppModel* model, QObject* parent = nullptr);
  ~TrayItem() override;

  void show();
  QSystemTrayIcon* trayIcon() const { return tray_; }
  // Built on first use: until the user opens it, the agent carries no
  // laid-out text (fonts, shaping) at all.
  MenuPanel* panel() const;
  QMenu* contextMenu() const { return menu_; }

  // The icon in the colour of the desktop's text.
  static QIcon currentIcon();

 signals:
  void openWindow(const QString& id);
  void quitRequested();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void refreshMenu();

  AppModel* model_;
  QSystemTrayIcon* tray_;
  mutable MenuPanel* panel_ = nullptr;
  QMenu* menu_;
  QAction* status_;
  QAction* error_;
  QAction* sendNow_;
  QAction* openDashboard_;
  QAction* setup_;
};

}  // namespace vumo
