// The model the views use, as the root wires its two parts: the published
// state, the sign-out that reaches the passes, a pass that outlives its
// account, the login item, and the stored values it is built with.

#include <sys/resource.h>

#include <QDBusConnection>
#include <QMetaEnum>
#include <QSignalSpy>
#include <QTest>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>
#include <semaphore>

#include "AppModel.h"
#include "Log.h"
#include "ModelInputs.h"
#include "ModelTestHelpers.h"
#include "ServiceRig.h"
#include "TestHelpers.h"
#include "ViewState.h"
#include "linux/AutostartLoginItem.h"
#include "linux/LogindWake.h"
#include "linux/NetworkManagerReachability.h"
#include "vumo/ScreenTime.h"
#include "vumo/SyncState.h"

using namespace vumo;
using vumo::test::ModelInputs;
using vumo::test::readFile;
using vumo::test::ServiceRig;
using vumo::test::waitFor;
using Phase = AppModel::Phase;
using Keyring = AppModel::Keyring;
using json = nlohmann::json;

using vumo::test::action;
using vumo::test::CountedState;
using vumo::test::dayKey;
using vumo::test::expiredText;
using vumo::test::logLines;
using vumo::test::now;
using vumo::test::nowStamp;
using vumo::test::Plan;
using vumo::test::planFor;
using vumo::test::PoolBlocker;
using vumo::test::sentMessage;
using vumo::test::started;
using vumo::test::text;

class AppModelTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void initTestCase() { QVERIFY2(service.running(), "the devservice did not start"); }

  void init() { service.admin("reset"); }

  // First, before anything else in this process has written a log line.
  void aFileSizeLimitDoesNotStopTheAgent() {
    ModelInputs inputs;
    inputs.loginItem->failure = "sem espaço";
    rlimit saved{};
    QVERIFY(getrlimit(RLIMIT_FSIZE, &saved) == 0);
    rlimit limited = saved;
    limited.rlim_cur = 1;
    QVERIFY(setrlimit(RLIMIT_FSIZE, &limited) == 0);
    bool probeSaved = true;
    {
      AppModel model(inputs.services());
      model.setLaunchAtLogin(true);
      probeSaved = inputs.state->set("probe", true);
    }
    setrlimit(RLIMIT_FSIZE, &saved);
    QVERIFY(!probeSaved);
    QVERIFY(readFile(inputs.logFile()).isEmpty());
  }

  // The published state announces a change, and only a change.
  void stateSignalsOnlyChanges() {
    ModelInputs inputs;
    AppModel model(inputs.services());
    QSignalSpy changed(&model, &AppModel::stateChanged);
    model.refreshPhase();
    model.setLastError(text("x"));
    model.setLastError(text("x"));
    QCOMPARE(changed.count(), 1);
    // Signed out already, the sign-out changes only what waits for the store.
    model.signOut();
    QCOMPARE(changed.count(), 2);
    QCOMPARE(model.state().keyringCall, AppModel::KeyringCall::removing);
    QTRY_COMPARE(model.state().keyringCall, AppModel::KeyringCall::none);
    QCOMPARE(changed.count(), 3);
    QCOMPARE(model.state().lastError, text("x"));
    QVERIFY(!model.state().signedIn);
    QCOMPARE(model.state().phase, Phase::signedOut);
    QCOMPARE(QMetaEnum::fromType<Phase>().valueToKey(static_cast<int>(Phase::needsPermission)),
             "needsPermission");
  }

  void signOutForgetsTheSyncStateButNotTheLoginItemQuestion() {
    ModelInputs inputs(service.origin());
    inputs.storeToken(service.tokenFor(ServiceRig::ana));
    auto manifest = test::writePhone(inputs.home(), now - 86400, 4);
    auto plan = planFor(manifest, now);
    QVERIFY(!plan.send.empty() && !plan.waiting.empty());
    auto model = started(inputs);
    SyncState state(*inputs.state);
    QVERIFY(state.lastSentDay(manifest.devices.at(0).id).has_value());
    model->setLastError(text("erro antigo"));
    QStringList waiting = model->state().waitingDays;
    auto phoneEvent = model->state().lastPhoneEvent;
    QVERIFY(!waiting.isEmpty() && phoneEvent.has_value());

    model->signOut();
    QVERIFY(!model->state().signedIn);
    QTRY_VERIFY(!inputs.storedToken().has_value());
    QVERIFY(!model->state().accountName.has_value());
    QVERIFY(!model->state().lastResult.has_value());
    QVERIFY(!model->state().lastRun.has_value());
    QCOMPARE(model->state().phase, Phase::signedOut);
    QCOMPARE(model->state().lastError, text("erro antigo"));
    QCOMPARE(model->state().waitingDays, waiting);
    QCOMPARE(model->state().lastPhoneEvent, phoneEvent);
    QVERIFY(!state.lastSentDay(manifest.devices.at(0).id).has_value());
    QVERIFY(!state.lastRun().has_value());
    QVERIFY(inputs.state->get("askedLaunchAtLogin") == UserDefaults::Value(true));

    // Another account starts the backfill afresh.
    model->signedIn(QString::fromStdString(service.tokenFor(ServiceRig::bruno)));
    QTRY_COMPARE_WITH_TIMEOUT(service.daysReceived(ServiceRig::bruno), plan.send, 10000);
  }

  // The user signs out and in to another account while a pass uploads: the
  // days that pass sends afterwards belong to the old account, so the new one
  // must still send them all.
  void aSignOutDuringAPassLeavesTheDaysToTheNextAccount() {
    ModelInputs inputs(service.origin());
    inputs.storeToken(service.tokenFor(ServiceRig::ana));
    auto plan = planFor(test::writePhone(inputs.home(), now, 6), now);
    QVERIFY(plan.send.size() >= 3);
    AppModel model(inputs.services());
    service.admin("delay", {{"method", "POST"}, {"path", "/api/usage"}, {"ms", 200}});
    auto pass = model.syncNow();
    QTRY_VERIFY_WITH_TIMEOUT(service.daysReceived(ServiceRig::ana).size() >= 1, 10000);
    model.signOut();
    model.signedIn(QString::fromStdString(service.tokenFor(ServiceRig::bruno)));
    // The old account's pass still runs, so a send now is turned away.
    QTRY_COMPARE_WITH_TIMEOUT(model.state().phase, Phase::ready, 10000);
    QVERIFY(waitFor(model.syncNow()));
    QVERIFY(!pass.isFinished());
    QVERIFY(waitFor(pass));
    QCOMPARE(service.daysReceived(ServiceRig::ana), plan.send);
    QTRY_COMPARE_WITH_TIMEOUT(service.daysReceived(ServiceRig::bruno), plan.send, 20000);
    // One pass at a time, also across the change of account: no day went twice.
    QTRY_VERIFY_WITH_TIMEOUT(model.state().phase == Phase::ready, 10000);
    QTest::qWait(300);
    for (const auto& [day, times] : service.timesReceived(ServiceRig::bruno)) {
      QVERIFY2(times == 1, day.c_str());
    }
  }

  // The same while the pass still waits for a thread: it must not take the
  // new account's state as its own when it finally starts.
  void aPassStartedBeforeASignOutRecordsNothingForTheNextAccount() {
    ModelInputs inputs(service.origin());
    inputs.storeToken(service.tokenFor(ServiceRig::ana));
    auto plan = planFor(test::writePhone(inputs.home(), now, 4), now);
    QVERIFY(!plan.send.empty());
    AppModel model(inputs.services());
    QFuture<void> pass;
    {
      PoolBlocker blocker;
      pass = model.syncNow();
      // Discovery has its own thread; the pass then waits for one of the pool's.
      QTRY_COMPARE_WITH_TIMEOUT(model.state().phase, Phase::syncing, 10000);
      model.signOut();
      model.signedIn(QString::fromStdString(service.tokenFor(ServiceRig::bruno)));
    }
    QVERIFY(waitFor(pass));
    QCOMPARE(service.daysReceived(ServiceRig::ana), plan.send);
    QTRY_COMPARE_WITH_TIMEOUT(service.daysReceived(ServiceRig::bruno), plan.send, 20000);
  }

  // --- Login item ---

  void theLoginItemIsSetOnTheFirstRunOnly() {
    ModelInputs inputs;
    {
      AppModel model(inputs.services());
      QCOMPARE(inputs.loginItem->registerCalls, 1);
      QVERIFY(model.state().launchAtLogin);
      QVERIFY(inputs.state->get("askedLaunchAtLogin") == UserDefaults::Value(true));
      model.setLaunchAtLogin(false);
      QVERIFY(!model.state().launchAtLogin);
    }
    AppModel again(inputs.services());
    QCOMPARE(inputs.loginItem->registerCalls, 1);
    QVERIFY(!again.state().launchAtLogin);
  }

  void theLoginItemShowsWhatTheSystemReports() {
    ModelInputs inputs;
    inputs.loginItem->needsApproval = true;
    AppModel model(inputs.services());
    QCOMPARE(inputs.loginItem->registerCalls, 1);
    QVERIFY(!model.state().launchAtLogin);
    QVERIFY(!std::filesystem::exists(inputs.logFile()));
  }

  void aLoginItemThatCannotBeWrittenIsLogged() {
    ModelInputs inputs;
    auto folder = inputs.folder() / "autostart";
    test::writeFile(folder, "a file where the folder should be");
    auto services = inputs.services();
    services.loginItem = std::make_shared<AutostartLoginItem>("app.vumo.Agent", folder, "/usr/bin/vumo");
    AppModel model(std::move(services));
    QVERIFY(!model.state().launchAtLogin);
    QCOMPARE(readFile(inputs.logFile()),
             nowStamp + QString::fromUtf8("login item: não foi possível criar a pasta %1\n")
                            .arg(QString::fromStdString(folder.string()))
                            .toUtf8());
    QVERIFY(!model.state().lastError.has_value());
  }

  // --- Other ---

  void fullDiskAccessOpensTheNearestFolderOfTheStream() {
    ModelInputs inputs;
    std::filesystem::create_directories(ScreenTime::biomeRoot(inputs.home()));
    AppModel model(inputs.services());
    model.openFullDiskAccessSettings();
    QCOMPARE(inputs.workspace->opened, QList<QUrl>{QUrl::fromLocalFile(QString::fromStdString(
                                           ScreenTime::biomeRoot(inputs.home()).string()))});
  }

  // A sign-in's pass starts once the store has kept the token (or refused it).
  void aPassWaitsForItsTokenToBeKept() {
    ModelInputs inputs(service.origin());
    auto plan = planFor(test::writePhone(inputs.home(), now, 3), now);
    auto model = started(inputs);
    inputs.tokenStore->hold();
    const std::string token = service.tokenFor(ServiceRig::ana);
    auto follow = model->signedIn(QString::fromStdString(token));
    QTest::qWait(300);
    QCOMPARE(model->state().keyringCall, AppModel::KeyringCall::saving);
    QVERIFY(model->state().phase != Phase::syncing);
    QVERIFY(service.daysReceived(ServiceRig::ana).empty());
    inputs.tokenStore->release();
    QVERIFY(waitFor(follow));
    QCOMPARE(inputs.storedToken(), token);
    QCOMPARE(service.daysReceived(ServiceRig::ana), plan.send);
  }

  void theServiceOriginComesFromTheSetting_data() {
    QTest::addColumn<QString>("setting");
    QTest::addColumn<QString>("origin");
    QTest::newRow("none") << QString() << QString::fromStdString(VumoAPI::defaultBaseURL());
    QTest::newRow("https") << "https://staging.vumo.example"
                           << "https://staging.vumo.example";
    QTest::newRow("loopback http") << "http://127.0.0.1:8080"
                                   << "http://127.0.0.1:8080";
    QTest::newRow("remote http refused")
        << "http://vumo.example" << QString::fromStdString(VumoAPI::defaultBaseURL());
  }

  void theServiceOriginComesFromTheSetting() {
    QFETCH(QString, setting);
    QFETCH(QString, origin);
    ModelInputs inputs("");
    if (!setting.isEmpty()) {
      inputs.settings->set("serviceURL", setting.toStdString());
    }
    AppModel model(inputs.services());
    QCOMPARE(model.baseURL(), origin);
  }

  // The stored values are the model's as soon as it is built, before its
  // event loop ever runs: the service address, the tray mark, the last run,
  // and the generation a pass records its days under, so that no later pass
  // sends them again. The first run offers launch at login once.
  void theStoredValuesAreKnownWhenBuilt() {
    ModelInputs inputs(service.origin());
    auto manifest = test::writePhone(inputs.home(), now, 3);
    const std::string phone = manifest.devices.at(0).id;
    auto plan = planFor(manifest, now);
    inputs.storeToken(service.tokenFor(ServiceRig::ana));
    auto settings = std::make_shared<MemoryDefaults>();
    settings->set("serviceURL", service.origin());
    settings->set("trayIcon", std::string("dark"));
    auto state = std::make_shared<MemoryDefaults>();
    state->set("syncGeneration", 3.0);
    state->set("lastRun", Date{now - 86400});
    auto services = inputs.services();
    services.settings = settings;
    services.state = state;
    services.baseURL.clear();

    AppModel model(std::move(services));
    QCOMPARE(model.baseURL(), QString::fromStdString(service.origin()));
    QCOMPARE(model.state().trayIcon, AppModel::TrayIcon::dark);
    QCOMPARE(model.state().lastRun, std::optional<Timestamp>(now - 86400));
    QCOMPARE(inputs.loginItem->registerCalls, 1);
    QVERIFY(state->get("askedLaunchAtLogin") == UserDefaults::Value(true));
    model.setTrayIcon(AppModel::TrayIcon::light);
    QVERIFY(waitFor(model.startup()));
    QCOMPARE(dayKey(std::floor(*SyncState(*state).lastSentDay(phone) / 86400)), plan.send.back());
    QCOMPARE(SyncState(*state).generation(), 3u);
    QVERIFY(waitFor(model.syncNow()));
    std::map<std::string, int> once;
    for (const std::string& day : plan.send) once[day] = 1;
    QCOMPARE(service.timesReceived(ServiceRig::ana), once);
    QCOMPARE(model.state().lastRun, now);
    QTRY_VERIFY_WITH_TIMEOUT(settings->get("trayIcon") == UserDefaults::Value(std::string("light")), 5000);
    QVERIFY(!settings->get("lastRun").has_value());
  }

  void aDamagedSettingsOrStateFileOrLogDoesNotStopTheModel() {
    ModelInputs inputs(service.origin());
    test::writeFile(inputs.settingsFile(), QByteArray("\xff\xfe[[[\nlastRun=@Variant(\x01\x02)\n=\n", 30));
    test::writeFile(inputs.stateFile(), QByteArray("{\"lastRun\": {\"date\": [\x01\x02\n", 30));
    std::filesystem::create_directories(inputs.logFile());  // the log's place is taken by a folder
    inputs.reopenStores();
    inputs.storeToken(service.tokenFor(ServiceRig::ana));
    auto plan = planFor(test::writePhone(inputs.home(), now, 3), now);
    auto model = started(inputs);
    QCOMPARE(model->state().lastResult, sentMessage(plan));
    QCOMPARE(SyncState(*inputs.state).lastRun(), now);
    StateFile reread(inputs.stateFile());
    QCOMPARE(SyncState(reread).lastRun(), now);
  }

 private:
  ServiceRig service;
};

QTEST_MAIN(AppModelTest)
#include "AppModelTest.moc"
