// The tray panel and the tray's context menu: for each phase and model state,
// the status lines, the error row and the commands that are shown and enabled.

#include <QAction>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QLayout>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <cstdlib>
#include <ctime>

#include "MenuPanel.h"
#include "MenuView.h"
#include "ModelFixture.h"
#include "PlatformTexts.h"
#include "TestHelpers.h"
#include "TrayItem.h"
#include "ViewHelpers.h"
#include "ViewState.h"

using namespace vumo;
using vumo::test::saveShot;
using vumo::test::waitFor;
using Phase = AppModel::Phase;

Q_DECLARE_METATYPE(vumo::ViewState)

using vumo::test::child;
using vumo::test::shown;
using vumo::test::shownText;

namespace {

// 2024-05-01T21:07:33Z and 2024-04-30T20:00:00Z, stream seconds.
constexpr Timestamp lastRun = 736290453;
constexpr Timestamp phoneEvent = 736200000;

ViewState state(Phase phase) { return test::stateIn(phase); }

// Keeps a picture of what was checked, as a test artefact in the build folder.
}  // namespace

class MenuViewTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void initTestCase() {
    // Dates are checked as a Brazilian user in São Paulo sees them.
    qputenv("TZ", "America/Sao_Paulo");
    tzset();
    QLocale::setDefault(QLocale(QStringLiteral("pt_BR")));
  }

  void rows_data() {
    QTest::addColumn<ViewState>("given");
    QTest::addColumn<QString>("status");  // the one status line of the simple phases; empty: hidden
    QTest::addColumn<bool>("syncing");
    QTest::addColumn<QStringList>("ready");  // the lines of the ready block; empty: hidden
    QTest::addColumn<bool>("commands");      // "Enviar agora" and "Abrir painel" shown
    QTest::addColumn<bool>("sendEnabled");
    QTest::addColumn<QString>("setup");

    QTest::newRow("signed out") << state(Phase::signedOut)
                                << "Entre na sua conta para enviar o tempo de tela do iPhone." << false
                                << QStringList() << false << true << "Configurar…";
    QTest::newRow("needs permission")
        << state(Phase::needsPermission) << "Sem permissão para ler a pasta Library/Biome." << false
        << QStringList() << false << true << "Configurar…";
    QTest::newRow("no phone") << state(Phase::noPhone)
                              << "Nenhum iPhone com Tempo de Uso na pasta Library/Biome." << false
                              << QStringList() << false << true << "Configurar…";
    QTest::newRow("syncing") << state(Phase::syncing) << QString() << true << QStringList() << true << false
                             << "Ajustes…";
    QTest::newRow("ready, no pass yet")
        << state(Phase::ready) << QString() << false << QStringList{"Pronto."} << true << true << "Ajustes…";

    ViewState full = state(Phase::ready);
    full.lastResult = QStringLiteral("2 dias enviados.");
    full.lastRun = lastRun;
    full.lastPhoneEvent = phoneEvent;
    full.waitingDays = {QStringLiteral("2024-04-30"), QStringLiteral("2024-05-01")};
    QTest::newRow("ready after a pass")
        << full << QString() << false
        << QStringList{"2 dias enviados.", "Última verificação: 1 de mai. de 2024 18:07",
                       "Dados do iPhone até: 30 de abr. de 2024 17:00",
                       "Aguardando o iPhone sincronizar: 2024-04-30, 2024-05-01"}
        << true << true << "Ajustes…";

    ViewState runOnly = state(Phase::ready);
    runOnly.lastRun = lastRun;
    runOnly.waitingDays = {QStringLiteral("2024-05-01")};
    QTest::newRow("ready, run and one waiting day")
        << runOnly << QString() << false
        << QStringList{"Pronto.", "Última verificação: 1 de mai. de 2024 18:07",
                       "Aguardando o iPhone sincronizar: 2024-05-01"}
        << true << true << "Ajustes…";

    // After a failed pass: never "Pronto." or the earlier pass's result, but
    // when the agent tries again and what waits. The next day's attempt carries its date.
    ViewState failed = full;
    failed.lastError = QStringLiteral("O Vumo respondeu com erro 503.");
    failed.nextAttempt = lastRun + 300;
    failed.unsentDays = 3;
    QTest::newRow("ready after a failed pass")
        << failed << QString() << false
        << QStringList{"O último envio falhou.",
                       "Nova tentativa às 18:12",
                       "3 dias esperam o envio.",
                       "Última verificação: 1 de mai. de 2024 18:07",
                       "Dados do iPhone até: 30 de abr. de 2024 17:00",
                       "Aguardando o iPhone sincronizar: 2024-04-30, 2024-05-01"}
        << true << true << "Ajustes…";
    ViewState lateFailure = state(Phase::ready);
    lateFailure.lastRun = lastRun + 6 * 3600;  // 00:07 the next day
    lateFailure.lastError = QStringLiteral("Sem conexão com o Vumo.");
    lateFailure.nextAttempt = lastRun + 6 * 3600 + 3600;
    lateFailure.unsentDays = 1;
    QTest::newRow("failed pass, one day")
        << lateFailure << QString() << false
        << QStringList{"O último envio falhou.", "Nova tentativa às 01:07", "1 dia espera o envio.",
                       "Última verificação: 2 de mai. de 2024 00:07"}
        << true << true << "Ajustes…";
    ViewState overMidnight = state(Phase::ready);
    overMidnight.lastRun = lastRun + 5 * 3600;  // 23:07
    overMidnight.lastError = QStringLiteral("Sem conexão com o Vumo.");
    overMidnight.nextAttempt = lastRun + 5 * 3600 + 3600;
    QTest::newRow("failed pass, attempt after midnight, days unknown")
        << overMidnight << QString() << false
        << QStringList{"O último envio falhou.", "Nova tentativa: 2 de mai. de 2024 00:07",
                       "Última verificação: 1 de mai. de 2024 23:07"}
        << true << true << "Ajustes…";

    // The last result of an earlier pass is not shown outside ready.
    ViewState stale = state(Phase::noPhone);
    stale.lastResult = QStringLiteral("1 dia enviado.");
    QTest::newRow("no phone after a pass")
        << stale << "Nenhum iPhone com Tempo de Uso na pasta Library/Biome." << false << QStringList()
        << false << true << "Configurar…";
  }

  void rows() {
    QFETCH(ViewState, given);
    QFETCH(QString, status);
    QFETCH(bool, syncing);
    QFETCH(QStringList, ready);
    QFETCH(bool, commands);
    QFETCH(bool, sendEnabled);
    QFETCH(QString, setup);

    test::Rendered<MenuView> rendered(given);
    auto& [fixture, view] = rendered;

    QCOMPARE(shownText(view, "menu.status"), status.isEmpty() ? std::nullopt : std::optional(status));
    QCOMPARE(child<QWidget>(view, "menu.syncing")->isVisibleTo(&view), syncing);
    if (syncing) {
      QCOMPARE(child<QLabel>(view, "menu.syncingText")->text(), QStringLiteral("Enviando…"));
      auto* progress = child<QProgressBar>(view, "menu.progress");
      QCOMPARE(progress->minimum(), progress->maximum());  // indeterminate
    }
    QCOMPARE(child<QWidget>(view, "menu.ready")->isVisibleTo(&view), !ready.isEmpty());
    if (!ready.isEmpty()) {
      QStringList shown;
      for (const char* name : {"menu.result", "menu.nextAttempt", "menu.unsent", "menu.lastRun",
                               "menu.phoneData", "menu.waiting"})
        if (const auto text = shownText(view, name)) shown << *text;
      QCOMPARE(shown, ready);
      QCOMPARE(MenuView::statusLines(given), ready);
    }
    auto* send = child<QPushButton>(view, "menu.sendNow");
    QCOMPARE(send->isVisibleTo(&view), commands);
    QCOMPARE(child<QPushButton>(view, "menu.openDashboard")->isVisibleTo(&view), commands);
    QCOMPARE(child<QPushButton>(view, "menu.openDashboard")->isEnabled(), true);
    if (commands) QCOMPARE(send->isEnabled(), sendEnabled);
    QCOMPARE(child<QPushButton>(view, "menu.setup")->text(), setup);
    QVERIFY(child<QPushButton>(view, "menu.quit")->isVisibleTo(&view));
    QCOMPARE(child<QPushButton>(view, "menu.quit")->text(), QStringLiteral("Sair do Vumo"));
    QCOMPARE(view.width(), 280);
    // Tall enough for every row it shows.
    QVERIFY2(view.height() > 0 && view.height() >= view.layout()->totalMinimumSize().height(),
             qPrintable(QString::number(view.height())));
    saveShot(view, QStringLiteral("panel-%1").arg(QString::fromLatin1(QTest::currentDataTag())));
  }

  // A locked keyring is said with a button that asks it to unlock, disabled
  // while its prompt is open; a missing one is said beside the sign-in line.
  void keyring_data() {
    QTest::addColumn<int>("keyring");
    QTest::addColumn<bool>("unlocking");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("note");  // the line under it; empty: hidden
    QTest::addColumn<bool>("button");
    const QString signIn = QStringLiteral("Entre na sua conta para enviar o tempo de tela do iPhone.");
    QTest::newRow("keyring locked") << int(AppModel::Keyring::locked) << false
                                    << PlatformTexts::keyringLocked() << QString() << true;
    QTest::newRow("keyring prompt open")
        << int(AppModel::Keyring::locked) << true << PlatformTexts::keyringLocked() << QString() << true;
    QTest::newRow("no keyring") << int(AppModel::Keyring::noService) << false << signIn
                                << PlatformTexts::noKeyring() << false;
    QTest::newRow("keyring available")
        << int(AppModel::Keyring::available) << false << signIn << QString() << false;
  }
  void keyring() {
    QFETCH(int, keyring);
    QFETCH(bool, unlocking);
    QFETCH(QString, status);
    QFETCH(QString, note);
    QFETCH(bool, button);
    ViewState given = state(Phase::signedOut);
    given.keyring = AppModel::Keyring(keyring);
    given.unlockingKeyring = unlocking;
    test::Rendered<MenuView> rendered(given);
    auto& [fixture, view] = rendered;
    QCOMPARE(shownText(view, "menu.status"), std::optional(status));
    QCOMPARE(shownText(view, "menu.noKeyring"), note.isEmpty() ? std::nullopt : std::optional(note));
    auto* unlock = child<QPushButton>(view, "menu.unlockKeyring");
    QCOMPARE(unlock->isVisibleTo(&view), button);
    QCOMPARE(unlock->text(), QStringLiteral("Destrancar o chaveiro"));
    QCOMPARE(unlock->isEnabled(), !unlocking);
    QVERIFY(!child<QPushButton>(view, "menu.sendNow")->isVisibleTo(&view));
    // The tray's tooltip and menu say the same lines.
    const QStringList lines = note.isEmpty() ? QStringList{status} : QStringList{status, note};
    QCOMPARE(MenuView::statusLines(given), lines);
    QVERIFY(view.height() >= view.layout()->totalMinimumSize().height());
    saveShot(view, QStringLiteral("panel-%1").arg(QString::fromLatin1(QTest::currentDataTag())));
  }

  void theUnlockButtonAsksTheKeyringAgain() {
    test::ModelFixture fixture(TokenStore::Failure::locked);
    fixture.tokenStore().answerUnlock(false);  // the prompt of the start, dismissed
    MenuView view(&fixture.model());
    auto* unlock = child<QPushButton>(view, "menu.unlockKeyring");
    QTRY_VERIFY(unlock->isVisibleTo(&view) && unlock->isEnabled());
    QCOMPARE(shownText(view, "menu.status"), std::optional(PlatformTexts::keyringLocked()));
    unlock->click();
    QCOMPARE(fixture.tokenStore().unlocks, 2);
    QVERIFY(!unlock->isEnabled());
    fixture.tokenStore().answerUnlock(false);
    QTRY_VERIFY(unlock->isEnabled());
  }

  void headerAndError_data() {
    QTest::addColumn<ViewState>("given");
    QTest::addColumn<QString>("account");  // empty: not shown
    QTest::addColumn<QString>("error");    // empty: not shown

    QTest::newRow("no name, no error") << state(Phase::signedOut) << QString() << QString();
    ViewState named = state(Phase::ready);
    named.accountName = QStringLiteral("conectado");
    QTest::newRow("service named nobody") << named << "conectado" << QString();
    // Names and errors come from outside: markup stays text.
    for (Phase phase : {Phase::signedOut, Phase::noPhone, Phase::ready, Phase::syncing}) {
      ViewState failed = state(phase);
      failed.accountName = QStringLiteral("<b>Ana</b> & Bia");
      failed.lastError = QStringLiteral("<a href='x'>Sessão expirada.</a> Entre de novo.");
      QTest::addRow("error in phase %d", int(phase)) << failed << "<b>Ana</b> & Bia"
                                                     << "<a href='x'>Sessão expirada.</a> Entre de novo.";
    }
    // Very long texts, one of them without a single blank, keep the panel's width.
    ViewState huge = state(Phase::ready);
    huge.accountName = QString(3000, QLatin1Char('n'));
    huge.lastError = QStringLiteral("erro ").repeated(400) + QString(2000, QLatin1Char('x'));
    QTest::newRow("very long name and error") << huge << *huge.accountName << *huge.lastError;
  }

  void headerAndError() {
    QFETCH(ViewState, given);
    QFETCH(QString, account);
    QFETCH(QString, error);
    test::Rendered<MenuView> rendered(given);
    auto& [fixture, view] = rendered;
    QCOMPARE(child<QLabel>(view, "menu.title")->text(), QStringLiteral("Vumo"));
    QCOMPARE(shownText(view, "menu.account"), account.isEmpty() ? std::nullopt : std::optional(account));
    QCOMPARE(child<QWidget>(view, "menu.error")->isVisibleTo(&view), !error.isEmpty());
    if (!error.isEmpty()) QCOMPARE(child<QLabel>(view, "menu.errorText")->text(), error);
    QCOMPARE(view.width(), 280);
    for (QLabel* label : view.findChildren<QLabel*>())
      QVERIFY2(label->textFormat() == Qt::PlainText || !label->pixmap().isNull(),
               qPrintable(label->objectName()));
  }

  void followsTheModel() {
    test::ModelFixture fixture;
    MenuView view(&fixture.model());
    QCOMPARE(shownText(view, "menu.status"),
             std::optional(QStringLiteral("Entre na sua conta para enviar o tempo de tela do iPhone.")));
    fixture.model().setLastError(QStringLiteral("Falhou."));
    QCOMPARE(shownText(view, "menu.errorText"), std::optional(QStringLiteral("Falhou.")));
    // Signed in without a mirrored stream: no phone.
    fixture.model().signedIn(QStringLiteral("tok"));
    QTRY_COMPARE_WITH_TIMEOUT(
        shownText(view, "menu.status"),
        std::optional(QStringLiteral("Nenhum iPhone com Tempo de Uso na pasta Library/Biome.")), 10000);
    QCOMPARE(shownText(view, "menu.errorText"), std::nullopt);  // signedIn clears the error
    fixture.addPhoneStream();
    QVERIFY(waitFor(fixture.model().refreshPhase()));
    QCOMPARE(shownText(view, "menu.result"), std::optional(QStringLiteral("Pronto.")));
    QVERIFY(child<QPushButton>(view, "menu.sendNow")->isVisibleTo(&view));
  }

  void commands() {
    test::ModelFixture fixture;
    MenuView view(&fixture.model());
    view.render(state(Phase::ready));
    QSignalSpy opened(&view, &MenuView::openWindow);
    QSignalSpy quit(&view, &MenuView::quitRequested);
    QSignalSpy chosen(&view, &MenuView::commandChosen);
    QTest::mouseClick(child<QPushButton>(view, "menu.setup"), Qt::LeftButton);
    QTest::mouseClick(child<QPushButton>(view, "menu.openDashboard"), Qt::LeftButton);
    QTest::mouseClick(child<QPushButton>(view, "menu.quit"), Qt::LeftButton);
    QTest::mouseClick(child<QPushButton>(view, "menu.about"), Qt::LeftButton);
    QCOMPARE(opened.size(), 3);
    QCOMPARE(opened.at(0).at(0).value<WindowId>(), WindowId::setup);
    QCOMPARE(opened.at(1).at(0).value<WindowId>(), WindowId::dashboard);
    QCOMPARE(opened.at(2).at(0).value<WindowId>(), WindowId::about);
    QCOMPARE(quit.size(), 1);
    QCOMPARE(chosen.size(), 4);
    // The four commands in their order, then "Sobre o Vumo".
    QStringList order;
    for (QPushButton* button : view.findChildren<QPushButton*>())
      if (button->objectName() != QStringLiteral("menu.unlockKeyring")) order << button->text();
    QCOMPARE(order,
             (QStringList{"Enviar agora", "Abrir painel", "Ajustes…", "Sair do Vumo", "Sobre o Vumo"}));
    for (QPushButton* button : view.findChildren<QPushButton*>()) QVERIFY(button->shortcut().isEmpty());
  }

  void panelClosesOnEscapeAndOnACommand() {
    test::ModelFixture fixture;
    MenuPanel panel(&fixture.model());
    panel.openAt(QRect(100, 0, 24, 24));
    QVERIFY(QTest::qWaitForWindowExposed(&panel));
    QCOMPARE(panel.width(), 280 + 2 * panel.frameWidth());
    QTest::keyClick(&panel, Qt::Key_Escape);
    QVERIFY(!panel.isVisible());
    panel.openAt(QRect(100, 0, 24, 24));
    QVERIFY(panel.isVisible());
    QTest::mouseClick(child<QPushButton>(panel, "menu.setup"), Qt::LeftButton);
    QVERIFY(!panel.isVisible());
  }

  void panelOpensOnItsFirstCommandAndEnterChooses() {
    test::ModelFixture fixture;
    MenuPanel panel(&fixture.model());
    QSignalSpy opened(panel.view(), &MenuView::openWindow);
    panel.openAt(QRect(100, 0, 24, 24));
    QCOMPARE(panel.focusWidget(), child<QPushButton>(panel, "menu.setup"));  // signed out: the first shown
    QTest::keyClick(panel.focusWidget(), Qt::Key_Return);
    QCOMPARE(opened.size(), 1);
    QCOMPARE(opened.at(0).at(0).value<WindowId>(), WindowId::setup);
    QVERIFY(!panel.isVisible());
    // Ready, the first is "Enviar agora". The pass after signing in ends
    // before the stream appears, so ready stays.
    QVERIFY(waitFor(fixture.model().signedIn(QStringLiteral("tok"))));
    fixture.addPhoneStream();
    QVERIFY(waitFor(fixture.model().refreshPhase()));
    QCOMPARE(fixture.model().state().phase, Phase::ready);
    panel.openAt(QRect(100, 0, 24, 24));
    QCOMPARE(panel.focusWidget(), child<QPushButton>(panel, "menu.sendNow"));
  }

  // The panel opens with the keyboard on its first command; a keyboard user
  // must see where it is: the focused row, and only it, shows the highlight
  // colour, and the mark follows Tab.
  void theFocusedCommandIsMarked() {
    test::ModelFixture fixture;
    MenuPanel panel(&fixture.model());
    panel.openAt(QRect(100, 0, 24, 24));
    QVERIFY(QTest::qWaitForWindowExposed(&panel));
    QVERIFY(QTest::qWaitForWindowActive(&panel));
    auto* setup = child<QPushButton>(panel, "menu.setup");
    auto* quit = child<QPushButton>(panel, "menu.quit");
    QCOMPARE(panel.focusWidget(), setup);
    const QColor highlight = panel.palette().color(QPalette::Highlight);
    const auto shows = [&](QPushButton* button) {
      const QImage image = button->grab().toImage();
      for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
          if (image.pixelColor(x, y) == highlight) return true;
      return false;
    };
    QVERIFY(shows(setup));
    QVERIFY(!shows(quit));
    quit->setFocus(Qt::TabFocusReason);
    QCOMPARE(panel.focusWidget(), quit);
    QVERIFY(shows(quit));
    QVERIFY(!shows(setup));
  }

  void sendNowKeepsThePanelOpenThroughThePass() {
    test::ModelFixture fixture;
    QVERIFY(waitFor(fixture.model().signedIn(QStringLiteral("tok"))));
    fixture.addPhoneStream();
    QVERIFY(waitFor(fixture.model().refreshPhase()));
    QCOMPARE(fixture.model().state().phase, Phase::ready);
    MenuPanel panel(&fixture.model());
    panel.openAt(QRect(100, 0, 24, 24));
    // The pass starts once discovery is in, and may end soon after: look at
    // the panel when the phase turns syncing.
    bool openWhileSyncing = false;
    connect(&fixture.model(), &AppModel::stateChanged, &panel, [&] {
      if (fixture.model().state().phase == Phase::syncing) {
        openWhileSyncing = panel.isVisible() && child<QWidget>(panel, "menu.syncing")->isVisible();
      }
    });
    QTest::mouseClick(child<QPushButton>(panel, "menu.sendNow"), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(openWhileSyncing, 10000);
    // The pass ends (the phone's folder holds no stream); the panel is still there to show it.
    QTRY_VERIFY_WITH_TIMEOUT(fixture.model().state().phase != Phase::syncing, 30000);
    QVERIFY(panel.isVisible());
    QVERIFY(!child<QWidget>(panel, "menu.syncing")->isVisible());
    QVERIFY(child<QLabel>(panel, "menu.status")->isVisible());
    QTest::mouseClick(child<QPushButton>(panel, "menu.openDashboard"), Qt::LeftButton);
    QVERIFY(!panel.isVisible());
  }

  void contextMenuHasTheSameCommands_data() {
    QTest::addColumn<int>("phase");
    // Visible, enabled actions; the choice of tray icon is the menu's own.
    QTest::addColumn<QStringList>("commands");
    QTest::newRow("signed out") << int(Phase::signedOut)
                                << QStringList{"Configurar…", "Ícone da bandeja", "Sair do Vumo",
                                               "Sobre o Vumo"};
    QTest::newRow("ready") << int(Phase::ready)
                           << QStringList{"Enviar agora",     "Abrir painel", "Ajustes…",
                                          "Ícone da bandeja", "Sair do Vumo", "Sobre o Vumo"};
  }

  void contextMenuHasTheSameCommands() {
    QFETCH(int, phase);
    QFETCH(QStringList, commands);
    test::ModelFixture fixture;
    if (Phase(phase) == Phase::ready) {
      // The pass after signing in ends before the stream appears, so ready stays.
      QVERIFY(waitFor(fixture.model().signedIn(QStringLiteral("tok"))));
      fixture.addPhoneStream();
      QVERIFY(waitFor(fixture.model().refreshPhase()));
    }
    QCOMPARE(fixture.model().state().phase, Phase(phase));
    TrayItem tray(&fixture.model());
    // The commands, below the status rows' separator.
    QStringList shown;
    bool below = false;
    for (QAction* action : tray.contextMenu()->actions()) {
      if (action->isSeparator()) below = true;
      if (below && action->isVisible() && action->isEnabled() && !action->isSeparator())
        shown << action->text();
    }
    QCOMPARE(shown, commands);
    // The status and error are there too, as text: a & in them is no mnemonic.
    fixture.model().setLastError(QStringLiteral("A & B"));
    auto* error = tray.contextMenu()->findChild<QAction*>(QStringLiteral("tray.error"));
    QVERIFY(error && error->isVisible());
    QCOMPARE(error->text(), QStringLiteral("A && B"));
  }

  // Each status line is in the menu whole, in rows of a menu's width: one
  // joined line made the menu as wide as the screen, and a cut one hid the
  // end of the sentence. The rows are items that open the panel, drawn as
  // text is, not faint as disabled items are.
  void contextMenuLinesAreWholeAndNarrow() {
    test::ModelFixture fixture;
    TrayItem tray(&fixture.model());
    QSignalSpy opened(&tray, &TrayItem::openWindow);
    ViewState full = state(Phase::ready);
    full.lastResult = QStringLiteral("3 dias enviados & 2 dias sem uso registrado no iPhone.");
    full.lastRun = lastRun;
    full.lastPhoneEvent = phoneEvent;
    full.waitingDays = {QStringLiteral("2024-04-28"), QStringLiteral("2024-04-29"),
                        QStringLiteral("2024-04-30")};
    full.lastError = QStringLiteral("Sem conexão com o Vumo. Verifique a internet e tente de novo.");
    tray.renderMenu(full);
    QStringList lines = MenuView::statusLines(full);
    lines << *full.lastError;
    // The rows above the separator, grouped back into the lines they show.
    QStringList joined;
    QString tooltipOfRow;
    for (QAction* action : tray.contextMenu()->actions()) {
      if (action->isSeparator()) break;
      QVERIFY(action->isVisible());
      QVERIFY(action->isEnabled());
      QString shown = action->text();
      shown.replace(QLatin1String("&&"), QLatin1String("&"));
      QVERIFY2(shown.size() <= 45, qPrintable(shown));
      QVERIFY2(!shown.endsWith(QChar(0x2026)), qPrintable(shown));
      if (action->toolTip() == tooltipOfRow) {
        joined.last() += QLatin1Char(' ') + shown;
      } else {
        joined << shown;
        tooltipOfRow = action->toolTip();
      }
      QVERIFY2(action->toolTip().contains(shown), qPrintable(action->toolTip()));
    }
    QCOMPARE(joined, lines);
    QVERIFY(tray.contextMenu()->toolTipsVisible());
    // No wider than 45 of the widest letter, whatever the status says.
    const int bound = tray.contextMenu()->fontMetrics().horizontalAdvance(QString(45, QLatin1Char('W')));
    QVERIFY2(tray.contextMenu()->sizeHint().width() <= bound,
             qPrintable(QStringLiteral("%1 > %2").arg(tray.contextMenu()->sizeHint().width()).arg(bound)));
    saveShot(*tray.contextMenu(), QStringLiteral("tray-menu-ready"));

    // Fewer lines later: the rows that are not needed go. The sign-in line
    // is broken where its two rows come out about as long.
    tray.renderMenu(state(Phase::signedOut));
    QStringList texts;
    for (QAction* action : tray.contextMenu()->actions())
      if (action->isVisible() && !action->isSeparator()) texts << action->text();
    QCOMPARE(texts, (QStringList{QStringLiteral("Entre na sua conta para enviar"),
                                 QStringLiteral("o tempo de tela do iPhone."), QStringLiteral("Configurar…"),
                                 QStringLiteral("Ícone da bandeja"), QStringLiteral("Sair do Vumo"),
                                 QStringLiteral("Sobre o Vumo")}));
    saveShot(*tray.contextMenu(), QStringLiteral("tray-menu-signed-out"));
    // A status row opens the panel, where it is said with the rest.
    tray.contextMenu()->actions().constFirst()->trigger();
    QVERIFY(tray.panel() && tray.panel()->isVisible());
    QCOMPARE(opened.size(), 0);

    // A line longer than five rows (no text of the agent's own is) ends
    // with an ellipsis in its fifth; its tooltip has it whole.
    ViewState wordy = state(Phase::signedOut);
    wordy.lastError = QString(QStringLiteral("palavra ")).repeated(30).trimmed();
    tray.renderMenu(wordy);
    QList<QAction*> errorRows;
    for (QAction* action : tray.contextMenu()->actions())
      if (action->objectName() == QStringLiteral("tray.error")) errorRows << action;
    QCOMPARE(errorRows.size(), 5);
    QVERIFY(errorRows.constLast()->text().endsWith(QChar(0x2026)));
    QCOMPARE(errorRows.constLast()->toolTip(), *wordy.lastError);
  }
};

QTEST_MAIN(MenuViewTest)
#include "MenuViewTest.moc"
