#pragma once

#include <QObject>
#include <QString>
#include <array>

#include "WindowId.h"

class QAction;

namespace vumo {

class AppModel;
struct ViewState;

// The panel's commands, made once: the panel's buttons and the tray menu's
// items both show these actions, so what each command says, when it shows and
// what it does cannot differ between the two. "Sobre o Vumo" comes after the
// four the panel has always had, in their order.
class MenuCommands : public QObject {
  Q_OBJECT

 public:
  explicit MenuCommands(AppModel* model, QObject* parent = nullptr);

  // In the panel's order. Each action's object name ("sendNow") names the
  // panel's button ("menu.sendNow"), and its "symbol" property the button's symbol.
  const std::array<QAction*, 5>& all() const { return actions_; }
  QAction* sendNow() const { return actions_[0]; }
  QAction* quit() const { return actions_[3]; }
  // Choosing any other command leads away from the panel.
  bool leavesPanel(const QAction* action) const { return action != sendNow(); }

  // How a command shows in `state`.
  struct Look {
    QString text;
    bool visible = true;
    bool enabled = true;
  };
  // The commands' looks in `state`, in the order of all().
  static std::array<Look, 5> looks(const ViewState& state);
  // Gives the actions their looks in `state`.
  void render(const ViewState& state);

  static bool showsSyncCommands(const ViewState& state);
  static QString setupText(const ViewState& state);

 Q_SIGNALS:
  void openWindow(vumo::WindowId id);
  void quitRequested();

 private:
  QAction* add(const QString& name, const QString& symbol);

  AppModel* model_;
  std::array<QAction*, 5> actions_{};
};

}  // namespace vumo
