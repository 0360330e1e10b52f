// A browser sign-in keeps only the account the person confirms: any web page
// can open a callback address with a token of its own while a sign-in waits.
// The setup window and the model's browser sign-in together, against the
// local service with two accounts and a phone whose days are ready to send.

#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <memory>

#include "ModelInputs.h"
#include "ServiceRig.h"
#include "SetupView.h"
#include "TestHelpers.h"
#include "ViewHelpers.h"
#include "WebAuthWindow.h"

using namespace vumo;
using vumo::test::ModelInputs;
using vumo::test::saveShot;
using vumo::test::ServiceRig;
using vumo::test::waitFor;

using vumo::test::child;
using vumo::test::shown;
using vumo::test::shownText;

namespace {

QUrl callbackWith(const std::string& token) {
  return QUrl(QStringLiteral("vumoapp://auth?token=") + QString::fromStdString(token));
}

// The agent's pieces as main wires them, over a service, a phone and fakes.
struct Agent {
  explicit Agent(const ServiceRig& service,
                 std::chrono::milliseconds expiry = AppModel::defaultBrowserSignInExpiry)
      : inputs(service.origin()) {
    test::writePhone(inputs.home(), ModelInputs::defaultNow, 4);
    AppModel::Services services = inputs.services();
    services.browserSignInExpiry = expiry;
    model = std::make_unique<AppModel>(std::move(services));
    waitFor(model->startup());
    waiting = std::make_unique<WebAuthWindow>(*model);
    view = std::make_unique<SetupView>(model.get());
    view->setFixedWidth(SetupView::windowWidth);
    view->show();
  }

  void pressGoogle() { child<QPushButton>(*view, "setup.google")->click(); }
  // A callback as the session bus hands it to the model.
  bool deliver(const QUrl& callback) { return model->openCallback(callback); }
  bool pending() const { return model->state().waitingForBrowser; }
  // The question as a screen reader reads it (the name's isolating marks only steer the drawing).
  QString question() { return child<QLabel>(*view, "setup.confirmationQuestion")->accessibleName(); }
  // The e-mail on its own line; empty when not shown.
  QString email() {
    auto* line = child<QLabel>(*view, "setup.confirmationEmail");
    return line->isVisibleTo(view.get()) ? line->text() : QString();
  }
  bool asking() { return shown(*view, "setup.confirmation"); }
  // The question has the service's answer: whose account the token is.
  bool checked() { return asking() && shown(*view, "setup.useAccount"); }

  ModelInputs inputs;
  std::unique_ptr<AppModel> model;
  std::unique_ptr<WebAuthWindow> waiting;
  std::unique_ptr<SetupView> view;
};

// How many requests for `path` the service saw.
int requestsTo(const ServiceRig& service, const char* path) {
  int count = 0;
  for (const auto& request : service.requests())
    if (request.value("path", "") == path) ++count;
  return count;
}

}  // namespace

class AccountConfirmationTest : public QObject {
  Q_OBJECT

  ServiceRig service;

 private Q_SLOTS:
  void initTestCase() { QVERIFY2(service.running(), "the devservice did not start"); }
  void init() { service.admin("reset"); }

  // The repro: a stranger's callback while the user's sign-in waits for the browser.
  void aStrangersCallbackIsShownAndNothingGoesToIt() {
    Agent agent(service);
    agent.pressGoogle();
    QVERIFY(agent.pending());
    QVERIFY(agent.deliver(callbackWith(service.tokenFor(ServiceRig::bruno))));

    QTRY_VERIFY_WITH_TIMEOUT(agent.checked(), 10000);
    QCOMPARE(agent.question(), QStringLiteral("Entrar como Bruno?"));
    QCOMPARE(agent.email(), QStringLiteral("bruno@example.com"));
    QVERIFY(shown(*agent.view, "setup.rejectAccount"));
    QCOMPARE(child<QPushButton>(*agent.view, "setup.useAccount")->text(), QStringLiteral("Usar esta conta"));
    QCOMPARE(child<QPushButton>(*agent.view, "setup.rejectAccount")->text(), QStringLiteral("Cancelar"));
    // Asked, not kept: no token, nothing in the secret store, no other sign-in meanwhile.
    QVERIFY(!agent.model->state().signedIn);
    QCOMPARE(agent.inputs.storedToken(), std::nullopt);
    QVERIFY(!child<QPushButton>(*agent.view, "setup.google")->isEnabled());
    QVERIFY(!agent.waiting->window());
    // Enter or Space on what has the focus says no.
    QCOMPARE(agent.view->focusWidget(), child<QPushButton>(*agent.view, "setup.rejectAccount"));
    QVERIFY(!child<QPushButton>(*agent.view, "setup.useAccount")->isDefault());
    saveShot(*agent.view, QStringLiteral("setup-confirm-account"));

    child<QPushButton>(*agent.view, "setup.rejectAccount")->click();
    QVERIFY(!agent.asking());
    QVERIFY(!agent.model->state().lastError);
    QVERIFY(child<QPushButton>(*agent.view, "setup.google")->isEnabled());
    // Nothing can use it any more, and nothing went to that account.
    QVERIFY(waitFor(agent.model->usePendingAccount()));
    QVERIFY(waitFor(agent.model->syncIfReady()));
    QVERIFY(!agent.model->state().signedIn);
    QCOMPARE(agent.inputs.storedToken(), std::nullopt);
    QVERIFY(service.daysReceived(ServiceRig::bruno).empty());
    QCOMPARE(requestsTo(service, "/api/usage"), 0);
  }

  void theUsersOwnCallbackConfirmedSignsIn() {
    Agent agent(service);
    agent.pressGoogle();
    const std::string token = service.tokenFor(ServiceRig::ana);
    QVERIFY(agent.deliver(callbackWith(token)));
    QTRY_VERIFY_WITH_TIMEOUT(agent.checked(), 10000);
    QCOMPARE(agent.question(), QStringLiteral("Entrar como Ana Lima?"));
    QCOMPARE(agent.email(), QStringLiteral("ana@example.com"));
    QVERIFY(!agent.model->state().signedIn);

    child<QPushButton>(*agent.view, "setup.useAccount")->click();
    QVERIFY(!agent.asking());
    QCOMPARE(test::tokenInUse(agent.model), std::optional(QString::fromStdString(token)));
    QTRY_COMPARE(agent.inputs.storedToken(), std::optional(token));
    QVERIFY(!shown(*agent.view, "step1.content"));
    QTRY_VERIFY_WITH_TIMEOUT(service.daysReceived(ServiceRig::ana).size() >= 3, 20000);
    QCOMPARE(agent.model->state().accountName, std::optional(QStringLiteral("Ana Lima")));
    QVERIFY(service.daysReceived(ServiceRig::bruno).empty());
  }

  // Every way but "Usar esta conta" ends the attempt and forgets the token.
  void endingsForgetTheToken_data() {
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("error");  // shown afterwards; empty: none
    QTest::newRow("Cancelar") << "cancel"
                              << "";
    QTest::newRow("closing the window") << "close"
                                        << "";
    QTest::newRow("a second callback, another account") << "second:bruno" << Account::answeredTwiceText;
    QTest::newRow("a second callback, the same account") << "second:ana" << Account::answeredTwiceText;
    QTest::newRow("a second callback before the service answered")
        << "second-early:bruno" << Account::answeredTwiceText;
    QTest::newRow("two callbacks at once") << "second-at-once:bruno" << Account::answeredTwiceText;
  }

  void endingsForgetTheToken() {
    QFETCH(QString, how);
    QFETCH(QString, error);
    Agent agent(service);
    const QString second = how.section(u':', 1);
    const QUrl secondCallback =
        callbackWith(service.tokenFor(second == "ana" ? ServiceRig::ana : ServiceRig::bruno));
    if (how.startsWith(QStringLiteral("second-early"))) {
      service.admin("delay", {{"method", "GET"}, {"path", "/api/mobile/summary"}, {"ms", 3000}});
    }
    agent.pressGoogle();
    QVERIFY(agent.deliver(callbackWith(service.tokenFor(ServiceRig::ana))));
    if (how.startsWith(QStringLiteral("second-at-once"))) {
      // Before the setup window has even seen the first.
      QVERIFY(agent.deliver(secondCallback));
    } else if (how.startsWith(QStringLiteral("second-early"))) {
      // The question is asked while the service is still asked whose account it is.
      QTRY_VERIFY_WITH_TIMEOUT(agent.asking(), 3000);
      QVERIFY(!agent.checked());
      QCOMPARE(agent.question(), QStringLiteral("Verificando a conta devolvida pelo navegador…"));
      QVERIFY(agent.deliver(secondCallback));
    } else {
      QTRY_VERIFY_WITH_TIMEOUT(agent.checked(), 10000);
      if (how == "cancel") {
        child<QPushButton>(*agent.view, "setup.rejectAccount")->click();
      } else if (how == "close") {
        agent.view->close();
      } else {
        QVERIFY(agent.deliver(secondCallback));
      }
    }
    if (error.isEmpty()) {
      QVERIFY(!agent.model->state().pendingAccount);
    } else {
      QTRY_COMPARE_WITH_TIMEOUT(agent.model->state().lastError, std::optional(error), 5000);
    }
    QVERIFY(!agent.model->state().pendingAccount);
    // A late summary brings nothing back, and nothing can be used.
    QTest::qWait(how.startsWith(QStringLiteral("second-early")) ? 4000 : 200);
    QCOMPARE(agent.model->state().lastError, error.isEmpty() ? std::nullopt : std::optional(error));
    QVERIFY(!agent.model->state().pendingAccount);
    QVERIFY(waitFor(agent.model->usePendingAccount()));
    QVERIFY(!agent.model->state().signedIn);
    QCOMPARE(agent.inputs.storedToken(), std::nullopt);
    QCOMPARE(requestsTo(service, "/api/usage"), 0);
    // The next sign-in starts afresh.
    if (!agent.view->isVisible()) agent.view->show();
    QVERIFY(child<QPushButton>(*agent.view, "setup.google")->isEnabled());
  }

  // A sign-in nobody finishes stops waiting: a callback after that is nobody's answer.
  void aPendingSignInExpires() {
    Agent agent(service, std::chrono::milliseconds(50));
    agent.pressGoogle();
    QVERIFY(agent.pending());
    QTRY_VERIFY_WITH_TIMEOUT(!agent.pending(), 10000);
    QVERIFY(!agent.waiting->window());
    QTRY_COMPARE_WITH_TIMEOUT(agent.model->state().lastError,
                              std::optional(Account::browserSignInExpiredText), 5000);
    QVERIFY(shown(*agent.view, "setup.signInError"));
    QVERIFY(!agent.deliver(callbackWith(service.tokenFor(ServiceRig::bruno))));
    QTest::qWait(50);
    QVERIFY(!agent.asking());
    QVERIFY(!agent.model->state().signedIn);
  }

  void aTokenTheServiceRefusesIsNotKept() {
    Agent agent(service);
    agent.pressGoogle();
    const std::string token = service.tokenFor(ServiceRig::bruno);
    service.admin("expire", {{"token", token}});
    // Held, so the check is still under way when the window is looked at:
    // a busy machine can otherwise run the whole request before the next line.
    service.admin("delay", {{"method", "GET"}, {"path", "/api/mobile/summary"}, {"ms", 1500}});
    QVERIFY(agent.deliver(callbackWith(token)));
    QVERIFY(agent.asking());
    QCOMPARE(agent.question(), QStringLiteral("Verificando a conta devolvida pelo navegador…"));
    QVERIFY(!shown(*agent.view, "setup.useAccount"));
    QTRY_VERIFY_WITH_TIMEOUT(!agent.asking(), 10000);
    QVERIFY(agent.model->state().lastError.has_value());
    QVERIFY2(agent.model->state().lastError->contains(QStringLiteral("nada foi guardado")),
             qPrintable(*agent.model->state().lastError));
    QVERIFY(shown(*agent.view, "setup.signInError"));
    QVERIFY(!agent.model->state().signedIn);
    QCOMPARE(agent.inputs.storedToken(), std::nullopt);
  }

  // What the question says when the service's summary leaves a part out.
  void theQuestionWithoutNameOrEmail_data() {
    QTest::addColumn<QByteArray>("summary");
    QTest::addColumn<QString>("question");
    QTest::addColumn<QString>("email");  // on its own line; empty: none
    QTest::newRow("no name") << QByteArray(R"({"user":{"email":"bruno@example.com"}})")
                             << "Entrar nesta conta?"
                             << "bruno@example.com";
    QTest::newRow("empty name") << QByteArray(R"({"user":{"name":"","email":"bruno@example.com"}})")
                                << "Entrar nesta conta?"
                                << "bruno@example.com";
    QTest::newRow("a name of blanks")
        << QByteArray(R"({"user":{"name":" \n\t","email":"bruno@example.com"}})") << "Entrar nesta conta?"
        << "bruno@example.com";
    QTest::newRow("no e-mail") << QByteArray(R"({"user":{"name":"Bruno"}})") << "Entrar como Bruno?"
                               << "";
    QTest::newRow("neither") << QByteArray(R"({"user":{}})")
                             << "Entrar na conta devolvida pelo navegador? O Vumo não informou o nome nem o "
                                "e-mail dela."
                             << "";
    QTest::newRow("no user") << QByteArray(R"({})")
                             << "Entrar na conta devolvida pelo navegador? O Vumo não informou o nome nem o "
                                "e-mail dela."
                             << "";
  }

  void theQuestionWithoutNameOrEmail() {
    QFETCH(QByteArray, summary);
    QFETCH(QString, question);
    QFETCH(QString, email);
    Agent agent(service);
    service.admin("fail", {{"method", "GET"},
                           {"path", "/api/mobile/summary"},
                           {"status", 200},
                           {"body", summary.toStdString()},
                           {"content_type", "application/json"}});
    agent.pressGoogle();
    QVERIFY(agent.deliver(callbackWith(service.tokenFor(ServiceRig::bruno))));
    QTRY_VERIFY_WITH_TIMEOUT(agent.checked(), 10000);
    QCOMPARE(agent.question(), question);
    QCOMPARE(agent.email(), email);
    QVERIFY(!agent.model->state().signedIn);
  }
};

QTEST_MAIN(AccountConfirmationTest)
#include "AccountConfirmationTest.moc"
