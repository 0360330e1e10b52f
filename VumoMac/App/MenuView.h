#pragma once

#include <QWidget>
#include <utility>
#include <vector>

#include "WindowId.h"

class QAction;
class QLabel;
class QProgressBar;
class QPushButton;

namespace vumo {

class AppModel;
class MenuCommands;
struct ViewState;

// The content of the tray panel: the account, what the agent is doing or
// what is missing, the last error, and the commands. It keeps no state of its
// own and rebuilds its rows from the model whenever the model changes.
class MenuView : public QWidget {
  Q_OBJECT

 public:
  explicit MenuView(AppModel* model, QWidget* parent = nullptr);

  static constexpr int panelWidth = 280;

  // The status lines for the model's current state, as the panel shows them
  // (the context menu shows the same).
  static QStringList statusLines(const ViewState& state);

  // Shows state; the model's changes come here through refresh().
  void render(const ViewState& state);

  // Gives the keyboard focus to the first command that can be chosen.
  void focusFirstCommand();

 Q_SIGNALS:
  void openWindow(vumo::WindowId id);
  void quitRequested();
  // A command that leads away from the panel was chosen ("Enviar agora" is
  // not one: the panel stays to show the pass); the panel closes.
  void commandChosen();

 private:
  void refresh();
  void renderReady(const ViewState& state);
  void applyColors();
  QPushButton* addCommand(QAction* action);
  bool event(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

  AppModel* model_;
  QLabel* account_ = nullptr;
  QLabel* statusText_ = nullptr;
  QPushButton* unlockKeyring_ = nullptr;
  QLabel* noKeyring_ = nullptr;
  QWidget* syncing_ = nullptr;
  QProgressBar* progress_ = nullptr;
  QLabel* syncingText_ = nullptr;
  QWidget* ready_ = nullptr;
  QLabel* result_ = nullptr;
  QLabel* nextAttempt_ = nullptr;
  QLabel* unsent_ = nullptr;
  QLabel* lastRun_ = nullptr;
  QLabel* phoneData_ = nullptr;
  QLabel* waiting_ = nullptr;
  QWidget* error_ = nullptr;
  QLabel* errorSymbol_ = nullptr;
  QLabel* errorText_ = nullptr;
  MenuCommands* commands_;
  // Each command's button, in the panel's order.
  std::vector<std::pair<QAction*, QPushButton*>> commandButtons_;
};

}  // namespace vumo
