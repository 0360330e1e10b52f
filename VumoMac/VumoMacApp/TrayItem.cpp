#include "TrayItem.h"

#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QMenu>
#include <QPalette>

#include "AppModel.h"
#include "MenuBarIcon.h"
#include "MenuPanel.h"
#include "MenuView.h"
#include "ViewState.h"

namespace vumo {

namespace {

// Menu texts treat & as a mnemonic marker; model texts are shown as they are.
QString literal(QString text) { return text.replace(QLatin1Char('&'), QLatin1String("&&")); }

}  // namespace

QIcon TrayItem::currentIcon() {
  QIcon icon = MenuBarIcon::icon(QApplication::palette().color(QPalette::WindowText));
  // Only the shape counts where the desktop tints tray icons itself.
  icon.setIsMask(QGuiApplication::platformName() == QLatin1String("cocoa"));
  return icon;
}

TrayItem::TrayItem(AppModel* model, QObject* parent)
    : QObject(parent), model_(model), tray_(new QSystemTrayIcon(this)), menu_(new QMenu) {
  tray_->setIcon(currentIcon());
  tray_->setToolTip(QStringLiteral("Vumo"));

  menu_->setObjectName(QStringLiteral("trayMenu"));
  status_ = menu_->addAction(QString());
  status_->setEnabled(false);
  error_ = menu_->addAction(QString());
  error_->setEnabled(false);
  menu_->addSeparator();
  sendNow_ = menu_->addAction(QStringLiteral("Enviar agora"), this, [this] { model_->syncNow(); });
  openDashboard_ = menu_->addAction(QStringLiteral("Abrir painel"), this,
                                    [this] { emit openWindow(QStringLiteral("dashboard")); });
  setup_ = menu_->addAction(QStringLiteral("Configurar…"), this,
                            [this] { emit openWindow(QStringLiteral("setup")); });
  menu_->addAction(QStringLiteral("Sair do Vumo"), this, &TrayItem::quitRequested);
  tray_->setContextMenu(menu_);
  connect(menu_, &QMenu::aboutToShow, this, &TrayItem::refreshMenu);
  for (auto signal :
       {&AppModel::phaseChanged, &AppModel::lastResultChanged, &AppModel::lastErrorChanged,
        &AppModel::lastRunChanged, &AppModel::lastPhoneEventChanged, &AppModel::waitingDaysChanged})
    connect(model_, signal, this, &TrayItem::refreshMenu);
  refreshMenu();

  connect(tray_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
    if (reason == QSystemTrayIcon::Trigger) panel()->toggleAt(tray_->geometry());
  });

  qApp->installEventFilter(this);
}

TrayItem::~TrayItem() {
  delete panel_;
  delete menu_;
}

void TrayItem::show() { tray_->show(); }

MenuPanel* TrayItem::panel() const {
  if (!panel_) {
    panel_ = new MenuPanel(model_);
    connect(panel_->view(), &MenuView::openWindow, this, &TrayItem::openWindow);
    connect(panel_->view(), &MenuView::quitRequested, this, &TrayItem::quitRequested);
  }
  return panel_;
}

bool TrayItem::eventFilter(QObject* watched, QEvent* event) {
  // Light and dark themes swap the text colour; the icon follows it.
  if (watched == qApp && event->type() == QEvent::ApplicationPaletteChange) tray_->setIcon(currentIcon());
  return QObject::eventFilter(watched, event);
}

void TrayItem::refreshMenu() {
  const ViewState state = ViewState::of(*model_);
  status_->setText(literal(MenuView::statusLines(state).join(QStringLiteral(" · "))));
  error_->setVisible(state.lastError.has_value());
  error_->setText(literal(state.lastError.value_or(QString())));
  const bool sync = MenuView::showsSyncCommands(state);
  sendNow_->setVisible(sync);
  openDashboard_->setVisible(sync);
  sendNow_->setEnabled(state.phase != AppModel::Phase::syncing);
  setup_->setText(MenuView::setupCommandText(state));
}

}  // namespace vumo
