// The application root: the start-up rule, single windows, the no-tray
// panel window, and the dashboard helper started with its address on stdin.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QTest>

#include "AppIcon.h"
#include "DashboardLauncher.h"
#include "MenuPanel.h"
#include "ModelFixture.h"
#include "SetupView.h"
#include "TestHelpers.h"
#include "VumoMacApp.h"
#include "WindowRouter.h"

using namespace vumo;
using Phase = AppModel::Phase;

namespace {

// A stand-in helper that writes what reaches its standard input to a file.
QString recordingHelper(const QTemporaryDir& dir) {
  const QString program = dir.filePath(QStringLiteral("helper.sh"));
  QFile file(program);
  if (!file.open(QIODevice::WriteOnly)) qFatal("cannot write the helper");
  // The script first records its argument count in input.args, then lets cat copy standard input
  // to the file input. Both %1 markers are replaced by the same path, while printf's %s stays
  // because arg only replaces numbered markers. cat runs until its input is closed, so this helper
  // stays alive between messages.
  file.write(QStringLiteral("#!/bin/sh\nprintf '%s\\n' \"$#\" > '%1.args'\nexec cat > '%1'\n")
                 .arg(dir.filePath(QStringLiteral("input")))
                 .toUtf8());
  // Closing flushes the script to disk, so a helper started right afterwards reads it whole.
  file.close();
  // The execute bit is needed because the script is started by its own path, not handed to a
  // shell.
  file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  return program;
}

// A file that does not exist yet reads as empty, so the polling comparisons below simply try again
// until the helper has written it.
QByteArray readAll(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Null until the router has made a setup window, which is how the tests tell that none was opened.
QWidget* setupWindow(VumoMacApp& app) { return app.router()->window(WindowId::setup); }

}  // namespace

class VumoMacAppTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  // The application's icon is painted when a window asks, at the sizes a
  // window manager is given: the tile in the middle, the corners clear.
  void theAppIconIsDrawnAtEachSize() {
    const QIcon icon = AppIcon::drawn();
    QVERIFY(!icon.isNull());
    for (int side : {16, 32, 64, 128, 256}) {
      // QIcon may hand back a pixmap smaller than the one asked for, so the size is compared
      // before any pixel is read at a position worked out from side.
      const QImage image = icon.pixmap(QSize(side, side)).toImage();
      QCOMPARE(image.size(), QSize(side, side));
      // Sampled on the centre line a quarter of the way down, for example at (8, 4) for side 16,
      // where the tile has to be fully opaque.
      QCOMPARE(qAlpha(image.pixel(side / 2, side / 4)), 255);
      QCOMPARE(qAlpha(image.pixel(0, 0)), 0);
    }
  }

  void startupOpensSetupUnlessReady_data() {
    QTest::addColumn<bool>("ready");
    QTest::newRow("signed out") << false;
    QTest::newRow("ready") << true;
  }

  void startupOpensSetupUnlessReady() {
    QFETCH(bool, ready);
    test::ModelFixture fixture;
    if (ready) {
      // The pass after signing in ends before the stream appears, so ready stays.
      QVERIFY(test::waitFor(fixture.model().signedIn(QStringLiteral("tok"))));
      fixture.addPhoneStream();
      QVERIFY(test::waitFor(fixture.model().refreshPhase()));
      QCOMPARE(fixture.model().state().phase, Phase::ready);
    }
    // The 500 is the start-up delay in milliseconds that the checks after start() are timed
    // around.
    VumoMacApp app(&fixture.model(), {QString(), 500, 600000, {}, {}, {}});
    app.start();
    QVERIFY(!setupWindow(app));  // not at once: half a second after the icon
    // A fixed wait, because the ready row expects that no window appears and an absence cannot be
    // polled for. 1200 ms leaves 700 ms beyond the delay.
    QTest::qWait(1200);
    // The signed-out row wants a window and the ready row wants null.
    QCOMPARE(setupWindow(app) != nullptr, !ready);
    if (!ready) {
      QVERIFY(setupWindow(app)->isVisible());
      QCOMPARE(setupWindow(app)->windowTitle(), QStringLiteral("Vumo"));
      QCOMPARE(setupWindow(app)->width(), SetupView::windowWidth);
    }
  }

  void setupOpensOnce() {
    test::ModelFixture fixture;
    VumoMacApp app(&fixture.model(), {});
    app.open(WindowId::setup);
    QWidget* first = setupWindow(app);
    QVERIFY(first && first->isVisible());
    // Closing must only hide the window: first is used again below and has to stay the same live
    // object.
    first->close();
    QVERIFY(!first->isVisible());
    // The first call brings back the closed window, the second finds it already visible. Neither
    // may create another.
    app.open(WindowId::setup);
    app.open(WindowId::setup);
    QCOMPARE(setupWindow(app), first);
    QVERIFY(first->isVisible());
    int windows = 0;
    // Each cast gives null for a top-level widget of another type, so it adds 0 or 1. This also
    // catches a second setup window that the router does not return.
    for (QWidget* top : QApplication::topLevelWidgets()) windows += qobject_cast<SetupView*>(top) != nullptr;
    QCOMPARE(windows, 1);
  }

  void withoutATrayThePanelWindowOpens() {
    if (QSystemTrayIcon::isSystemTrayAvailable()) QSKIP("this platform has a tray; the fallback cannot show");
    test::ModelFixture fixture;
    fixture.addPhoneStream();
    fixture.model().signedIn(QStringLiteral("tok"));
    // Ready, so only the no-tray rule can open a window.
    VumoMacApp app(&fixture.model(), {QString(), 500, 300, {}, {}, {}});
    app.start();
    // The panel window is null until the rule creates it, so the pointer is tested before its
    // visibility on each poll.
    QTRY_VERIFY_WITH_TIMEOUT(app.panelWindow() && app.panelWindow()->isVisible(), 5000);
    QVERIFY(!setupWindow(app));
  }

  void dashboardGetsItsAddressOnStdinOnce() {
    // Declared first and so destroyed last, which keeps the helper's files in place until the app
    // is gone.
    QTemporaryDir dir;
    const QString program = recordingHelper(dir);
    test::ModelFixture fixture;
    fixture.addPhoneStream();
    fixture.model().signedIn(QStringLiteral("tok-123"));
    VumoMacApp app(&fixture.model(), {program, 500, 600000, {}, {}, {}});
    const std::optional<QString> url = app.dashboardURL();
    QVERIFY(url && url->contains(QStringLiteral("mobile/enter")) && url->contains(QStringLiteral("tok-123")));

    app.open(WindowId::dashboard);
    // The process id only means something once the helper runs, so this wait has to come before it
    // is read.
    QTRY_VERIFY_WITH_TIMEOUT(app.dashboard()->isRunning(), 5000);
    const qint64 pid = app.dashboard()->processId();
    app.open(WindowId::dashboard);  // already running: raise only
    QCOMPARE(app.dashboard()->processId(), pid);
    // One address line from the first open, then one raise line from the second. A restarted
    // helper would have emptied the file, since the script opens it with a single >.
    const QByteArray expected = url->toUtf8() + "\nraise\n";
    QTRY_COMPARE_WITH_TIMEOUT(readAll(dir.filePath(QStringLiteral("input"))), expected, 5000);
    // Nothing on the command line, where other users could read the token.
    QCOMPARE(readAll(dir.filePath(QStringLiteral("input.args"))), QByteArray("0\n"));
  }

  void dashboardSignedOutGetsNoAddress() {
    QTemporaryDir dir;
    test::ModelFixture fixture;
    VumoMacApp app(&fixture.model(), {recordingHelper(dir), 500, 600000, {}, {}, {}});
    QCOMPARE(app.dashboardURL(), std::nullopt);
    app.open(WindowId::dashboard);
    // The helper is started even without an account, and its first line is then empty: just the
    // newline that would have ended the address.
    QTRY_COMPARE_WITH_TIMEOUT(readAll(dir.filePath(QStringLiteral("input"))), QByteArray("\n"), 5000);
  }

  // An installed agent finds its helper wherever the prefix was moved to.
  void theHelperIsFoundBesideOrInTheInstall() {
    QTemporaryDir prefix;
    const QString bin = prefix.filePath(QStringLiteral("bin"));
    const QString installed = prefix.filePath(QStringLiteral("libexec/vumo/vumo-dashboard"));
    const QString beside = prefix.filePath(QStringLiteral("bin/vumo-dashboard"));
    QVERIFY(QDir().mkpath(bin) && QDir().mkpath(QFileInfo(installed).path()));
    // QVERIFY leaves the enclosing function with a plain return, so this lambda has to return
    // nothing.
    const auto makeProgram = [](const QString& path) {
      QFile file(path);
      QVERIFY(file.open(QIODevice::WriteOnly));
      file.write("#!/bin/sh\n");
      file.close();
      file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    };
    // With no helper near the given directory the lookup falls back to the configured path, which
    // lies outside this temporary prefix.
    const QString configured = DashboardLauncher::programFor(prefix.filePath(QStringLiteral("nothing-here")));
    QVERIFY(configured.endsWith(QStringLiteral("/libexec/vumo/vumo-dashboard")));
    QVERIFY(!configured.startsWith(prefix.path()));
    // The order matters: the installed helper is looked up while it is the only one, and then the
    // one beside the agent must win although both exist.
    makeProgram(installed);
    QCOMPARE(DashboardLauncher::programFor(bin), installed);
    makeProgram(beside);
    QCOMPARE(DashboardLauncher::programFor(bin), beside);
  }

  void helperThatEndedIsStartedAgain() {
    QTemporaryDir dir;
    // This helper reads its first line and exits, like a closed dashboard window.
    const QString program = dir.filePath(QStringLiteral("once.sh"));
    QFile file(program);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // Appending with >> keeps the line of an earlier run, so the file shows how many times the
    // helper was started.
    file.write(QStringLiteral("#!/bin/sh\nread line\necho \"$line\" >> '%1'\n")
                   .arg(dir.filePath(QStringLiteral("lines")))
                   .toUtf8());
    file.close();
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    DashboardLauncher launcher(program);
    launcher.open(QStringLiteral("http://127.0.0.1:9/mobile/enter?token=a"));
    QTRY_VERIFY_WITH_TIMEOUT(!launcher.isRunning(), 5000);
    // The first process has ended, so this address can only arrive through a new one.
    launcher.open(QStringLiteral("http://127.0.0.1:9/mobile/enter?token=b"));
    QTRY_VERIFY_WITH_TIMEOUT(!launcher.isRunning(), 5000);
    // Each run reads a single line, so two lines in this order prove two separate starts.
    QCOMPARE(
        readAll(dir.filePath(QStringLiteral("lines"))),
        QByteArray("http://127.0.0.1:9/mobile/enter?token=a\nhttp://127.0.0.1:9/mobile/enter?token=b\n"));
  }
};

QTEST_MAIN(VumoMacAppTest)
#include "VumoMacAppTest.moc"
