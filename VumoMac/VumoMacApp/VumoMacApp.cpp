#include "VumoMacApp.h"

#include <QApplication>
#include <QPointer>
#include <QShortcut>
#include <QSystemTrayIcon>
#include <QTimer>
#include <utility>

#include "AboutView.h"
#include "AppModel.h"
#include "AttentionNotices.h"
#include "ColorScheme.h"
#include "DashboardLauncher.h"
#include "MenuBarIcon.h"
#include "MenuPanel.h"
#include "MenuView.h"
#include "PrivacyView.h"
#include "SetupView.h"
#include "TrayHost.h"
#include "TrayItem.h"
#include "WebAuthWindow.h"
#include "WindowRouter.h"

namespace vumo {

VumoMacApp::VumoMacApp(AppModel* model, Options options, QObject* parent)
    : QObject(parent),
      model_(model),
      options_(std::move(options)),
      router_(new WindowRouter(this)),
      dashboard_(new DashboardLauncher(options_.dashboardProgram.isEmpty()
                                           ? DashboardLauncher::defaultProgram()
                                           : options_.dashboardProgram,
                                       this)),
      tray_(new TrayItem(model, options_.trayHost.get(), options_.colorScheme.get(), this)),
      notices_(new AttentionNotices(model, options_.notifier, this)),
      browserWait_(new WebAuthWindow(*model, this)) {
  router_->addWindow(WindowId::setup, [this]() -> QWidget* {
    auto* setup = new SetupView(model_);
    setup->setWindowTitle(QStringLiteral("Vumo"));
    setup->setWindowIcon(QIcon(QPixmap::fromImage(MenuBarIcon::appIcon(64, 1))));
    setup->setFixedWidth(SetupView::windowWidth);
    // Windows close from the keyboard, as they do on the Mac.
    auto* close = new QShortcut(QKeySequence::Close, setup);
    connect(close, &QShortcut::activated, setup, &QWidget::close);
    connect(setup, &SetupView::privacyRequested, this, [this] { open(WindowId::privacy); });
    return setup;
  });
  router_->addWindow(WindowId::privacy, [this]() -> QWidget* {
    auto* privacy = new PrivacyView(model_);
    privacy->setWindowIcon(QIcon(QPixmap::fromImage(MenuBarIcon::appIcon(64, 1))));
    auto* close = new QShortcut(QKeySequence::Close, privacy);
    connect(close, &QShortcut::activated, privacy, &QWidget::close);
    return privacy;
  });
  router_->addWindow(WindowId::about, [this]() -> QWidget* {
    auto* about = new AboutView(model_);
    about->setWindowIcon(QIcon(QPixmap::fromImage(MenuBarIcon::appIcon(64, 1))));
    auto* close = new QShortcut(QKeySequence::Close, about);
    connect(close, &QShortcut::activated, about, &QWidget::close);
    return about;
  });
  // The address comes from the service address kept in the settings.
  router_->addOpener(WindowId::dashboard, [this] { dashboard_->open(dashboardURL()); });
  router_->addOpener(WindowId::panel, [this] { openPanelWindow(); });
  connect(tray_, &TrayItem::openWindow, this, &VumoMacApp::open);
  connect(notices_, &AttentionNotices::openWindow, this, &VumoMacApp::open);
  // The question about a browser sign-in's account is asked in the setup window.
  connect(model_, &AppModel::stateChanged, this, [this] {
    if (model_->state().pendingAccount == shownAccount_) return;
    shownAccount_ = model_->state().pendingAccount;
    if (shownAccount_) open(WindowId::setup);
  });
  connect(tray_, &TrayItem::quitRequested, this, &VumoMacApp::quitRequested);
  // The icon is back: the panel's window no longer says it is missing.
  if (options_.trayHost)
    connect(options_.trayHost.get(), &TrayHost::appeared, this, [this] {
      if (panelWindow_) panelWindow_->setNote(QString());
    });
}

VumoMacApp::~VumoMacApp() { delete panelWindow_; }

void VumoMacApp::open(WindowId id) { router_->open(id); }

QString VumoMacApp::noTrayNote() {
  return QStringLiteral(
      "Esta área de trabalho não mostra ícones na bandeja. Para voltar a esta janela, abra o Vumo de novo.");
}

void VumoMacApp::openPanelWindow() {
  if (!panelWindow_) {
    panelWindow_ = new MenuPanel(model_, MenuPanel::Form::window);
    panelWindow_->setWindowIcon(QIcon(QPixmap::fromImage(MenuBarIcon::appIcon(64, 1))));
    connect(panelWindow_->view(), &MenuView::openWindow, this, &VumoMacApp::open);
    connect(panelWindow_->view(), &MenuView::quitRequested, this, &VumoMacApp::quitRequested);
    connect(panelWindow_, &MenuPanel::closed, this,
            [this] { std::exchange(panelWindow_, nullptr)->releaseLater(); });
  }
  panelWindow_->setNote(trayAvailable() ? QString() : noTrayNote());
  panelWindow_->open();
}

void VumoMacApp::showYourself() {
  if (!trayAvailable()) {
    open(WindowId::panel);
    return;
  }
  // The panel at the icon, as a click on it opens it.
  if (!tray_->panel()) tray_->togglePanel();
}

std::optional<QString> VumoMacApp::dashboardURL() const { return model_->dashboardURL(); }

bool VumoMacApp::trayAvailable() const {
  // Never Qt's check when the host is watched: Qt caches its first answer for
  // the whole run, and a "no" would keep a later host from getting the item.
  return options_.trayHost ? options_.trayHost->present() : QSystemTrayIcon::isSystemTrayAvailable();
}

void VumoMacApp::start() {
  tray_->show();
  // The phase is read once, when the first discovery is in; the window opens
  // even if it turns ready meanwhile.
  const auto decide = [this] {
    if (model_->state().phase != AppModel::Phase::ready) {
      QTimer::singleShot(options_.setupDelayMs, this, [this] { open(WindowId::setup); });
    }
  };
  if (model_->firstPhase().isFinished()) {
    decide();
  } else {
    model_->firstPhase().then(this, decide);
  }
  // Without a tray host (GNOME without an AppIndicator extension) the icon
  // never appears; the panel's window says so and keeps the agent's status
  // and commands, quitting included, within reach.
  if (!trayAvailable()) {
    QTimer::singleShot(options_.noTrayDelayMs, this, [this] {
      if (!trayAvailable()) open(WindowId::panel);
    });
  }
}

}  // namespace vumo
