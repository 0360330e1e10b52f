// The model's browser sign-in: the page opened in the browser, the callback
// taken only while one waits, its token read and held for the person's
// answer, a second callback, a browser that does not open, a cancel and the
// expiry. The way from the session bus to the model is in WebAuthTest, the
// account's question against the service in AccountConfirmationTest.

#include <QTest>
#include <QTimer>

#include "ModelFixture.h"
#include "ModelInputs.h"
#include "TestHelpers.h"

using namespace vumo;

namespace {

const QUrl loginPage{QStringLiteral("http://127.0.0.1:9/mobile/login")};

// What a callback left behind.
struct Outcome {
  bool waiting;
  bool asked;  // its token is held while the person is asked
  std::optional<QString> error;
};

Outcome outcomeOf(const AppModel& model) {
  const ViewState& state = model.state();
  return {state.waitingForBrowser, state.pendingAccount.has_value(), state.lastError};
}

}  // namespace

class BrowserSignInTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void cleanup() { QTest::qWait(1); }

  void theSignInPageOpensAndWaits() {
    test::ModelFixture fixture;
    fixture.model().startBrowserSignIn();
    QCOMPARE(fixture.workspace().opened, QList<QUrl>{loginPage});
    QVERIFY(fixture.model().state().waitingForBrowser);
    QVERIFY(!fixture.model().state().lastError);
    QVERIFY(!fixture.model().state().pendingAccount);
  }

  // Nobody asked: the address is dropped, and a sign-in started afterwards does not pick it up.
  void aCallbackWithNoSignInWaitingIsIgnored() {
    test::ModelFixture fixture;
    QVERIFY(!fixture.model().openCallback(QUrl("vumoapp://auth?token=early")));
    QVERIFY(!fixture.model().state().pendingAccount);
    QVERIFY(!fixture.model().state().lastError);
    fixture.model().startBrowserSignIn();
    QTest::qWait(50);
    QVERIFY(fixture.model().state().waitingForBrowser);
    QVERIFY(!fixture.model().state().pendingAccount);
  }

  // Only the agent's callback scheme counts; anything else changes nothing.
  void addressesThatDoNotCount_data() {
    QTest::addColumn<QString>("address");
    QTest::newRow("other scheme") << "https://evil.example/?token=x";
    QTest::newRow("a file") << "file:///etc/passwd";
    QTest::newRow("scheme as a prefix only") << "vumoappx://auth?token=x";
    QTest::newRow("malformed") << "vumoapp://[::1/auth?token=x";
    QTest::newRow("not an address") << "vumoapp";
  }

  void addressesThatDoNotCount() {
    QFETCH(QString, address);
    test::ModelFixture fixture;
    fixture.model().startBrowserSignIn();
    QVERIFY(!fixture.model().openCallback(QUrl(address)));
    QTest::qWait(20);
    QVERIFY(fixture.model().state().waitingForBrowser);
    QVERIFY(!fixture.model().state().pendingAccount);
    QCOMPARE(fixture.workspace().opened, QList<QUrl>{loginPage});
  }

  // The token is the first query item named exactly "token"; without one
  // that has a character, nothing is held and the person is told.
  void theCallbacksToken_data() {
    QTest::addColumn<QString>("callback");
    QTest::addColumn<QString>("token");  // empty: none
    QTest::newRow("usable token") << "vumoapp://auth?token=abc123"
                                  << "abc123";
    QTest::newRow("the scheme in capitals") << "VUMOAPP://auth?token=abc123"
                                            << "abc123";
    QTest::newRow("percent-encoded") << "vumoapp://auth?token=a%2Bb%20c"
                                     << "a+b c";
    QTest::newRow("other items first") << "vumoapp://auth?state=1&token=xyz"
                                       << "xyz";
    QTest::newRow("two tokens, the first taken") << "vumoapp://auth?token=a&token=b"
                                                 << "a";
    QTest::newRow("two tokens, first empty") << "vumoapp://auth?token=&token=xyz"
                                             << "";
    QTest::newRow("empty token") << "vumoapp://auth?token="
                                 << "";
    QTest::newRow("name differs in case") << "vumoapp://auth?Token=xyz"
                                          << "";
    QTest::newRow("no query") << "vumoapp://auth"
                              << "";
  }

  void theCallbacksToken() {
    QFETCH(QString, callback);
    QFETCH(QString, token);
    QCOMPARE(Account::tokenFromCallback(QUrl(callback)),
             token.isEmpty() ? std::nullopt : std::optional(token));
    test::ModelFixture fixture;
    fixture.model().startBrowserSignIn();
    QVERIFY(fixture.model().openCallback(QUrl(callback)));
    const Outcome after = outcomeOf(fixture.model());
    QVERIFY(!after.waiting);
    QCOMPARE(after.asked, !token.isEmpty());
    QCOMPARE(after.error, token.isEmpty() ? std::optional(Account::noAccountText) : std::nullopt);
    // Held, never taken as it came.
    QVERIFY(!fixture.model().state().signedIn);
    QCOMPARE(fixture.tokenStore().calls().filter(QStringLiteral("save")), QStringList());
  }

  // A second callback to one sign-in: at least one is not the person's, so neither is used.
  void aSecondCallbackSpoilsBoth_data() {
    QTest::addColumn<QString>("first");
    QTest::newRow("after a usable token") << "vumoapp://auth?token=one";
    QTest::newRow("after no usable token") << "vumoapp://auth?token=";
  }

  void aSecondCallbackSpoilsBoth() {
    QFETCH(QString, first);
    test::ModelFixture fixture;
    fixture.model().startBrowserSignIn();
    QVERIFY(fixture.model().openCallback(QUrl(first)));
    QVERIFY(fixture.model().openCallback(QUrl("vumoapp://auth?token=two")));
    QVERIFY(!fixture.model().state().pendingAccount);
    QVERIFY(!fixture.model().state().signedIn);
    // With nothing held there is nothing to spoil: what was said stays.
    const bool held = Account::tokenFromCallback(QUrl(first)).has_value();
    QCOMPARE(fixture.model().state().lastError,
             std::optional(held ? Account::answeredTwiceText : Account::noAccountText));
    // A third is nobody's answer.
    QVERIFY(!fixture.model().openCallback(QUrl("vumoapp://auth?token=three")));
    QVERIFY(!fixture.model().state().pendingAccount);
    // The next sign-in starts afresh: its first callback is asked about.
    fixture.model().startBrowserSignIn();
    QVERIFY(fixture.model().openCallback(QUrl("vumoapp://auth?token=four")));
    QVERIFY(fixture.model().state().pendingAccount);
    QVERIFY(!fixture.model().state().lastError);
  }

  // A new sign-in ends the one before, silently; its callback is the new one's.
  void aNewSignInEndsTheOneBefore() {
    test::ModelFixture fixture;
    fixture.model().startBrowserSignIn();
    fixture.model().startBrowserSignIn();
    QCOMPARE(fixture.workspace().opened, (QList<QUrl>{loginPage, loginPage}));
    QVERIFY(fixture.model().state().waitingForBrowser);
    QVERIFY(!fixture.model().state().lastError);
    QVERIFY(fixture.model().openCallback(QUrl("vumoapp://auth?token=t")));
    QVERIFY(fixture.model().state().pendingAccount);
    QVERIFY(!fixture.model().state().waitingForBrowser);
  }

  void cancelling() {
    test::ModelFixture fixture;
    fixture.model().startBrowserSignIn();
    fixture.model().cancelBrowserSignIn();
    const Outcome after = outcomeOf(fixture.model());
    QVERIFY(!after.waiting);
    QVERIFY(!after.error);  // the person's own cancel needs no words
    QVERIFY(!fixture.model().openCallback(QUrl("vumoapp://auth?token=late")));
    QVERIFY(!fixture.model().state().pendingAccount);
  }

  // The browser may fail to open at once, or its opener may say so later;
  // a late "no" ends only the sign-in it was for.
  void aBrowserThatCannotBeOpened_data() {
    QTest::addColumn<QString>("when");
    QTest::newRow("at once") << "at once";
    QTest::newRow("the opener says so later") << "later";
    QTest::newRow("for an earlier sign-in") << "earlier";
    QTest::newRow("the opener says it opened") << "opened";
  }

  void aBrowserThatCannotBeOpened() {
    QFETCH(QString, when);
    test::ModelFixture fixture;
    test::FakeWorkspace& workspace = fixture.workspace();
    workspace.canOpen = when != "at once";
    workspace.browserPending = when != "at once";
    fixture.model().startBrowserSignIn();
    auto answer = workspace.browser;
    if (when == "earlier") {
      fixture.model().startBrowserSignIn();
    }
    if (answer) {
      answer->addResult(when == "opened");
      answer->finish();
    }
    QTest::qWait(20);
    const bool fails = when == "at once" || when == "later";
    const Outcome after = outcomeOf(fixture.model());
    QCOMPARE(after.waiting, !fails);
    QCOMPARE(after.error, fails ? std::optional(Account::browserUnavailableText) : std::nullopt);
    // A failed one takes no callback.
    QCOMPARE(fixture.model().openCallback(QUrl("vumoapp://auth?token=t")), !fails);
  }

  // A sign-in nobody finishes stops waiting, saying so: a callback after that is nobody's answer.
  void aWaitingSignInExpires() {
    test::ModelInputs inputs;
    AppModel::Services services = inputs.services();
    services.browserSignInExpiry = std::chrono::milliseconds(50);
    AppModel model(std::move(services));
    model.startBrowserSignIn();
    QVERIFY(model.state().waitingForBrowser);
    QTRY_VERIFY_WITH_TIMEOUT(!model.state().waitingForBrowser, 5000);
    QCOMPARE(model.state().lastError, std::optional(Account::browserSignInExpiredText));
    QVERIFY(!model.openCallback(QUrl("vumoapp://auth?token=late")));
    QVERIFY(!model.state().pendingAccount);
  }

  // The agent's own sign-in waits ten minutes, not for the rest of the run,
  // and a callback or a cancel stops that clock.
  void theAgentsSignInWaitsTenMinutes() {
    test::ModelFixture fixture;
    auto* expiry = fixture.model().account().findChild<QTimer*>(QStringLiteral("browserSignInExpiry"));
    QVERIFY(expiry);
    QVERIFY(!expiry->isActive());
    fixture.model().startBrowserSignIn();
    QVERIFY(expiry->isActive());
    QCOMPARE(std::chrono::milliseconds(expiry->interval()), std::chrono::minutes(10));
    fixture.model().cancelBrowserSignIn();
    QVERIFY(!expiry->isActive());
    fixture.model().startBrowserSignIn();
    QVERIFY(fixture.model().openCallback(QUrl("vumoapp://auth?token=t")));
    QVERIFY(!expiry->isActive());
  }
};

QTEST_MAIN(BrowserSignInTest)
#include "BrowserSignInTest.moc"
