// The setup window: the steps and footer for each phase, the sign-in
// controls' enabling, the pasted token, the browser sign-in's outcomes, the
// launch-at-login toggle and the re-check.

#include <QAbstractButton>
#include <QCheckBox>
#include <QCursor>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPromise>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextLayout>
#include <QToolButton>

#include "AccountText.h"
#include "BreakAnywhereLabel.h"
#include "ModelFixture.h"
#include "ModelInputs.h"
#include "PlatformTexts.h"
#include "ServiceRig.h"
#include "SetupView.h"
#include "TestHelpers.h"
#include "ViewHelpers.h"
#include "ViewState.h"

using namespace vumo;
using vumo::test::saveShot;
using Phase = AppModel::Phase;

Q_DECLARE_METATYPE(vumo::ViewState)

using vumo::test::child;
using vumo::test::shown;
using vumo::test::shownText;

namespace {

QUrl callbackWith(const std::string& token) {
  return QUrl(QStringLiteral("vumoapp://auth?token=") + QString::fromStdString(token));
}

// An icon theme whose symbols are all dark, as a dark desktop's symbolic icons
// are before the desktop recolours them: what the views must not show.
void installDarkIconTheme(const QTemporaryDir& dir) {
  const QString root = dir.filePath(QStringLiteral("dark"));
  QDir().mkpath(root + QStringLiteral("/16x16/status"));
  QFile index(root + QStringLiteral("/index.theme"));
  if (!index.open(QIODevice::WriteOnly)) qFatal("cannot write the icon theme");
  index.write("[Icon Theme]\nName=dark\nDirectories=16x16/status\n\n[16x16/status]\nSize=16\nType=Fixed\n");
  index.close();
  QImage dark(16, 16, QImage::Format_ARGB32);
  dark.fill(QColor(0x2e, 0x34, 0x36));
  for (const char* name : {"emblem-ok-symbolic", "dialog-warning", "go-up", "view-app-grid-symbolic",
                           "preferences-system", "system-shutdown", "web-browser"})
    dark.save(root + QStringLiteral("/16x16/status/%1.png").arg(QLatin1String(name)));
  QIcon::setThemeSearchPaths({dir.path()});
  QIcon::setThemeName(QStringLiteral("dark"));
}

// The mean colour of a pixmap's opaque pixels.
QColor inkOf(const QPixmap& pixmap) {
  const QImage image = pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
  double r = 0, g = 0, b = 0, weight = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) {
      const QColor c = image.pixelColor(x, y);
      r += c.redF() * c.alphaF();
      g += c.greenF() * c.alphaF();
      b += c.blueF() * c.alphaF();
      weight += c.alphaF();
    }
  if (weight == 0) return QColor(Qt::transparent);
  return QColor::fromRgbF(float(r / weight), float(g / weight), float(b / weight));
}

// Whether the text draws each character to the right of, or on a line below,
// the one before it: no bidirectional run turns any part of it around.
bool readsForwards(const BreakAnywhereLabel& label) {
  QTextLayout layout;
  label.layOut(layout, label.contentsRect().width());
  std::pair<int, qreal> before{-1, 0};
  for (int i = 0; i < label.text().size(); ++i) {
    const QTextLine line = layout.lineForTextPosition(i);
    const std::pair<int, qreal> at{line.lineNumber(), line.cursorToX(i)};
    if (at <= before) return false;
    before = at;
  }
  return true;
}

// A character that steers the drawing and shows nothing.
bool steers(QChar c) {
  return c.category() == QChar::Other_Control || c.category() == QChar::Other_Format ||
         c.category() == QChar::Separator_Line || c.category() == QChar::Separator_Paragraph;
}

}  // namespace

class SetupViewTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  // Under a dark desktop theme the done mark is green and the other symbols
  // light, whatever the icon theme holds.
  void symbolsReadUnderADarkTheme() {
    QTemporaryDir themes;
    installDarkIconTheme(themes);
    const QPalette before = QApplication::palette();
    QPalette dark;
    for (auto role : {QPalette::Window, QPalette::Base, QPalette::Button})
      dark.setColor(role, QColor(0x24, 0x24, 0x24));
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
      dark.setColor(role, QColor(0xee, 0xee, 0xee));
    QApplication::setPalette(dark);
    {
      ViewState state;
      state.signedIn = true;
      state.phase = Phase::needsPermission;
      test::Rendered<SetupView> rendered(state);
      auto& [fixture, view] = rendered;
      view.setFixedWidth(SetupView::windowWidth);
      view.show();
      QCoreApplication::processEvents();

      const QColor done = inkOf(child<QLabel>(view, "step1.symbol")->pixmap());
      QVERIFY2(done.green() > done.red() + 60 && done.green() > done.blue() + 40,
               qPrintable(QStringLiteral("the done mark is %1").arg(done.name())));
      const QColor next = inkOf(child<QLabel>(view, "step2.symbol")->pixmap());
      QVERIFY2(next.lightnessF() > 0.6, qPrintable(QStringLiteral("the step number is %1").arg(next.name())));
      const QColor globe = inkOf(child<QPushButton>(view, "setup.google")->icon().pixmap(16, 16));
      QVERIFY2(globe.lightnessF() > 0.6, qPrintable(QStringLiteral("the globe is %1").arg(globe.name())));
      saveShot(view, QStringLiteral("setup-dark-theme"));
    }
    QApplication::setPalette(before);
    QIcon::setThemeName(QString());
  }

  void steps_data() {
    QTest::addColumn<bool>("token");
    QTest::addColumn<int>("phase");
    QTest::addColumn<QList<bool>>("done");  // steps 1 to 3
    QTest::addColumn<bool>("footer");
    QTest::addColumn<bool>("sendEnabled");
    QTest::newRow("signed out") << false << int(Phase::signedOut) << QList<bool>{false, false, false} << false
                                << false;
    QTest::newRow("needs permission")
        << true << int(Phase::needsPermission) << QList<bool>{true, false, false} << true << false;
    QTest::newRow("no phone") << true << int(Phase::noPhone) << QList<bool>{true, true, false} << true
                              << false;
    QTest::newRow("ready") << true << int(Phase::ready) << QList<bool>{true, true, true} << true << true;
    QTest::newRow("syncing") << true << int(Phase::syncing) << QList<bool>{true, true, true} << true << false;
  }

  void steps() {
    QFETCH(bool, token);
    QFETCH(int, phase);
    QFETCH(QList<bool>, done);
    QFETCH(bool, footer);
    QFETCH(bool, sendEnabled);
    test::Rendered<SetupView> rendered(test::stateIn(Phase(phase), token));
    auto& [fixture, view] = rendered;

    const QStringList titles{"Entrar na conta", "Dar acesso à pasta Library/Biome",
                             "Compartilhar o Tempo de Uso do iPhone"};
    for (int n = 1; n <= 3; ++n) {
      const QString step = QStringLiteral("step%1").arg(n);
      const bool isDone = done.at(n - 1);
      auto* title = child<QLabel>(view, step + ".title");
      QCOMPARE(title->text(), titles.at(n - 1));
      auto* symbol = child<QLabel>(view, step + ".symbol");
      QCOMPARE(symbol->property("symbol").toString(),
               isDone ? QStringLiteral("checkmark.circle.fill") : QStringLiteral("%1.circle").arg(n));
      QVERIFY2(!symbol->pixmap().isNull(), "a step symbol is never blank");
      QCOMPARE(shown(view, step + ".content"), !isDone);
      // Green once done, the text colour otherwise.
      const QColor colour = title->palette().color(QPalette::WindowText);
      QCOMPARE(colour.green() > colour.red() + 60, isDone);
    }
    QCOMPARE(shown(view, "setup.footer"), footer);
    QCOMPARE(child<QPushButton>(view, "setup.sendNow")->isEnabled(), sendEnabled);
    QCOMPARE(shown(view, "setup.error"), false);
    QCOMPARE(shown(view, "setup.signInError"), false);
    view.setFixedWidth(SetupView::windowWidth);
    QCoreApplication::processEvents();  // the window fits its height to the content
    saveShot(view, QStringLiteral("setup-%1").arg(QString::fromLatin1(QTest::currentDataTag())));
  }

  // Step 1 says what keeps the token when it cannot: a locked keyring holds
  // the account, so it takes the sign-in's place with a button that asks it
  // to unlock; without a keyring the sign-in stays, with what provides one.
  // A keyring that does not answer is said above all, with a button that asks again.
  void keyring_data() {
    QTest::addColumn<int>("keyring");
    QTest::addColumn<bool>("unlocking");
    QTest::addColumn<bool>("silent");
    QTest::addColumn<QString>("said");  // empty: nothing said
    QTest::addColumn<bool>("button");
    QTest::addColumn<bool>("signIn");
    QTest::newRow("keyring locked") << int(AppModel::Keyring::locked) << false << false
                                    << PlatformTexts::keyringLocked() << true << false;
    QTest::newRow("keyring prompt open")
        << int(AppModel::Keyring::locked) << true << false << PlatformTexts::keyringLocked() << true << false;
    QTest::newRow("no keyring") << int(AppModel::Keyring::noService) << false << false
                                << PlatformTexts::noKeyring() << false << true;
    QTest::newRow("keyring available")
        << int(AppModel::Keyring::available) << false << false << QString() << false << true;
    QTest::newRow("keyring silent") << int(AppModel::Keyring::available) << false << true
                                    << PlatformTexts::keyringSilent() << false << true;
    QTest::newRow("locked keyring silent") << int(AppModel::Keyring::locked) << false << true
                                           << PlatformTexts::keyringSilent() << false << false;
  }
  void keyring() {
    QFETCH(int, keyring);
    QFETCH(bool, unlocking);
    QFETCH(bool, silent);
    QFETCH(QString, said);
    QFETCH(bool, button);
    QFETCH(bool, signIn);
    ViewState state;
    state.keyring = AppModel::Keyring(keyring);
    state.unlockingKeyring = unlocking;
    state.keyringSilent = silent;
    test::Rendered<SetupView> rendered(state);
    auto& [fixture, view] = rendered;
    auto* retry = child<QPushButton>(view, "setup.retryKeyring");
    QCOMPARE(retry->isVisibleTo(&view), silent);
    QCOMPARE(retry->text(), QStringLiteral("Tentar de novo"));
    QVERIFY(shown(view, "step1.content"));
    QCOMPARE(shown(view, "setup.keyring"), !said.isEmpty());
    if (!said.isEmpty()) QCOMPARE(child<QLabel>(view, "setup.keyring")->text(), said);
    auto* unlock = child<QPushButton>(view, "setup.unlockKeyring");
    QCOMPARE(unlock->isVisibleTo(&view), button);
    QCOMPARE(unlock->text(), QStringLiteral("Destrancar o chaveiro"));
    QCOMPARE(unlock->isEnabled(), !unlocking);
    QCOMPARE(shown(view, "setup.signIn"), signIn);
    QCOMPARE(shown(view, "setup.google"), signIn);
    view.setFixedWidth(SetupView::windowWidth);
    QCoreApplication::processEvents();
    saveShot(view, QStringLiteral("setup-%1").arg(QString::fromLatin1(QTest::currentDataTag())));
  }

  void theUnlockButtonAsksTheKeyringAgain() {
    test::ModelFixture fixture(TokenStore::Failure::locked);
    SetupView view(&fixture.model());
    auto* unlock = child<QPushButton>(view, "setup.unlockKeyring");
    QVERIFY(!unlock->isEnabled());  // the prompt of the start is still open
    fixture.tokenStore().answerUnlock(false);
    QTRY_VERIFY(unlock->isEnabled());
    unlock->click();
    QCOMPARE(fixture.tokenStore().unlocks, 2);
    // Unlocked: the account's step is done, with the token that was there.
    fixture.tokenStore().token = "kept";
    fixture.tokenStore().answerUnlock(true);
    QTRY_VERIFY(!shown(view, "step1.content"));
    QCOMPARE(test::tokenInUse(fixture.model()), QStringLiteral("kept"));
    QVERIFY(!shown(view, "setup.keyring"));
  }

  void texts() {
    test::ModelFixture fixture;
    SetupView view(&fixture.model());
    QCOMPARE(child<QLabel>(view, "setup.title")->text(), QStringLiteral("Vumo para Linux"));
    QCOMPARE(child<QLabel>(view, "setup.subtitle")->text(),
             QStringLiteral("Envia o tempo de tela do seu iPhone para o Vumo."));
    // What the desktop does differently is said as it is here, not as on the Mac.
    QCOMPARE(child<QLabel>(view, "step2.title")->text(), QStringLiteral("Dar acesso à pasta Library/Biome"));
    QCOMPARE(child<QLabel>(view, "setup.permissionText")->text(),
             QStringLiteral("O tempo de tela do iPhone fica na pasta Library/Biome da sua pasta pessoal, e o "
                            "seu usuário precisa poder lê-la. O Vumo só lê o uso de apps; nada é alterado no "
                            "computador."));
    QCOMPARE(child<QPushButton>(view, "setup.openSettings")->text(), QStringLiteral("Abrir a pasta"));
    QCOMPARE(child<QLabel>(view, "setup.permissionHint")->text(),
             QStringLiteral("Depois de corrigir, clique em \"Verificar de novo\"."));
    // How the phone's usage gets here: through a Mac, then its folder into this home.
    QCOMPARE(child<QLabel>(view, "setup.sharingText")->text(),
             QStringLiteral(
                 "No iPhone, em Ajustes \u203a Tempo de Uso, ligue \"Compartilhar entre "
                 "Dispositivos\". O uso chega em lotes, com algumas horas de atraso, só a um Mac com "
                 "a mesma conta do iCloud, nunca direto ao Linux. Copie a pasta Library/Biome desse "
                 "Mac para a sua pasta pessoal neste computador, por exemplo com rsync por SSH ou com o "
                 "Syncthing."));
    QCOMPARE(child<QToolButton>(view, "setup.tokenDisclosure")->text(),
             QStringLiteral("Usar o token da página Tempo de tela"));
    QCOMPARE(child<QLineEdit>(view, "setup.password")->echoMode(), QLineEdit::Password);
    QCOMPARE(child<QLineEdit>(view, "setup.token")->echoMode(), QLineEdit::Password);
    QCOMPARE(child<QCheckBox>(view, "setup.launchAtLogin")->text(),
             QStringLiteral("Abrir o Vumo quando a sessão iniciar"));
    for (QWidget* widget : view.findChildren<QWidget*>()) {
      const QVariant text = widget->property("text");
      for (const char* macOnly : {"macOS", "Ajustes do Sistema", "Mac iniciar", "alterado no Mac", "para Mac",
                                  "Acesso Total", "reabrir", "neste Mac", "ao Mac"})
        QVERIFY2(!text.toString().contains(QLatin1String(macOnly)), qPrintable(text.toString()));
    }
    // The token field stays folded away until asked for.
    QVERIFY(!shown(view, "setup.tokenRow"));
    child<QToolButton>(view, "setup.tokenDisclosure")->click();
    QVERIFY(shown(view, "setup.tokenRow"));
    for (QLabel* label : view.findChildren<QLabel*>())
      QVERIFY2(label->textFormat() == Qt::PlainText || !label->pixmap().isNull(),
               qPrintable(label->objectName()));
  }

  // Step 2 says the folder cannot be read only once a read has failed;
  // before sign-in nothing has been read, and there is nothing to re-check.
  void stepTwoClaimsNoFaultItDidNotSee_data() {
    QTest::addColumn<bool>("token");
    QTest::addColumn<int>("phase");
    QTest::addColumn<bool>("refused");  // the text says the folder cannot be read
    QTest::addColumn<bool>("recheck");  // "Verificar de novo" and its hint are shown
    QTest::newRow("signed out") << false << int(Phase::signedOut) << false << false;
    QTest::newRow("read refused") << true << int(Phase::needsPermission) << true << true;
  }

  void stepTwoClaimsNoFaultItDidNotSee() {
    QFETCH(bool, token);
    QFETCH(int, phase);
    QFETCH(bool, refused);
    QFETCH(bool, recheck);
    test::Rendered<SetupView> rendered(test::stateIn(Phase(phase), token));
    auto& [fixture, view] = rendered;
    QVERIFY(shown(view, "step2.content"));
    const QString text = child<QLabel>(view, "setup.permissionText")->text();
    QCOMPARE(text.contains(QStringLiteral("não consegue lê-la")), refused);
    QCOMPARE(text.contains(QStringLiteral("Corrija o dono ou as permissões")), refused);
    if (refused)
      QCOMPARE(text, QStringLiteral("O tempo de tela do iPhone fica na pasta Library/Biome da sua pasta "
                                    "pessoal, e o seu usuário não consegue lê-la. Corrija o dono ou as "
                                    "permissões dela. O Vumo só lê o uso de apps; nada é alterado no "
                                    "computador."));
    QVERIFY(shown(view, "setup.openSettings"));
    QCOMPARE(shown(view, "setup.recheckPermission"), recheck);
    QCOMPARE(shown(view, "setup.permissionHint"), recheck);
    QCOMPARE(shown(view, "setup.recheckSharing"), recheck);
  }

  void closingForgetsThePasswordAndTokenAndEscapeCloses() {
    test::ModelFixture fixture;
    SetupView view(&fixture.model());
    auto* email = child<QLineEdit>(view, "setup.email");
    auto* password = child<QLineEdit>(view, "setup.password");
    auto* token = child<QLineEdit>(view, "setup.token");
    auto type = [&] {
      view.show();
      QVERIFY(QTest::qWaitForWindowExposed(&view));
      email->setText(QStringLiteral("ana@example.com"));
      password->setText(QStringLiteral("segredo"));
      token->setText(QStringLiteral("tok-colado"));
    };
    type();
    view.close();
    QCOMPARE(password->text(), QString());
    QCOMPARE(token->text(), QString());
    QCOMPARE(email->text(), QStringLiteral("ana@example.com"));
    // Escape closes it too, from a field.
    type();
    password->setFocus();
    QTest::keyClick(password, Qt::Key_Escape);
    QVERIFY(!view.isVisible());
    QCOMPARE(password->text(), QString());
  }

  void emailButtonEnabling_data() {
    QTest::addColumn<QString>("email");
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("enabled");
    QTest::newRow("both empty") << ""
                                << "" << false;
    QTest::newRow("no password") << "ana@example.com"
                                 << "" << false;
    QTest::newRow("no e-mail") << ""
                               << "segredo" << false;
    QTest::newRow("blanks count") << " "
                                  << " " << true;
    QTest::newRow("both") << "ana@example.com"
                          << "segredo" << true;
  }

  void emailButtonEnabling() {
    QFETCH(QString, email);
    QFETCH(QString, password);
    QFETCH(bool, enabled);
    test::ModelFixture fixture;
    SetupView view(&fixture.model());
    QTest::keyClicks(child<QLineEdit>(view, "setup.email"), email);
    QTest::keyClicks(child<QLineEdit>(view, "setup.password"), password);
    QCOMPARE(child<QPushButton>(view, "setup.emailSignIn")->isEnabled(), enabled);
  }

  void emailSignInBlocksASecondOne() {
    // The service holds its answer, so the sign-in is still running when looked at.
    test::ServiceRig service;
    QVERIFY(service.running());
    service.admin("delay", {{"method", "POST"}, {"path", "/api/mobile/session"}, {"ms", 1000}});
    test::ModelInputs inputs(service.origin());
    AppModel model(inputs.services());
    SetupView view(&model);
    child<QLineEdit>(view, "setup.email")->setText(QStringLiteral("ana@example.com"));
    child<QLineEdit>(view, "setup.password")->setText(QStringLiteral("segredo"));
    child<QPushButton>(view, "setup.emailSignIn")->click();
    // While it runs, neither sign-in can start again.
    QVERIFY(view.busy());
    QVERIFY(!child<QPushButton>(view, "setup.emailSignIn")->isEnabled());
    QVERIFY(!child<QPushButton>(view, "setup.google")->isEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(!view.busy(), 30000);
    QVERIFY(child<QPushButton>(view, "setup.google")->isEnabled());
  }

  // What was typed after an e-mail sign-in: a refused password goes, one
  // that met a network or service failure stays for another try. The error
  // stands under the fields, which carry it for a screen reader, and the
  // focus goes back to the password.
  void emailSignInOutcome_data() {
    QTest::addColumn<QString>("password");
    QTest::addColumn<int>("serviceStatus");  // 0: the service answers; -1: nothing listens
    QTest::addColumn<QString>("error");      // empty: signed in
    QTest::addColumn<bool>("passwordKept");
    QTest::newRow("wrong password") << "errada" << 0 << "E-mail ou senha incorretos." << false;
    QTest::newRow("no network") << test::ServiceRig::password << -1
                                << "Sem conexão com o Vumo (não foi possível conectar ao servidor)." << true;
    QTest::newRow("service error") << test::ServiceRig::password << 503 << "O Vumo respondeu com erro 503."
                                   << true;
    QTest::newRow("signed in") << test::ServiceRig::password << 0 << "" << false;
  }

  void emailSignInOutcome() {
    QFETCH(QString, password);
    QFETCH(int, serviceStatus);
    QFETCH(QString, error);
    QFETCH(bool, passwordKept);
    test::ServiceRig service;
    QVERIFY(service.running());
    if (serviceStatus > 0)
      service.admin("fail", {{"method", "POST"}, {"path", "/api/mobile/session"}, {"status", serviceStatus}});
    test::ModelInputs inputs(serviceStatus < 0 ? std::string("http://127.0.0.1:9") : service.origin());
    AppModel model(inputs.services());
    SetupView view(&model);
    view.show();
    QVERIFY(QTest::qWaitForWindowActive(&view));
    auto* emailField = child<QLineEdit>(view, "setup.email");
    auto* passwordField = child<QLineEdit>(view, "setup.password");
    emailField->setText(QString::fromLatin1(test::ServiceRig::ana));
    passwordField->setText(password);
    child<QPushButton>(view, "setup.emailSignIn")->setFocus();
    QSignalSpy busy(&view, &SetupView::busyChanged);
    QTest::keyClick(child<QPushButton>(view, "setup.emailSignIn"), Qt::Key_Space);
    QTRY_COMPARE_WITH_TIMEOUT(busy.size(), 2, 30000);  // on, then off
    QCOMPARE(emailField->text(), QString::fromLatin1(test::ServiceRig::ana));
    QCOMPARE(passwordField->text(), passwordKept ? password : QString());
    if (error.isEmpty()) {
      QVERIFY(model.state().signedIn);
      QVERIFY(!shown(view, "setup.signInError"));
      QCOMPARE(passwordField->accessibleDescription(), QString());
      return;
    }
    QVERIFY(!model.state().signedIn);
    QCOMPARE(model.state().lastError, std::optional(error));
    // Right under the fields, above the button, and not again at the bottom.
    auto* line = child<QLabel>(view, "setup.signInError");
    QVERIFY(shown(view, "setup.signInError"));
    QCOMPARE(line->text(), error);
    QVERIFY(!shown(view, "setup.error"));
    const int top = line->mapTo(&view, QPoint(0, 0)).y();
    QVERIFY(top >= passwordField->mapTo(&view, QPoint(0, passwordField->height())).y());
    QVERIFY(top + line->height() <=
            child<QPushButton>(view, "setup.emailSignIn")->mapTo(&view, QPoint()).y());
    for (QLineEdit* field : {emailField, passwordField}) QCOMPARE(field->accessibleDescription(), error);
    QCOMPARE(QApplication::focusWidget(), passwordField);
    saveShot(view, QStringLiteral("setup-sign-in-%1")
                       .arg(QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'-')));
    // Signed in after all: the error and the descriptions go.
    model.signedIn(QStringLiteral("tok"));
    QVERIFY(!shown(view, "setup.signInError"));
    QCOMPARE(passwordField->accessibleDescription(), QString());
  }

  // A token the service refuses as soon as it is pasted: Enter in the field
  // uses it, and the refusal stands under the field with its own words,
  // never as an expired session with a notice and the tray's dot.
  void aRefusedPastedTokenIsSaidUnderItsField() {
    test::ServiceRig service;
    QVERIFY(service.running());
    test::ModelInputs inputs(service.origin());
    AppModel model(inputs.services());
    bool alerted = false;
    connect(&model, &AppModel::stateChanged, this,
            [&] { alerted = alerted || model.state().attention != AppModel::Attention::none; });
    SetupView view(&model);
    view.show();
    QVERIFY(QTest::qWaitForWindowActive(&view));
    child<QToolButton>(view, "setup.tokenDisclosure")->click();
    auto* field = child<QLineEdit>(view, "setup.token");
    field->setFocus();
    QTest::keyClicks(field, QStringLiteral("abc-token-errado"));
    QTest::keyClick(field, Qt::Key_Return);
    QCOMPARE(field->text(), QString());  // used, as "Usar" uses it
    const QString refused =
        QStringLiteral("O Vumo não aceitou este token. Copie-o de novo da página Tempo de tela.");
    QTRY_COMPARE_WITH_TIMEOUT(model.state().lastError, std::optional(refused), 10000);
    QVERIFY(!model.state().signedIn);
    auto* line = child<QLabel>(view, "setup.tokenError");
    QVERIFY(shown(view, "setup.tokenError"));
    QCOMPARE(line->text(), refused);
    QVERIFY(!shown(view, "setup.signInError"));
    QVERIFY(!shown(view, "setup.error"));
    // Right under the token's row, which stays open, with the focus back in the field.
    auto* row = child<QWidget>(view, "setup.tokenRow");
    QVERIFY(row->isVisibleTo(&view));
    QVERIFY(line->mapTo(&view, QPoint()).y() >= row->mapTo(&view, QPoint(0, row->height())).y());
    QCOMPARE(QApplication::focusWidget(), field);
    QCOMPARE(field->accessibleDescription(), refused);
    QCOMPARE(child<QLineEdit>(view, "setup.password")->accessibleDescription(), QString());
    QVERIFY2(!alerted, "an alert was raised for a token the person is looking at");
    saveShot(view, QStringLiteral("setup-token-refused"));
    // Anything else said later is no longer about that token.
    model.setLastError(QStringLiteral("Outro erro."));
    QVERIFY(!shown(view, "setup.tokenError"));
    QVERIFY(shown(view, "setup.signInError"));
  }

  // Enter on the focused button does what Space does, on the keypad too.
  void enterPressesTheFocusedButton_data() {
    QTest::addColumn<QString>("button");
    QTest::addColumn<bool>("signedIn");
    QTest::addColumn<int>("key");
    QTest::newRow("Entrar com Google") << "setup.google" << false << int(Qt::Key_Return);
    QTest::newRow("Entrar com Google, keypad Enter") << "setup.google" << false << int(Qt::Key_Enter);
    QTest::newRow("the token disclosure") << "setup.tokenDisclosure" << false << int(Qt::Key_Return);
    QTest::newRow("Abrir a pasta") << "setup.openSettings" << false << int(Qt::Key_Return);
    QTest::newRow("Sair da conta") << "setup.signOut" << true << int(Qt::Key_Return);
    QTest::newRow("the launch-at-login switch") << "setup.launchAtLogin" << true << int(Qt::Key_Return);
  }

  void enterPressesTheFocusedButton() {
    QFETCH(QString, button);
    QFETCH(bool, signedIn);
    QFETCH(int, key);
    test::ModelFixture fixture;
    if (signedIn) fixture.model().signedIn(QStringLiteral("tok"));
    SetupView view(&fixture.model());
    view.show();
    QVERIFY(QTest::qWaitForWindowActive(&view));
    auto* target = child<QAbstractButton>(view, button);
    QVERIFY(target->isVisibleTo(&view));
    target->setFocus();
    QCOMPARE(QApplication::focusWidget(), target);
    QSignalSpy clicked(target, &QAbstractButton::clicked);
    QTest::keyClick(target, Qt::Key(key), key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
    QTRY_COMPARE(clicked.size(), 1);
    QTest::qWait(300);  // a press animates for a moment, and counts once
    QCOMPARE(clicked.size(), 1);
    if (button == "setup.google") QCOMPARE(fixture.workspace().opened.size(), 1);
  }

  void pastedToken_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("adopted");
    QTest::newRow("as is") << "abc123"
                           << "abc123";
    QTest::newRow("blanks around") << "  abc123 \t"
                                   << "abc123";
    QTest::newRow("trailing line break") << "abc123\n"
                                         << "abc123";
    QTest::newRow("inner blank kept") << " ab c\r\n"
                                      << "ab c";
  }

  void pastedToken() {
    QFETCH(QString, typed);
    QFETCH(QString, adopted);
    test::ModelFixture fixture;
    SetupView view(&fixture.model());
    auto* field = child<QLineEdit>(view, "setup.token");
    auto* use = child<QPushButton>(view, "setup.useToken");
    QVERIFY(!use->isEnabled());
    field->setText(typed);  // a paste can bring a line break, which typing cannot
    QVERIFY(use->isEnabled());
    use->click();
    QCOMPARE(test::tokenInUse(fixture.model()), std::optional(adopted));
    QCOMPARE(field->text(), QString());
    QVERIFY(!use->isEnabled());
    // Signed in: step 1 folds up and the footer appears at once.
    QVERIFY(!shown(view, "step1.content"));
    QVERIFY(shown(view, "setup.footer"));
    // The secret store took it.
    QVERIFY(!shown(view, "setup.tokenNotKept"));
  }

  void blankTokenEnablesUsar() {
    // "Usar" looks at the text as typed; only adopting trims it.
    test::ModelFixture fixture;
    SetupView view(&fixture.model());
    child<QLineEdit>(view, "setup.token")->setText(QStringLiteral("   "));
    QVERIFY(child<QPushButton>(view, "setup.useToken")->isEnabled());
  }

  // The window starts the model's browser sign-in and shows how it ends;
  // the callback's rules are the model's (BrowserSignInTest).
  void googleCallback_data() {
    QTest::addColumn<QString>("ending");  // a callback address, "cancel" or "no browser"
    QTest::addColumn<bool>("asked");      // the account is asked about before anything is kept
    QTest::addColumn<QString>("error");   // shown; empty: none
    QTest::newRow("usable token") << "vumoapp://auth?token=abc123" << true << "";
    QTest::newRow("no usable token") << "vumoapp://auth?token=" << false << Account::noAccountText;
    QTest::newRow("cancelled") << "cancel" << false << "";
    QTest::newRow("the browser did not start") << "no browser" << false << Account::browserUnavailableText;
  }

  void googleCallback() {
    QFETCH(QString, ending);
    QFETCH(bool, asked);
    QFETCH(QString, error);
    test::ModelFixture fixture;
    fixture.workspace().browserPending = true;
    SetupView view(&fixture.model());
    auto* google = child<QPushButton>(view, "setup.google");
    google->click();
    QCOMPARE(fixture.workspace().opened.size(), 1);
    QVERIFY(fixture.workspace().opened.first().toString().endsWith(QStringLiteral("mobile/login")));
    QVERIFY(fixture.model().state().waitingForBrowser);
    QVERIFY(!google->isEnabled());
    QVERIFY(!child<QPushButton>(view, "setup.emailSignIn")->isEnabled());
    google->click();  // a second click while it runs starts nothing
    QCOMPARE(fixture.workspace().opened.size(), 1);

    bool asking = false;
    connect(&fixture.model(), &AppModel::stateChanged, &view,
            [&] { asking = asking || fixture.model().state().pendingAccount.has_value(); });
    fixture.workspace().browser->addResult(ending != "no browser");
    fixture.workspace().browser->finish();
    if (ending == "cancel") {
      fixture.model().cancelBrowserSignIn();
    } else if (ending != "no browser") {
      QVERIFY(fixture.model().openCallback(QUrl(ending)));
    }
    QTRY_VERIFY_WITH_TIMEOUT(!fixture.model().state().waitingForBrowser, 5000);
    // A callback's token is never taken as it comes.
    QVERIFY(!fixture.model().state().signedIn);
    QCOMPARE(asking, asked);
    if (asked) {
      QVERIFY(!google->isEnabled());  // not while the account is asked about
      // The fixture's service cannot be reached, so the question ends with that said.
      QTRY_VERIFY_WITH_TIMEOUT(!fixture.model().state().pendingAccount, 10000);
      QVERIFY(fixture.model().state().lastError.has_value());
      QVERIFY(!fixture.model().state().signedIn);
    } else {
      QCOMPARE(fixture.model().state().lastError, error.isEmpty() ? std::nullopt : std::optional(error));
      QCOMPARE(shown(view, "setup.signInError"), !error.isEmpty());
      QCOMPARE(shown(view, "setup.error"), false);
    }
    QVERIFY(google->isEnabled());
  }

  // Signed out the error stands under the sign-in fields, signed in at the bottom.
  void errorLineIsPlainAndKeepsTheWidth_data() {
    QTest::addColumn<bool>("signedIn");
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("other");
    QTest::newRow("signed out") << false << "setup.signInError"
                                << "setup.error";
    QTest::newRow("signed in") << true << "setup.error"
                               << "setup.signInError";
  }

  void errorLineIsPlainAndKeepsTheWidth() {
    QFETCH(bool, signedIn);
    QFETCH(QString, line);
    QFETCH(QString, other);
    test::ModelFixture fixture;
    if (signedIn) fixture.model().signedIn(QStringLiteral("tok"));
    SetupView view(&fixture.model());
    view.setFixedWidth(SetupView::windowWidth);
    const QString error = QStringLiteral("<b>Falhou</b> ") + QString(3000, QLatin1Char('x'));
    fixture.model().setLastError(error);
    auto* shownLine = child<QLabel>(view, line);
    QVERIFY(shown(view, line));
    QVERIFY(!shown(view, other));
    QCOMPARE(shownLine->text(), error);
    QCOMPARE(shownLine->textFormat(), Qt::PlainText);
    QCoreApplication::processEvents();
    QCOMPARE(view.width(), 460);
  }

  // Content taller than the screen: the window and its frame stay on it, the
  // content scrolls, and a new error is scrolled into view.
  void fitsTheScreenAndScrolls() {
    test::ModelFixture fixture;
    SetupView view(&fixture.model());
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    const QRect available = view.screen()->availableGeometry();
    if (qEnvironmentVariableIsSet("VUMO_TEST_SCREEN_HEIGHT"))
      QCOMPARE(available.height(), qEnvironmentVariableIntValue("VUMO_TEST_SCREEN_HEIGHT"));
    child<QToolButton>(view, "setup.tokenDisclosure")->click();
    // A long error, about five hundred pixels of text, under the fields.
    fixture.model().setLastError(QStringLiteral("Falhou de novo, e de novo, e de novo. ").repeated(60));
    auto* content = child<QWidget>(view, "setup.content");
    QTRY_VERIFY(content->height() > available.height());
    QTRY_VERIFY(view.height() <= available.height() - SetupView::titleBarAllowance);
    QVERIFY(view.frameGeometry().height() <= available.height());
    QCOMPARE(view.width(), 460);
    auto* scroll = child<QScrollArea>(view, "setup.scroll");
    QVERIFY(scroll->verticalScrollBar()->isVisible());
    QVERIFY(scroll->verticalScrollBar()->maximum() > 0);
    // The error is in view, not below the window's bottom.
    auto* line = child<QLabel>(view, "setup.signInError");
    const QRect inViewport(line->mapTo(scroll->viewport(), QPoint()), line->size());
    QTRY_VERIFY(scroll->viewport()->rect().intersects(inViewport));
    QVERIFY(scroll->verticalScrollBar()->value() > 0 || inViewport.top() < scroll->viewport()->height());
    saveShot(view, QStringLiteral("setup-short-screen"));
  }

  // A stranger's account dressed up to pass for the user's: what the service
  // says about it is shown as inert text, the name isolated and cut, the
  // e-mail whole on its own line, forwards, in view with both answers.
  void theAccountQuestionIsInert_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("email");
    QTest::addColumn<QString>("shownName");
    QTest::addColumn<QString>("shownEmail");
    const QString stranger = QStringLiteral("stranger@evil.test");
    QTest::newRow("line breaks") << QStringLiteral("User (user@x.test)?") + QString(60, u'\n') << stranger
                                 << "User (user@x.test)?" << stranger;
    QTest::newRow("line breaks between words")
        << "Ana\r\nLima\u2028Souza\u2029\u0085Silva" << stranger << "Ana Lima Souza Silva" << stranger;
    QTest::newRow("right-to-left override") << "Mallory \u202e"
                                            << "\u202etset.live@regnarts"
                                            << "Mallory"
                                            << "tset.live@regnarts";
    QTest::newRow("embeddings and marks")
        << "\u202aAna\u202c \u202bLima\u202d\u200e\u200f" << stranger << "Ana Lima" << stranger;
    QTest::newRow("isolates") << "\u2067Ana\u2069 \u2066Lima\u2068"
                              << "\u2068ana@x.test\u2069"
                              << "Ana Lima"
                              << "ana@x.test";
    QTest::newRow("zero-width") << "A\u200bn\u200ca\u200d\ufeff\u2060"
                                << "an\u200ba@x.test"
                                << "Ana"
                                << "ana@x.test";
    QTest::newRow("tab") << "Ana\tLima\t"
                         << "\tana@x.test"
                         << "Ana Lima"
                         << "ana@x.test";
    QTest::newRow("10 000 characters of name")
        << QString(10000, u'x') << stranger << QString(AccountText::nameLength, u'x') + QChar(0x2026)
        << stranger;
    QTest::newRow("10 000 characters of e-mail")
        << "Ana" << QString(10000, u'a') + "@x.test"
        << "Ana" << QString(AccountText::emailLength, u'a') + QChar(0x2026);
    QTest::newRow("a right-to-left name") << "\u05d0\u05d1\u05d9 \u05db\u05d4\u05df" << stranger
                                          << "\u05d0\u05d1\u05d9 \u05db\u05d4\u05df" << stranger;
  }

  void theAccountQuestionIsInert() {
    QFETCH(QString, name);
    QFETCH(QString, email);
    QFETCH(QString, shownName);
    QFETCH(QString, shownEmail);
    test::ServiceRig service;
    QVERIFY(service.running());
    const nlohmann::json summary = {{"user", {{"name", name.toStdString()}, {"email", email.toStdString()}}}};
    service.admin("fail", {{"method", "GET"},
                           {"path", "/api/mobile/summary"},
                           {"count", -1},
                           {"status", 200},
                           {"content_type", "application/json"},
                           {"body", summary.dump()}});
    test::ModelInputs inputs(service.origin());
    AppModel model(inputs.services());
    SetupView view(&model);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    model.startBrowserSignIn();
    QVERIFY(model.openCallback(callbackWith(service.tokenFor(test::ServiceRig::bruno))));
    QTRY_VERIFY_WITH_TIMEOUT(model.state().pendingAccount && model.state().pendingAccount->checked, 10000);

    // The model holds inert text, so the panel and the tooltip get it too.
    QCOMPARE(model.state().pendingAccount->name, std::optional(shownName));
    QCOMPARE(model.state().pendingAccount->email, std::optional(shownEmail));
    auto* question = child<QLabel>(view, "setup.confirmationQuestion");
    QCOMPARE(question->text(), QStringLiteral("Entrar como \u2068%1\u2069?").arg(shownName));
    QCOMPARE(question->accessibleName(), QStringLiteral("Entrar como %1?").arg(shownName));
    for (const QChar c : question->text().mid(13).chopped(2))
      QVERIFY2(!steers(c), qPrintable(question->text()));
    auto* address = view.findChild<BreakAnywhereLabel*>(QStringLiteral("setup.confirmationEmail"));
    QVERIFY2(address, "the e-mail has no line of its own");
    QCOMPARE(address->text(), shownEmail);
    QVERIFY(readsForwards(*address));

    // On the screen, the e-mail and both answers in view at once.
    QTRY_VERIFY(view.frameGeometry().height() <= view.screen()->availableGeometry().height());
    QVERIFY(view.screen()->availableGeometry().contains(view.frameGeometry()));
    auto* scroll = child<QScrollArea>(view, "setup.scroll");
    QCoreApplication::processEvents();
    for (QWidget* part :
         {static_cast<QWidget*>(question), static_cast<QWidget*>(address),
          child<QWidget>(view, "setup.useAccount"), child<QWidget>(view, "setup.rejectAccount")}) {
      QVERIFY2(part->isVisibleTo(&view), qPrintable(part->objectName()));
      const QRect inViewport(part->mapTo(scroll->viewport(), QPoint()), part->size());
      QTRY_VERIFY2(scroll->viewport()->rect().contains(inViewport),
                   qPrintable(QStringLiteral("%1 at %2,%3 %4x%5")
                                  .arg(part->objectName())
                                  .arg(inViewport.x())
                                  .arg(inViewport.y())
                                  .arg(inViewport.width())
                                  .arg(inViewport.height())));
    }
    QCOMPARE(view.width(), SetupView::windowWidth);
    saveShot(view, QStringLiteral("setup-question-%1")
                       .arg(QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'-')));
  }

  // On a laptop's screen, whatever the window shows it stays inside the
  // available area: grown from where the window system put it, it moves up
  // (and its content scrolls) rather than run off the bottom.
  void everyStateStaysOnTheScreen_data() {
    QTest::addColumn<ViewState>("state");
    QTest::addColumn<bool>("tokenSection");
    ViewState firstRun;
    QTest::newRow("first run") << firstRun << false;
    ViewState wrongPassword;
    wrongPassword.lastError = QStringLiteral("E-mail ou senha incorretos.");
    QTest::newRow("wrong password") << wrongPassword << false;
    ViewState tokenRefused;
    tokenRefused.lastError =
        QStringLiteral("O Vumo não aceitou este token. Copie-o de novo da página Tempo de tela.");
    tokenRefused.refusedToken = AppModel::TokenSource::pasted;
    QTest::newRow("token section with an error") << tokenRefused << true;
    ViewState confirming;
    confirming.pendingAccount =
        AppModel::PendingAccount{true, QStringLiteral("Bruno Souza"), QStringLiteral("bruno@example.com")};
    QTest::newRow("browser confirmation") << confirming << true;
    ViewState locked;
    locked.keyring = AppModel::Keyring::locked;
    QTest::newRow("keyring locked") << locked << false;
  }

  void everyStateStaysOnTheScreen() {
    QFETCH(ViewState, state);
    QFETCH(bool, tokenSection);
    test::ModelFixture fixture;
    SetupView view(&fixture.model());
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    const QRect available = view.screen()->availableGeometry();
    if (qEnvironmentVariableIsSet("VUMO_TEST_SCREEN_HEIGHT"))
      QCOMPARE(available.height(), qEnvironmentVariableIntValue("VUMO_TEST_SCREEN_HEIGHT"));
    QVERIFY(available.contains(view.frameGeometry()));
    // Where a window manager opened it at the first run's size.
    view.move(453, 242);
    QTRY_COMPARE(view.pos(), QPoint(453, 242));
    if (tokenSection) child<QToolButton>(view, "setup.tokenDisclosure")->click();
    view.render(state);
    QTRY_VERIFY2(available.contains(view.frameGeometry()),
                 qPrintable(QStringLiteral("the window is at %1,%2 %3x%4")
                                .arg(view.frameGeometry().x())
                                .arg(view.frameGeometry().y())
                                .arg(view.width())
                                .arg(view.height())));
    QCOMPARE(view.width(), SetupView::windowWidth);
    if (state.pendingAccount) QVERIFY(shown(view, "setup.useAccount"));
    if (state.keyringLocked()) QVERIFY(shown(view, "setup.unlockKeyring"));
    saveShot(view, QStringLiteral("setup-on-screen-%1")
                       .arg(QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'-')));
  }

  // It opens centred on the screen the pointer is on, and after it was closed
  // while it asked about an account, it opens so again.
  void opensCentredWhereThePointerIs() {
    const QList<QScreen*> screens = QGuiApplication::screens();
    if (screens.size() < 2) QSKIP("needs the two-screen configuration (SetupViewTwoScreens)");
    test::ModelFixture fixture;
    SetupView view(&fixture.model());
    const auto centredOn = [&view](const QScreen* on) {
      const QRect area = on->availableGeometry();
      // In the middle, give or take the title bar a window system would add.
      const QRect frame = view.frameGeometry();
      return area.contains(frame) && std::abs(frame.center().x() - area.center().x()) <= 1 &&
             std::abs(frame.center().y() - area.center().y()) <= SetupView::titleBarAllowance / 2 + 1;
    };
    for (QScreen* on : {screens.at(1), screens.at(0)}) {
      QCursor::setPos(on->geometry().center() + QPoint(200, 100));
      view.show();
      QVERIFY(QTest::qWaitForWindowExposed(&view));
      QTRY_VERIFY2(
          centredOn(on),
          qPrintable(
              QStringLiteral("on %1 the window is at %2,%3").arg(on->name()).arg(view.x()).arg(view.y())));
      AppModel::PendingAccount account{true, QStringLiteral("Bruno"), QStringLiteral("bruno@example.com")};
      ViewState asking;
      asking.pendingAccount = account;
      view.render(asking);
      QTRY_VERIFY(on->availableGeometry().contains(view.frameGeometry()));
      view.close();
    }
  }

  void launchAtLoginShowsWhatTheSystemDid_data() {
    QTest::addColumn<bool>("refuse");
    QTest::addColumn<bool>("approval");
    QTest::addColumn<bool>("shownAfterTurningOn");
    QTest::newRow("accepted") << false << false << true;
    QTest::newRow("refused") << true << false << false;
    QTest::newRow("waits for approval") << false << true << false;
  }

  void launchAtLoginShowsWhatTheSystemDid() {
    QFETCH(bool, refuse);
    QFETCH(bool, approval);
    QFETCH(bool, shownAfterTurningOn);
    test::ModelFixture fixture;
    fixture.model().signedIn(QStringLiteral("tok"));
    // The first run registered the agent; start from off.
    fixture.model().setLaunchAtLogin(false);
    SetupView view(&fixture.model());
    auto* toggle = child<QCheckBox>(view, "setup.launchAtLogin");
    QVERIFY(!toggle->isChecked());
    if (refuse) fixture.loginItem().failure = QStringLiteral("negado");
    fixture.loginItem().needsApproval = approval;
    toggle->click();
    QCOMPARE(toggle->isChecked(), shownAfterTurningOn);
    QCOMPARE(fixture.model().state().launchAtLogin, shownAfterTurningOn);
  }

  void recheckAndShowRefreshThePhase() {
    test::ModelFixture fixture;
    fixture.model().signedIn(QStringLiteral("tok"));
    QTRY_COMPARE_WITH_TIMEOUT(fixture.model().state().phase, Phase::noPhone, 10000);
    SetupView view(&fixture.model());
    QVERIFY(shown(view, "step3.content"));
    // Sharing turned on meanwhile: the re-check sees it at once.
    fixture.addPhoneStream();
    // The pass that follows finds no phone in the bare folder and says
    // noPhone again: look at the view when the phase turns ready.
    bool readyWithoutStep = false;
    connect(&fixture.model(), &AppModel::stateChanged, &view, [&] {
      if (fixture.model().state().phase == Phase::ready) {
        readyWithoutStep =
            !shown(view, "step3.content") && child<QPushButton>(view, "setup.sendNow")->isEnabled();
      }
    });
    child<QPushButton>(view, "setup.recheckSharing")->click();
    QTRY_VERIFY_WITH_TIMEOUT(readyWithoutStep, 10000);
  }

  void showingTheWindowRefreshesThePhase() {
    test::ModelFixture fixture;
    fixture.model().signedIn(QStringLiteral("tok"));
    QTRY_COMPARE_WITH_TIMEOUT(fixture.model().state().phase, Phase::noPhone, 10000);
    SetupView view(&fixture.model());
    fixture.addPhoneStream();
    bool readyWithoutStep = false;
    connect(&fixture.model(), &AppModel::stateChanged, &view, [&] {
      if (fixture.model().state().phase == Phase::ready) {
        readyWithoutStep = !shown(view, "step3.content");
      }
    });
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    QTRY_VERIFY_WITH_TIMEOUT(readyWithoutStep, 10000);
  }

  void signOutFromTheFooter() {
    test::ModelFixture fixture;
    fixture.model().signedIn(QStringLiteral("tok"));
    SetupView view(&fixture.model());
    QVERIFY(shown(view, "setup.footer"));
    child<QPushButton>(view, "setup.signOut")->click();
    QVERIFY(!fixture.model().state().signedIn);
    QVERIFY(!shown(view, "setup.footer"));
    QVERIFY(shown(view, "step1.content"));
  }

  void windowIs460WideAndFitsItsContent() {
    test::ModelFixture fixture;
    SetupView view(&fixture.model());
    view.setFixedWidth(SetupView::windowWidth);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    QTRY_COMPARE(view.width(), 460);
    const int signedOutHeight = view.height();
    QVERIFY(signedOutHeight >= child<QWidget>(view, "setup.content")->layout()->totalMinimumSize().height());
    QVERIFY(!child<QScrollArea>(view, "setup.scroll")->verticalScrollBar()->isVisible());
    // Signed in with everything done, the steps fold and the window shrinks.
    fixture.addPhoneStream();
    fixture.model().signedIn(QStringLiteral("tok"));
    QTRY_VERIFY(view.height() < signedOutHeight);
    QCOMPARE(view.width(), 460);
  }
};

QTEST_MAIN(SetupViewTest)
#include "SetupViewTest.moc"
