/*
 * Holds the commands as one fixed-order array of actions, and turns a ViewState into the text,
 * visibility and enabled flag of each. The constructor creates the actions, connects them by index
 * and renders a default state. Nothing here listens to the model, so the owner must call render()
 * whenever the state changes. looks() is static and touches no action, so a caller can also apply
 * its result to widgets of its own.
 */
#include "MenuCommands.h"

#include <QAction>

#include "AppModel.h"
#include "ViewState.h"

namespace vumo {

MenuCommands::MenuCommands(AppModel* model, QObject* parent) : QObject(parent), model_(model) {
  // The position is the command's identity: the connections below, sendNow(), quit() and looks()
  // all rely on it, so moving an entry means changing them all.
  actions_ = {add(QStringLiteral("sendNow"), QStringLiteral("arrow.up.circle")),
              add(QStringLiteral("openDashboard"), QStringLiteral("rectangle.grid.2x2")),
              add(QStringLiteral("setup"), QStringLiteral("gearshape")),
              add(QStringLiteral("quit"), QStringLiteral("power")),
              add(QStringLiteral("about"), QStringLiteral("info.circle"))};
  // The pass reports through the model; the command only starts it.
  connect(actions_[0], &QAction::triggered, this, [this] { model_->syncNow(); });
  connect(actions_[1], &QAction::triggered, this, [this] { Q_EMIT openWindow(WindowId::dashboard); });
  connect(actions_[2], &QAction::triggered, this, [this] { Q_EMIT openWindow(WindowId::setup); });
  connect(actions_[3], &QAction::triggered, this, &MenuCommands::quitRequested);
  connect(actions_[4], &QAction::triggered, this, [this] { Q_EMIT openWindow(WindowId::about); });
  // add() sets no text, so this gives the actions labels before the first real state.
  render(ViewState{});
}

QAction* MenuCommands::add(const QString& name, const QString& symbol) {
  auto* action = new QAction(this);
  action->setObjectName(name);
  action->setProperty("symbol", symbol);
  return action;
}

bool MenuCommands::showsSyncCommands(const ViewState& state) {
  return state.phase == ViewState::Phase::ready || state.phase == ViewState::Phase::syncing;
}

QString MenuCommands::setupText(const ViewState& state) {
  return showsSyncCommands(state) ? QStringLiteral("Ajustes…") : QStringLiteral("Configurar…");
}

std::array<MenuCommands::Look, 5> MenuCommands::looks(const ViewState& state) {
  const bool sync = showsSyncCommands(state);
  // While syncing, sending stays visible but disabled, so a second pass cannot be started from it.
  return {Look{QStringLiteral("Enviar agora"), sync, state.phase != ViewState::Phase::syncing},
          Look{QStringLiteral("Abrir painel"), sync, true}, Look{setupText(state), true, true},
          Look{QStringLiteral("Sair do Vumo"), true, true}, Look{QStringLiteral("Sobre o Vumo"), true, true}};
}

void MenuCommands::render(const ViewState& state) {
  const auto shown = looks(state);
  for (std::size_t i = 0; i < actions_.size(); ++i) {
    actions_[i]->setText(shown[i].text);
    actions_[i]->setVisible(shown[i].visible);
    actions_[i]->setEnabled(shown[i].enabled);
  }
}

}  // namespace vumo
