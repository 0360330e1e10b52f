// The tray item on real panels: the mark's colour against dark and light
// panels whatever the app's palette, the tooltip with the status line, an
// icon made only once a tray host is there, and the panel's window where no
// tray shows the icon or no popup can be placed.

#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTest>

#include "ColorScheme.h"
#include "Contrast.h"
#include "MenuBarIcon.h"
#include "MenuPanel.h"
#include "MenuView.h"
#include "ModelFixture.h"
#include "ModelInputs.h"
#include "TestHelpers.h"
#include "TrayHost.h"
#include "TrayItem.h"
#include "VumoMacApp.h"
#include "WindowRouter.h"
#include "linux/DesktopTrayHost.h"

using namespace vumo;
using Preference = ColorScheme::Preference;

Q_DECLARE_METATYPE(vumo::ColorScheme::Preference)
Q_DECLARE_METATYPE(vumo::MenuPanel::Form)
Q_DECLARE_METATYPE(vumo::AppModel::TrayIcon)

namespace {

class FakeScheme : public ColorScheme {
 public:
  Preference preference() const override { return preference_; }
  void set(Preference preference) {
    preference_ = preference;
    Q_EMIT changed();
  }

 private:
  Preference preference_ = Preference::none;
};

class FakeHost : public TrayHost {
 public:
  bool present() const override { return present_; }
  std::optional<QColor> textColor() const override { return text; }
  std::optional<QColor> text;
  void appear() {
    present_ = true;
    Q_EMIT appeared();
  }

 private:
  bool present_ = false;
};

// The panels the mark meets: a dark desktop's, trays tinted black and dark
// grey whatever the desktop, and a light one.
const QColor darkPanel(0x1f, 0x1f, 0x1f);
const QColor blackPanel(0x00, 0x00, 0x00);
const QColor greyPanel(0x30, 0x30, 0x30);
const QColor lightPanel(0xf0, 0xf0, 0xf0);
const QList<QColor> panels{darkPanel, blackPanel, greyPanel, lightPanel};

// The icon as the panel shows it: its 2x pixmap over the panel's colour.
QImage onPanel(const QIcon& icon, const QColor& panel) {
  QImage image(36, 36, QImage::Format_ARGB32);
  image.fill(panel);
  QPainter painter(&image);
  painter.drawPixmap(0, 0, icon.pixmap(QSize(36, 36)));
  return image;
}

qreal markContrast(const QIcon& icon, const QColor& panel) {
  return test::markContrast(onPanel(icon, panel), panel);
}

QPalette darkPalette() {
  QPalette palette;
  palette.setColor(QPalette::Window, QColor(0x2a, 0x2a, 0x2a));
  palette.setColor(QPalette::WindowText, QColor(0xee, 0xee, 0xee));
  return palette;
}

}  // namespace

class TrayItemTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  // Where the desktop says dark or light, the automatic mark is the plain
  // light or dark one, whose body reads on such panels; where nothing tells,
  // it is edged in the other colour so that it reads on every panel, whatever
  // the app's palette. The plain light and dark forms the user may choose
  // read on their own kind of panel only.
  void markReadsOnThePanel_data() {
    QTest::addColumn<AppModel::TrayIcon>("choice");
    QTest::addColumn<Preference>("preference");
    QTest::addColumn<bool>("darkAppPalette");
    QTest::addColumn<QList<QColor>>("readsOn");
    QTest::addColumn<bool>("bodyReads");  // on those panels, the body and not only an edge
    const auto automatic = AppModel::TrayIcon::automatic;
    const QList<QColor> dark{darkPanel, blackPanel, greyPanel};
    const QList<QColor> light{lightPanel};
    QTest::newRow("automatic, desktop dark") << automatic << Preference::dark << false << dark << true;
    QTest::newRow("automatic, desktop light") << automatic << Preference::light << false << light << true;
    QTest::newRow("automatic, desktop light, dark app")
        << automatic << Preference::light << true << light << true;
    QTest::newRow("automatic, no preference") << automatic << Preference::none << false << panels << false;
    QTest::newRow("automatic, no preference, dark app")
        << automatic << Preference::none << true << panels << false;
    QTest::newRow("light, desktop light")
        << AppModel::TrayIcon::light << Preference::light << false << dark << true;
    QTest::newRow("dark, desktop dark")
        << AppModel::TrayIcon::dark << Preference::dark << true << light << true;
  }

  void markReadsOnThePanel() {
    QFETCH(AppModel::TrayIcon, choice);
    QFETCH(Preference, preference);
    QFETCH(bool, darkAppPalette);
    QFETCH(QList<QColor>, readsOn);
    QFETCH(bool, bodyReads);
    const QPalette before = QApplication::palette();
    if (darkAppPalette) QApplication::setPalette(darkPalette());
    test::ModelFixture fixture;
    fixture.model().setTrayIcon(choice);
    FakeScheme scheme;
    TrayItem tray(&fixture.model(), nullptr, &scheme);
    // The preference arrives after start, as the portal's answer does.
    scheme.set(preference);
    const QIcon icon = tray.trayIcon()->icon();
    const QString tag = QString::fromLatin1(QTest::currentDataTag())
                            .replace(QLatin1String(", "), QLatin1String("-"))
                            .replace(QLatin1Char(' '), QLatin1Char('-'));
    for (const QColor& panel : panels) {
      const qreal reads = markContrast(icon, panel);
      const qreal body = test::markBodyContrast(onPanel(icon, panel), panel);
      const QString figures =
          QStringLiteral("contrast %1, body %2 on %3").arg(reads).arg(body).arg(panel.name());
      if (readsOn.contains(panel)) {
        QVERIFY2(reads >= 3, qPrintable(figures));
        if (bodyReads) QVERIFY2(body >= 3, qPrintable(figures));
      } else {
        // The plain forms are what they say: a light mark is lost on a light panel.
        QVERIFY2(reads < 2, qPrintable(figures));
      }
      test::saveShot(onPanel(icon, panel).scaled(72, 72),
                     QStringLiteral("tray-%1-on-%2").arg(tag, panel.name().mid(1)));
    }
    QApplication::setPalette(before);
  }

  // The tray's own colour beats the desktop's word: a tray tinted dark on a
  // light desktop (or the other way round) gets the plain mark whose body
  // reads on it. The colour comes from the tray's _NET_SYSTEM_TRAY_COLORS,
  // or from the screen around a docked icon.
  void theTraysOwnColourDecides_data() {
    QTest::addColumn<QColor>("panel");
    QTest::addColumn<Preference>("desktop");
    for (const QColor& panel : panels) {
      QTest::addRow("%s, desktop light", qPrintable(panel.name())) << panel << Preference::light;
      QTest::addRow("%s, desktop dark", qPrintable(panel.name())) << panel << Preference::dark;
      QTest::addRow("%s, no preference", qPrintable(panel.name())) << panel << Preference::none;
    }
  }

  void theTraysOwnColourDecides() {
    QFETCH(QColor, panel);
    QFETCH(Preference, desktop);
    const QIcon icon =
        TrayItem::iconFor(AppModel::TrayIcon::automatic, desktop, QPalette(), false, false, panel);
    const qreal body = test::markBodyContrast(onPanel(icon, panel), panel);
    QVERIFY2(body >= 3, qPrintable(QString::number(body)));
    // Plain: no edge of the other colour, so on the other kind of panel it is lost.
    const QColor other = panel == lightPanel ? blackPanel : lightPanel;
    QVERIFY(markContrast(icon, other) < 2);
  }

  // The panel's colour around the icon is the one most of the picture's edge
  // has; an edge of many colours (a picture, a gradient) says nothing.
  void thePanelColourAroundTheIcon() {
    QImage picture(24, 24, QImage::Format_RGB32);
    picture.fill(greyPanel);
    {
      QPainter painter(&picture);
      painter.drawPixmap(3, 3, MenuBarIcon::icon(QColor(Qt::white)).pixmap(18, 18));
    }
    QCOMPARE(TrayItem::panelColorOf(picture), std::optional<QColor>(greyPanel));
    for (int x = 0; x < 24; ++x)
      for (int y = 0; y < 24; ++y)
        picture.setPixelColor(x, y, QColor::fromHsv((x * 15 + y * 7) % 360, 200, 200));
    QCOMPARE(TrayItem::panelColorOf(picture), std::nullopt);
    QCOMPARE(TrayItem::panelColorOf(QImage()), std::nullopt);
  }

  // A tray that says its text colour: light text, a dark panel.
  void aTrayThatSaysItsTextColour() {
    test::ModelFixture fixture;
    FakeHost host;
    host.text = QColor(0xee, 0xee, 0xee);
    host.appear();
    FakeScheme scheme;
    scheme.set(Preference::light);
    TrayItem tray(&fixture.model(), &host, &scheme);
    QVERIFY(test::markBodyContrast(onPanel(tray.trayIcon()->icon(), greyPanel), greyPanel) >= 3);
    host.text = QColor(0x22, 0x22, 0x22);
    host.appear();
    QVERIFY(test::markBodyContrast(onPanel(tray.trayIcon()->icon(), lightPanel), lightPanel) >= 3);
  }

  // The choice is offered in the menu with the one in use checked, redraws
  // the icon at once, and is there again at the next start.
  void theIconChoiceIsKeptAndOffered() {
    test::ModelInputs inputs;
    const auto choicesOf = [](TrayItem& tray) -> QMenu* {
      for (QAction* action : tray.contextMenu()->actions())
        if (action->menu() && action->text() == QStringLiteral("Ícone da bandeja")) return action->menu();
      return nullptr;
    };
    {
      AppModel model(inputs.services());
      TrayItem tray(&model);
      QMenu* choices = choicesOf(tray);
      QVERIFY(choices);
      QStringList texts;
      QAction* light = nullptr;
      for (QAction* action : choices->actions()) {
        texts << action->text();
        if (action->text() == QStringLiteral("Claro")) light = action;
      }
      QCOMPARE(texts, (QStringList{QStringLiteral("Automático"), QStringLiteral("Claro"),
                                   QStringLiteral("Escuro")}));
      QVERIFY(choices->actions().constFirst()->isChecked());
      QVERIFY(markContrast(tray.trayIcon()->icon(), lightPanel) >= 3);
      light->trigger();
      QCOMPARE(model.state().trayIcon, AppModel::TrayIcon::light);
      QVERIFY(light->isChecked());
      QVERIFY(!choices->actions().constFirst()->isChecked());
      QVERIFY(markContrast(tray.trayIcon()->icon(), lightPanel) < 2);
    }
    inputs.reopenStores();
    AppModel model(inputs.services());
    TrayItem tray(&model);
    QCOMPARE(model.state().trayIcon, AppModel::TrayIcon::light);
    QVERIFY(choicesOf(tray)->actions().at(1)->isChecked());
    QVERIFY(markContrast(tray.trayIcon()->icon(), lightPanel) < 2);
  }

  // The themed symbolic icon only where the host recolours it, in the
  // automatic form and without the attention badge; pixmaps everywhere else.
  void theSymbolicNameOnlyWhereTheHostRecoloursIt_data() {
    QTest::addColumn<QString>("desktop");
    QTest::addColumn<bool>("recolours");
    QTest::newRow("Plasma") << QStringLiteral("KDE") << true;
    QTest::newRow("GNOME") << QStringLiteral("GNOME") << true;
    QTest::newRow("Ubuntu") << QStringLiteral("ubuntu:GNOME") << true;
    QTest::newRow("Xfce") << QStringLiteral("XFCE") << false;
    QTest::newRow("sway") << QStringLiteral("sway") << false;
    QTest::newRow("unset") << QString() << false;
  }

  void theSymbolicNameOnlyWhereTheHostRecoloursIt() {
    QFETCH(QString, desktop);
    QFETCH(bool, recolours);
    QCOMPARE(DesktopTrayHost::desktopRecoloursSymbolicIcons(desktop), recolours);
  }
  void toolTipCarriesTheStatusLine() {
    test::ModelFixture fixture;
    TrayItem tray(&fixture.model());
    QCOMPARE(tray.trayIcon()->toolTip(),
             QStringLiteral("Vumo\nEntre na sua conta para enviar o tempo de tela do iPhone."));
    fixture.model().setLastError(QStringLiteral("Sem conexão."));
    QCOMPARE(tray.trayIcon()->toolTip(),
             QStringLiteral("Vumo\nEntre na sua conta para enviar o tempo de tela do iPhone.\nSem conexão."));
    // After a failed pass it says what the panel says: not all-well, and when the next attempt is.
    ViewState failed;
    failed.signedIn = true;
    failed.phase = AppModel::Phase::ready;
    failed.lastResult = QStringLiteral("2 dias enviados.");
    failed.lastError = QStringLiteral("O Vumo respondeu com erro 503.");
    failed.lastRun = 736290453;
    failed.nextAttempt = 736290453 + 60;
    failed.unsentDays = 2;
    tray.renderMenu(failed);
    const QStringList lines = tray.trayIcon()->toolTip().split(QLatin1Char('\n'));
    QCOMPARE(lines.mid(0, 2),
             (QStringList{QStringLiteral("Vumo"), QStringLiteral("O último envio falhou.")}));
    QVERIFY2(lines.at(2).startsWith(QStringLiteral("Nova tentativa às ")), qPrintable(lines.at(2)));
    QCOMPARE(lines.at(3), QStringLiteral("2 dias esperam o envio."));
    QCOMPARE(lines.constLast(), QStringLiteral("O Vumo respondeu com erro 503."));
    QVERIFY(!lines.contains(QStringLiteral("Pronto.")) &&
            !lines.contains(QStringLiteral("2 dias enviados.")));
  }

  // The panel lives only while it is open: built at a click on the icon, let
  // go when it closes (Escape, a second click, a command that leads away),
  // built afresh at the next click with the state of that moment. The click
  // that closed the popup comes in as an activation too: it does not reopen it.
  void thePanelLivesOnlyWhileOpen() {
    test::ModelFixture fixture;
    TrayItem tray(&fixture.model());
    QSignalSpy opened(&tray, &TrayItem::openWindow);
    QVERIFY(!tray.panel());
    tray.togglePanel();
    QPointer<MenuPanel> first = tray.panel();
    QVERIFY(first && first->isVisible());
    QCOMPARE(first->focusWidget(), first->findChild<QPushButton*>(QStringLiteral("menu.setup")));
    QTest::keyClick(first, Qt::Key_Escape);
    QVERIFY(!tray.panel());
    tray.togglePanel();  // the closing click's own activation
    QVERIFY(!tray.panel());
    QTRY_VERIFY(first.isNull());

    QTest::qWait(300);
    fixture.model().setLastError(QStringLiteral("Sem conexão."));
    tray.togglePanel();
    QPointer<MenuPanel> second = tray.panel();
    QVERIFY(second && second->isVisible());
    auto* error = second->findChild<QLabel*>(QStringLiteral("menu.errorText"));
    QVERIFY(error && error->isVisibleTo(second));
    QCOMPARE(error->text(), QStringLiteral("Sem conexão."));
    tray.togglePanel();  // a second click while it is open
    QVERIFY(!tray.panel());
    QTRY_VERIFY(second.isNull());

    QTest::qWait(300);
    tray.togglePanel();
    QPointer<MenuPanel> third = tray.panel();
    QVERIFY(third);
    QTest::mouseClick(third->findChild<QPushButton*>(QStringLiteral("menu.setup")), Qt::LeftButton);
    QCOMPARE(opened.size(), 1);
    QCOMPARE(opened.at(0).at(0).value<WindowId>(), WindowId::setup);
    QVERIFY(!tray.panel());
    QTRY_VERIFY(third.isNull());
  }

  // Qt settles the kind of tray icon when the object is made, so none is
  // made before a host is there; one that appears later gets the item.
  void theIconWaitsForAHost() {
    test::ModelFixture fixture;
    auto host = std::make_shared<FakeHost>();
    VumoMacApp app(&fixture.model(), {QString(), 600000, 300, host, {}, {}});
    app.start();
    QCOMPARE(app.tray()->trayIcon(), nullptr);
    QVERIFY(!app.trayAvailable());
    host->appear();
    QVERIFY(app.tray()->trayIcon());
    QVERIFY(app.tray()->trayIcon()->isVisible());
    // A host by the no-tray deadline: the setup window stays closed.
    QTest::qWait(600);
    QCOMPARE(app.router()->window(WindowId::setup), nullptr);
  }

  // The stored mark is the first one shown: the icon never shows the
  // automatic form before it.
  void theIconShowsTheStoredMarkFromTheStart() {
    test::ModelInputs inputs;
    inputs.settings->set("trayIcon", std::string("dark"));
    inputs.reopenStores();
    AppModel model(inputs.services());
    auto host = std::make_shared<FakeHost>();
    host->appear();
    VumoMacApp app(&model, {QString(), 600000, 600000, host, {}, {}});
    app.start();
    QVERIFY(app.tray()->trayIcon());
    QVERIFY(app.tray()->trayIcon()->isVisible());
    QVERIFY(markContrast(app.tray()->trayIcon()->icon(), lightPanel) >= 3);
    QVERIFY(markContrast(app.tray()->trayIcon()->icon(), darkPanel) < 2);
  }

  // Where no tray shows the icon, the window that appears says so and holds
  // the panel: its status and commands, quitting included.
  void withNoHostThePanelWindowSaysSo() {
    test::ModelFixture fixture;
    auto host = std::make_shared<FakeHost>();
    VumoMacApp app(&fixture.model(), {QString(), 600000, 300, host, {}, {}});
    QSignalSpy quit(&app, &VumoMacApp::quitRequested);
    app.start();
    QTRY_VERIFY_WITH_TIMEOUT(app.panelWindow() && app.panelWindow()->isVisible(), 5000);
    MenuPanel* window = app.panelWindow();
    QCOMPARE(window->windowTitle(), QStringLiteral("Vumo"));
    QCOMPARE(window->windowType(), Qt::Window);
    auto* note = window->findChild<QLabel*>(QStringLiteral("panel.note"));
    QVERIFY(note && note->isVisibleTo(window));
    QCOMPARE(note->text(), VumoMacApp::noTrayNote());
    QVERIFY(note->text().startsWith(QStringLiteral("Esta área de trabalho não mostra ícones na bandeja.")));
    QVERIFY(window->findChild<QLabel*>(QStringLiteral("menu.status"))->isVisibleTo(window));
    // Signed out, the first command is the setup's, and it has the focus.
    QCOMPARE(window->focusWidget(), window->findChild<QPushButton*>(QStringLiteral("menu.setup")));
    auto* quitButton = window->findChild<QPushButton*>(QStringLiteral("menu.quit"));
    QVERIFY(quitButton && quitButton->isVisibleTo(window));
    QCOMPARE(quitButton->text(), QStringLiteral("Sair do Vumo"));
    test::saveShot(*window, QStringLiteral("panel-window-no-tray"));
    QTest::mouseClick(quitButton, Qt::LeftButton);
    QCOMPARE(quit.size(), 1);

    // Closed, it is let go; a later start of the agent brings it back, note
    // and all, not the setup window.
    QPointer<MenuPanel> closed = window;
    window->close();
    QVERIFY(!app.panelWindow());
    QTRY_VERIFY(closed.isNull());
    app.showYourself();
    window = app.panelWindow();
    QVERIFY(window && window->isVisible());
    note = window->findChild<QLabel*>(QStringLiteral("panel.note"));
    QVERIFY(note && note->isVisibleTo(window));
    QCOMPARE(app.router()->window(WindowId::setup), nullptr);
    // Minimised, it is still open.
    window->showMinimized();
    QCOMPARE(app.panelWindow(), window);
    window->showNormal();
    // The icon is back: the note goes, and a later start opens the tray's
    // panel, once, whether or not it is already open.
    host->appear();
    QVERIFY(app.tray()->trayIcon());
    QVERIFY(!note->isVisibleTo(window));
    window->close();
    QTRY_VERIFY(!app.panelWindow());
    app.showYourself();
    QVERIFY(app.tray()->panel() && app.tray()->panel()->isVisible());
    QPointer<MenuPanel> panel = app.tray()->panel();
    app.showYourself();
    QCOMPARE(app.tray()->panel(), panel.data());
    QVERIFY(panel->isVisible());
    QCOMPARE(app.router()->window(WindowId::setup), nullptr);
  }

  void thePanelFormFollowsThePlatform_data() {
    QTest::addColumn<QString>("platform");
    QTest::addColumn<MenuPanel::Form>("form");
    QTest::newRow("X11") << "xcb" << MenuPanel::Form::popup;
    QTest::newRow("Wayland") << "wayland" << MenuPanel::Form::window;
    QTest::newRow("Wayland over EGL") << "wayland-egl" << MenuPanel::Form::window;
    QTest::newRow("offscreen") << "offscreen" << MenuPanel::Form::popup;
    QTest::newRow("macOS") << "cocoa" << MenuPanel::Form::popup;
  }

  void thePanelFormFollowsThePlatform() {
    QFETCH(QString, platform);
    QFETCH(MenuPanel::Form, form);
    QCOMPARE(MenuPanel::formFor(platform), form);
  }

  // The panel as a window: a normal window titled "Vumo", placed by the
  // window manager, not at a point computed from the icon; it takes the
  // keyboard and Escape or a command closes it.
  void thePanelAsAWindow() {
    test::ModelFixture fixture;
    MenuPanel window(&fixture.model(), MenuPanel::Form::window);
    QSignalSpy opened(window.view(), &MenuView::openWindow);
    window.move(40, 50);
    window.openAt(QRect(1270, 0, 24, 24));
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QCOMPARE(window.windowType(), Qt::Window);
    QCOMPARE(window.windowTitle(), QStringLiteral("Vumo"));
    QCOMPARE(window.pos(), QPoint(40, 50));
    QCOMPARE(window.width(), MenuView::panelWidth);
    QVERIFY(!window.findChild<QLabel*>(QStringLiteral("panel.note"))->isVisibleTo(&window));
    QCOMPARE(window.focusWidget(), window.findChild<QPushButton*>(QStringLiteral("menu.setup")));
    QTest::keyClick(&window, Qt::Key_Escape);
    QVERIFY(!window.isVisible());
    window.open();
    QTest::keySequence(&window, QKeySequence::Close);
    QVERIFY(!window.isVisible());
    window.open();
    QVERIFY(window.isVisible());
    QTest::keyClick(window.focusWidget(), Qt::Key_Return);
    QCOMPARE(opened.size(), 1);
    QVERIFY(!window.isVisible());
  }
};

QTEST_MAIN(TrayItemTest)
#include "TrayItemTest.moc"
