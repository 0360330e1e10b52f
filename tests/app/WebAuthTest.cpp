#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QLabel>
#include <QLockFile>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <cstring>
#include <memory>

#include "BrowserSignIn.h"
#include "Fakes.h"
#include "SignInRig.h"
#include "TestHelpers.h"
#include "WebAuthWindow.h"
#include "linux/DesktopEntry.h"
#include "linux/DesktopWorkspace.h"
#include "linux/SchemeHandler.h"
#include "linux/SessionBusInstance.h"

using namespace vumo;
using vumo::test::path;
using vumo::test::readFile;

namespace {

using test::loginPage;
using test::secondStart;

// The browser sign-in with its window.
struct SignIn : test::SignIn {
  WebAuthWindow window{session};
};
using Agent = test::BusAgent<SignIn>;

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
  void cleanup() { QTest::qWait(1); }

  void callbackArrivesThroughASecondStart() {
    Agent agent;
    QCOMPARE(agent.instance.claim({}), AppInstance::Role::agent);
    auto future = agent.signIn.start();
    QCOMPARE(agent.signIn.workspace.opened, QList<QUrl>{loginPage});
    QVERIFY(agent.signIn.session.pending());
    QWidget* window = agent.signIn.window.window();
    QVERIFY(window != nullptr && window->isVisible());
    QCOMPARE(window->findChild<QLabel*>("webAuthMessage")->text(),
             QString::fromUtf8("Continue no navegador…"));
    QCOMPARE(window->findChild<QPushButton*>("webAuthCancel")->text(), QString("Cancelar"));

    const QString callback = "vumoapp://auth/done?token=abc%20def&x=1";
    QCOMPARE(secondStart(agent.appId, {"--some-flag", callback}), 0);
    QVERIFY(test::waitFor(future));
    QCOMPARE(future.result().kind, WebAuthOutcome::Kind::callback);
    QCOMPARE(future.result().callback, QUrl(callback));
    QVERIFY(!agent.signIn.session.pending());
    QTRY_VERIFY(cancelButton() == nullptr);
  }

  void cancelling_data() {
    QTest::addColumn<bool>("byClosing");
    QTest::newRow("Cancelar") << false;
    QTest::newRow("closing the window") << true;
  }

  void cancelling() {
    QFETCH(bool, byClosing);
    SignIn signIn;
    auto future = signIn.start();
    QPushButton* cancel = cancelButton();
    QVERIFY(cancel != nullptr);
    if (byClosing) {
      cancel->window()->close();
    } else {
      QTest::mouseClick(cancel, Qt::LeftButton);
    }
    QVERIFY(test::waitFor(future));
    QCOMPARE(future.result().kind, WebAuthOutcome::Kind::cancelled);
    QVERIFY(!signIn.session.pending());
    QVERIFY(!signIn.session.deliver(QUrl("vumoapp://auth?token=late")));
  }

  void aBrowserThatCannotBeOpenedFailsAtOnce() {
    SignIn signIn;
    signIn.workspace.canOpen = false;
    auto future = signIn.start();
    QVERIFY(future.isFinished());
    QCOMPARE(future.result().kind, WebAuthOutcome::Kind::failed);
    QVERIFY2(future.result().error.contains("navegador"), qPrintable(future.result().error));
    QVERIFY(!signIn.session.pending());
    QVERIFY(cancelButton() == nullptr);
  }
};

QTEST_MAIN(WebAuthTest)
#include "WebAuthTest.moc"
