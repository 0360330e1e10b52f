#pragma once

#include <QElapsedTimer>
#include <QIcon>
#include <QObject>
#include <QPalette>
#include <QSystemTrayIcon>
#include <optional>

#include "AppModel.h"
#include "ColorScheme.h"
#include "WindowId.h"

class QMenu;
class QAction;

namespace vumo {

class AppModel;
class MenuCommands;
class MenuPanel;
class TrayHost;
struct ViewState;

// The tray icon with its panel. A left click opens the panel (a popup at the
// icon, or on Wayland the window "panel"); a right click opens a menu with
// the same commands, for tray hosts that only show menus.
class TrayItem : public QObject {
  Q_OBJECT

 public:
  // Both services may be null: then a tray is taken to be there, and the
  // app's palette alone chooses the mark's colour.
  TrayItem(AppModel* model, TrayHost* host = nullptr, ColorScheme* scheme = nullptr,
           QObject* parent = nullptr);
  ~TrayItem() override;

  void show();
  // Made once a tray host is there: Qt picks the kind of tray icon when the
  // object is made and never looks again.
  QSystemTrayIcon* trayIcon() const { return tray_; }
  // The panel while it is open, else null. Built at each opening and let go
  // when it closes: the agent idles between openings, and carries no
  // widgets, window or laid-out text for a panel nobody sees.
  MenuPanel* panel() const { return panel_; }
  // What a click on the icon does: opens the panel at the icon, or closes it
  // when it is open.
  void togglePanel();
  QMenu* contextMenu() const { return menu_; }

  // The mark's colour on a panel that follows the desktop: light when the
  // desktop prefers dark (or, with no preference, when the palette is dark),
  // dark otherwise.
  static QColor markColor(ColorScheme::Preference preference, const QPalette& palette);
  // The mark in the user's chosen form. The automatic one is plain, light or
  // dark, where the tray's own colour (`panel`) or the desktop's preference
  // tells which reads; where nothing tells, it is the palette's colour edged
  // in the other, so that one of the two reads on any tray. Named after the
  // installed symbolic icon only for hosts that recolour it, and never while
  // it carries the attention badge.
  static QIcon iconFor(AppModel::TrayIcon choice, ColorScheme::Preference preference, const QPalette& palette,
                       bool attention = false, bool hostRecolours = false,
                       std::optional<QColor> panel = std::nullopt);
  // The colour of the panel around the icon in a picture of the icon's
  // place: the one most of the picture's edge pixels have, if one does.
  static std::optional<QColor> panelColorOf(const QImage& picture);
  // What the tooltip shows: the name and the panel's status lines.
  QString toolTip() const;
  // Shows state in the context menu and the tooltip; the model's changes
  // come here.
  void renderMenu(const ViewState& state);

 Q_SIGNALS:
  void openWindow(vumo::WindowId id);
  void quitRequested();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  static QString toolTipFor(const ViewState& state);
  void hostAppeared();
  void openPanel();
  void makeTrayIcon();
  void refreshIcon();
  void refreshMenu();
  void releasePanel();
  void samplePanelSoon();
  void samplePanel();
  std::optional<QColor> panelColor() const;

  AppModel* model_;
  TrayHost* host_;
  ColorScheme* scheme_;
  QSystemTrayIcon* tray_ = nullptr;
  bool wanted_ = false;
  MenuPanel* panel_ = nullptr;
  // The click on the icon that closes an open popup also reaches the tray
  // as a new activation; it must not reopen the panel at once.
  QElapsedTimer sincePanelClosed_;
  QMenu* menu_;
  MenuCommands* commands_;
  // The rows of the status lines and the error, above the separator.
  QList<QAction*> lines_;
  QAction* linesEnd_;
  QList<QAction*> iconChoices_;
  QList<int> iconLook_;  // what the icon was last drawn for
  // The panel's colour around a docked XEmbed icon, read from the screen.
  std::optional<QColor> sampledPanel_;
};

}  // namespace vumo
