// The window that waits for the browser, and the callback's way from the
// session bus to the model, wired as the agent wires them.

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include "ModelFixture.h"
#include "SignInRig.h"
#include "TestHelpers.h"
#include "WebAuthWindow.h"

using namespace vumo;

namespace {

using test::secondStart;

// The model with its waiting window, its callbacks coming from the bus.
struct Agent {
  Agent() {
    // The lambda holds this, so an Agent has to stay where it was built and must not be copied or
    // moved.
    bus.deliver = [this](const QUrl& url) { fixture.model().openCallback(url); };
  }
  // The order of these members matters: the window is built from the fixture's model, and the bus,
  // destroyed first, can no longer deliver to a model that is gone.
  test::ModelFixture fixture;
  WebAuthWindow window{fixture.model()};
  test::BusAgent bus;
};

// Looks only at visible top-level windows, so null means that no waiting window is on screen.
QPushButton* cancelButton() {
  for (QWidget* window : QApplication::topLevelWidgets()) {
    if (window->objectName() == "webAuthWindow" && window->isVisible()) {
      return window->findChild<QPushButton*>("webAuthCancel");
    }
  }
  return nullptr;
}

}  // namespace

class WebAuthTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  // Runs after each test and lets the event loop finish deferred work, such as deleting a window,
  // before the next test searches the top-level widgets.
  void cleanup() { QTest::qWait(1); }

  void callbackArrivesThroughASecondStart() {
    Agent agent;
    // The agent has to own the bus name before a second start can hand anything over to it.
    QCOMPARE(agent.bus.instance.claim({}), AppInstance::Role::agent);
    agent.fixture.model().startBrowserSignIn();
    QWidget* window = agent.window.window();
    QVERIFY(window != nullptr && window->isVisible());
    QCOMPARE(window->findChild<QLabel*>("webAuthMessage")->text(),
             QString::fromUtf8("Continue no navegador…"));
    QCOMPARE(window->findChild<QPushButton*>("webAuthCancel")->text(), QString("Cancelar"));

    // The address follows an unrelated flag and carries an escaped space and a second parameter.
    // The second start must still pass it on and exit with 0.
    QCOMPARE(secondStart(agent.bus.appId, {"--some-flag", "vumoapp://auth/done?token=abc%20def&x=1"}), 0);
    QTRY_VERIFY(!agent.fixture.model().state().waitingForBrowser);
    // Asked about, not kept.
    QVERIFY(agent.fixture.model().state().pendingAccount);
    QVERIFY(!agent.fixture.model().state().signedIn);
    QTRY_VERIFY(cancelButton() == nullptr);
    QVERIFY(!agent.window.window());
  }

  // Nobody waits: the callback that came over the bus changes nothing, now or later.
  void aCallbackWithNoSignInWaitingIsIgnored() {
    Agent agent;
    QCOMPARE(agent.bus.instance.claim({}), AppInstance::Role::agent);
    QCOMPARE(secondStart(agent.bus.appId, {"vumoapp://auth?token=early"}), 0);
    // Waits until the callback has really arrived; otherwise the checks below would pass merely
    // because nothing had been delivered yet.
    QTRY_COMPARE(agent.bus.received.size(), 1);
    QVERIFY(!agent.fixture.model().state().pendingAccount);
    QVERIFY(!agent.fixture.model().state().lastError);
    // A sign-in started afterwards must not take up the early token, so it keeps waiting with no
    // account pending.
    agent.fixture.model().startBrowserSignIn();
    QTest::qWait(50);
    QVERIFY(agent.fixture.model().state().waitingForBrowser);
    QVERIFY(!agent.fixture.model().state().pendingAccount);
  }

  void cancelling_data() {
    QTest::addColumn<bool>("byClosing");
    QTest::newRow("Cancelar") << false;
    QTest::newRow("closing the window") << true;
  }

  void cancelling() {
    QFETCH(bool, byClosing);
    test::ModelFixture fixture;
    WebAuthWindow waiting(fixture.model());
    fixture.model().startBrowserSignIn();
    QPushButton* cancel = cancelButton();
    QVERIFY(cancel != nullptr);
    if (byClosing) {
      // window() gives the top-level window that holds the button, so this takes the same path as
      // closing it from the title bar.
      cancel->window()->close();
    } else {
      QTest::mouseClick(cancel, Qt::LeftButton);
    }
    // Checked without polling: both ways must end the sign-in before the click or close returns.
    QVERIFY(!fixture.model().state().waitingForBrowser);
    QVERIFY(!fixture.model().state().lastError);
    QTRY_VERIFY(cancelButton() == nullptr);
    // openCallback returns false when no sign-in is waiting, so a late answer is turned away.
    QVERIFY(!fixture.model().openCallback(QUrl("vumoapp://auth?token=late")));
  }

  void aBrowserThatCannotBeOpenedShowsNoWindow() {
    test::ModelFixture fixture;
    WebAuthWindow waiting(fixture.model());
    // Set before the sign-in starts, because the failure to open the browser has to show within
    // that call.
    fixture.workspace().canOpen = false;
    fixture.model().startBrowserSignIn();
    QVERIFY(!fixture.model().state().waitingForBrowser);
    const auto error = fixture.model().state().lastError;
    // value_or keeps the failure message printable when no error was set at all.
    QVERIFY2(error && error->contains("navegador"), qPrintable(error.value_or(QString())));
    QVERIFY(cancelButton() == nullptr);
    QVERIFY(!waiting.window());
  }
};

QTEST_MAIN(WebAuthTest)
#include "WebAuthTest.moc"
