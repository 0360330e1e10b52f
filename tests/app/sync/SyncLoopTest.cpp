// The sync loop: the phase, the passes and their log lines, what starts a
// pass (the timer, the wake, the network's return, the retries) and the
// expired token a pass finds, through the model the views use; and the
// attention it works out, on its own.
#include <sys/resource.h>

#include <QDBusConnection>
#include <QMetaEnum>
#include <QSignalSpy>
#include <QTest>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>
#include <semaphore>

#include "Account.h"
#include "AppKeys.h"
#include "AppModel.h"
#include "Log.h"
#include "ModelInputs.h"
#include "ModelTestHelpers.h"
#include "PublishedState.h"
#include "ServiceRig.h"
#include "SyncLoop.h"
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

class SyncLoopTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void initTestCase() { QVERIFY2(service.running(), "the devservice did not start"); }

  void init() { service.admin("reset"); }

  // --- The sync loop on its own ---

  // The attention, worst first, from the published state and what the loop
  // keeps beside it: the first failed pass since the last good one (read
  // from the state at start) and the account's expired session.
  void theAttention_data() {
    QTest::addColumn<bool>("locked");
    QTest::addColumn<bool>("signedIn");
    QTest::addColumn<bool>("expired");
    QTest::addColumn<double>("failingFor");  // seconds before the last run; negative: passes fine
    QTest::addColumn<double>("silentFor");   // since the phone's newest event; negative: none
    QTest::addColumn<int>("attention");
    const double days3 = SyncLoop::attentionAfter;
    using A = ViewState::Attention;
    QTest::newRow("all well") << false << true << false << -1.0 << 3600.0 << int(A::none);
    QTest::newRow("failing, not three days yet")
        << false << true << false << days3 - 1 << 60.0 << int(A::none);
    QTest::newRow("failing for three days")
        << false << true << false << days3 << 60.0 << int(A::failingForDays);
    QTest::newRow("the phone silent for three days")
        << false << true << false << -1.0 << days3 << int(A::phoneSilent);
    QTest::newRow("the phone silent, not three days yet")
        << false << true << false << -1.0 << days3 - 1 << int(A::none);
    // A failing pass says nothing about the phone.
    QTest::newRow("the phone silent while passes fail")
        << false << true << false << 3600.0 << 5 * days3 << int(A::none);
    QTest::newRow("a locked keyring comes first")
        << true << true << false << 2 * days3 << 60.0 << int(A::keyringLocked);
    QTest::newRow("signed out") << false << false << false << -1.0 << -1.0 << int(A::none);
    QTest::newRow("signed out by the service")
        << false << false << true << -1.0 << -1.0 << int(A::sessionExpired);
  }

  void theAttention() {
    QFETCH(bool, locked);
    QFETCH(bool, signedIn);
    QFETCH(bool, expired);
    QFETCH(double, failingFor);
    QFETCH(double, silentFor);
    QFETCH(int, attention);
    auto state = std::make_shared<MemoryDefaults>();
    if (failingFor >= 0) state->set(std::string(AppKeys::failingSince), Date{now - failingFor});
    if (expired) state->set(std::string(AppKeys::sessionExpired), true);
    PublishedState published;
    Account account({std::make_shared<test::FakeTokenStore>(),
                     std::make_shared<test::FakeWorkspace>(),
                     state,
                     "http://127.0.0.1:9",
                     {},
                     [](const QString&) {}},
                    published);
    SyncLoop::Services services;
    services.state = state;
    services.clock = [] { return now; };
    services.log = [](const QString&) {};
    SyncLoop loop(std::move(services), account, published);
    ViewState view;
    view.keyring = locked ? ViewState::Keyring::locked : ViewState::Keyring::available;
    view.signedIn = signedIn;
    view.phase = signedIn ? Phase::ready : Phase::signedOut;
    view.lastRun = now;
    if (silentFor >= 0) view.lastPhoneEvent = now - silentFor;
    QCOMPARE(int(loop.attentionOf(view)), attention);
  }

  // --- Phase ---

  void phase_data() {
    QTest::addColumn<QString>("setup");
    QTest::addColumn<Phase>("expected");
    QTest::newRow("no token") << "no token" << Phase::signedOut;
    QTest::newRow("no stream") << "no stream" << Phase::noPhone;
    QTest::newRow("stream without devices") << "empty stream" << Phase::noPhone;
    QTest::newRow("stream unreadable") << "unreadable" << Phase::needsPermission;
    QTest::newRow("a device") << "device" << Phase::ready;
  }

  void phase() {
    QFETCH(QString, setup);
    QFETCH(Phase, expected);
    ModelInputs inputs;
    if (setup != "no token") {
      inputs.storeToken("t");
    }
    if (setup == "empty stream" || setup == "unreadable") {
      std::filesystem::create_directories(ScreenTime::remoteStream(inputs.home()));
    }
    if (setup == "device" || setup == "unreadable") {
      test::writePhone(inputs.home(), now, 2);
    }
    auto restricted = ScreenTime::biomeRoot(inputs.home()) / "streams/restricted";
    if (setup == "unreadable") {
      std::filesystem::permissions(restricted, std::filesystem::perms::none);
    }
    if (setup == "unreadable") {
      // Discovery runs on a thread of its own, beyond the override the
      // guard below drops for this one: ctest runs this row once more
      // without root's override (AppModelUnreadableStream).
      std::error_code error;
      std::filesystem::directory_iterator probe(restricted, error);
      if (!error) {
        std::filesystem::permissions(restricted, std::filesystem::perms::owner_all);
        if (qEnvironmentVariableIsSet("VUMO_PERMISSIONS_APPLY")) {
          QFAIL("the folder is still readable: the file-permission override is on");
        }
        QSKIP("permissions do not apply here (root); AppModelUnreadableStream runs this case");
      }
    }
    {
      test::WithoutFileAccessOverride guard;
      QVERIFY(guard.active());
      AppModel model(inputs.services());
      QVERIFY(waitFor(model.firstPhase()));
      QCOMPARE(model.state().phase, expected);
    }
    if (setup == "unreadable") {
      std::filesystem::permissions(restricted, std::filesystem::perms::owner_all);
    }
  }

  void phaseDuringAPass() {
    ModelInputs inputs(service.origin());
    inputs.storeToken(service.tokenFor(ServiceRig::ana));
    auto started = ::started(inputs);
    AppModel& model = *started;
    QCOMPARE(model.state().phase, Phase::noPhone);
    auto plan = planFor(test::writePhone(inputs.home(), now, 4), now);
    QVERIFY(plan.send.size() >= 2);
    service.admin("delay", {{"method", "POST"}, {"path", "/api/usage"}, {"ms", 300}});
    QVERIFY(waitFor(model.refreshPhase()));
    QCOMPARE(model.state().phase, Phase::ready);
    auto pass = model.syncNow();
    QTRY_COMPARE_WITH_TIMEOUT(model.state().phase, Phase::syncing, 10000);
    // Discovery that succeeds keeps the pass's phase; one that fails replaces it.
    QVERIFY(waitFor(model.refreshPhase()));
    QCOMPARE(model.state().phase, Phase::syncing);
    // Once the phone is read and the first day is in, the stream goes away.
    QTRY_VERIFY_WITH_TIMEOUT(service.daysReceived(ServiceRig::ana).size() >= 1, 10000);
    auto remote = ScreenTime::remoteStream(inputs.home());
    std::filesystem::rename(remote, remote.string() + ".away");
    QVERIFY(waitFor(model.refreshPhase()));
    QCOMPARE(model.state().phase, Phase::noPhone);
    std::filesystem::rename(remote.string() + ".away", remote);
    QVERIFY(waitFor(pass));
    // The pass's outcome is still published, and the phase it found is left alone.
    QCOMPARE(model.state().lastResult, sentMessage(plan));
    QCOMPARE(model.state().phase, Phase::noPhone);
  }

  // --- Sync passes and their log lines ---

  // The last run is recorded once per pass, whether it sent days or failed.
  void theLastRunIsRecordedOncePerPass() {
    ModelInputs inputs(service.origin());
    inputs.storeToken(service.tokenFor(ServiceRig::ana));
    test::writePhone(inputs.home(), now - 2 * 86400, 4);
    auto state = std::make_shared<CountedState>();
    auto services = inputs.services();
    services.state = state;
    AppModel model(std::move(services));
    QVERIFY(waitFor(model.startup()));
    QCOMPARE(service.daysReceived(ServiceRig::ana).size(), std::size_t(3));
    QCOMPARE(state->writes["lastRun"], 1);
    service.admin("fail", {{"method", "POST"}, {"path", "/api/usage"}, {"status", 503}});
    test::writePhone(inputs.home(), now, 4);
    QVERIFY(waitFor(model.syncNow()));
    QVERIFY(model.state().lastError.has_value());
    QCOMPARE(state->writes["lastRun"], 2);
    QCOMPARE(SyncState(*state).lastRun(), now);
  }

  void aPassSendsTheFinishedDaysAndLogsThem() {
    ModelInputs inputs(service.origin());
    inputs.storeToken(service.tokenFor(ServiceRig::ana));
    // The phone's newest event is two days old, so its last two days wait.
    auto manifest = test::writePhone(inputs.home(), now - 2 * 86400, 4);
    const std::string phone = manifest.devices.at(0).id;
    auto model = started(inputs);
    QCOMPARE(service.daysReceived(ServiceRig::ana),
             (std::vector<std::string>{"2025-03-02", "2025-03-03", "2025-03-04"}));
    QCOMPARE(model->state().lastResult, text("3 dia(s) enviado(s)."));
    QCOMPARE(model->state().waitingDays, (QStringList{"2025-03-05", "2025-03-06"}));
    QCOMPARE(model->state().lastPhoneEvent, manifest.devices.at(0).events.back().time);
    QCOMPARE(model->state().lastRun, now);
    QCOMPARE(SyncState(*inputs.state).lastRun(), now);
    QCOMPARE(model->state().phase, Phase::ready);
    QCOMPARE(model->state().accountName, text("Ana Lima"));
    QCOMPARE(readFile(inputs.logFile()),
             nowStamp +
                 "sync ok: 3 dia(s) enviado(s). enviados=[\"2025-03-02\", \"2025-03-03\", \"2025-03-04\"] "
                 "aguardando=[\"2025-03-05\", \"2025-03-06\"] aparelho=" +
                 QByteArray::fromStdString(phone) + "\n");

    // Nothing new: the next pass is up to date.
    inputs.clock.advance(60);
    QVERIFY(waitFor(model->syncNow()));
    QCOMPARE(logLines(inputs).last(),
             "2025-03-07T12:01:00Z sync ok: Tudo em dia. enviados=[] aguardando=[\"2025-03-05\", "
             "\"2025-03-06\"] aparelho=" +
                 QByteArray::fromStdString(phone));
  }

  void theOkLineWithoutDevice() {
    Syncer::Result result;
    result.message = "Tudo em dia.";
    QCOMPARE(SyncLoop::syncOkMessage(result),
             QString("sync ok: Tudo em dia. enviados=[] aguardando=[] aparelho=-"));
    result.waiting = {"2025-03-06"};
    result.device = RemoteDevice{};
    result.device->id = "X";
    QCOMPARE(SyncLoop::syncOkMessage(result),
             QString("sync ok: Tudo em dia. enviados=[] aguardando=[\"2025-03-06\"] aparelho=X"));
  }

  // A failed upload is shown and logged by its description only; the service's
  // answer (which could echo anything, a token too) never reaches the log.
  void aFailedUploadIsLoggedWithoutWhatTheServiceSaid() {
    ModelInputs inputs(service.origin());
    std::string token = service.tokenFor(ServiceRig::ana);
    inputs.storeToken(token);
    test::writePhone(inputs.home(), now, 3);
    service.admin("fail", {{"method", "POST"},
                           {"path", "/api/usage"},
                           {"status", 500},
                           {"body", "{\"error\":\"boom\",\"echo\":\"Bearer " + token + "\"}"}});
    auto model = started(inputs);
    QCOMPARE(model->state().lastError, text("O Vumo respondeu com erro 500."));
    QCOMPARE(readFile(inputs.logFile()), nowStamp + "sync erro: O Vumo respondeu com erro 500.\n");
    QCOMPARE(model->state().lastRun, now);
    QCOMPARE(model->state().phase, Phase::ready);
    QVERIFY(!model->state().lastResult.has_value());
    QVERIFY(!readFile(inputs.logFile()).contains(QByteArray::fromStdString(token)));
    QCOMPARE(test::tokenInUse(model), std::optional<QString>(QString::fromStdString(token)));
  }

  void aPassWithoutPhoneChangesOnlyThePhaseAndTheLastRun() {
    ModelInputs inputs(service.origin());
    inputs.storeToken(service.tokenFor(ServiceRig::ana));
    // A Mac's folder only: discovery finds a device, the pass finds no phone.
    fixture::writeDevice(inputs.home(), "8A5F1C3E-0B7D-4E29-9C61-2F4D8B0E7A13",
                         {{now - 3600, "com.apple.Safari", true}});
    fixture::writeSyncDatabase(inputs.home(), {{"8A5F1C3E-0B7D-4E29-9C61-2F4D8B0E7A13", 3, 0}});
    auto model = started(inputs);
    model->setLastError(text("antes"));
    inputs.clock.advance(60);
    QVERIFY(waitFor(model->refreshPhase()));
    QCOMPARE(model->state().phase, Phase::ready);
    QVERIFY(waitFor(model->syncNow()));
    QCOMPARE(model->state().phase, Phase::noPhone);
    QCOMPARE(model->state().lastError, text("antes"));
    QCOMPARE(model->state().lastRun, now + 60);
    QVERIFY(!std::filesystem::exists(inputs.logFile()));
  }

  // --- Triggers ---

  void twoQuickSendsRunOnePass() {
    ModelInputs inputs(service.origin());
    inputs.storeToken(service.tokenFor(ServiceRig::ana));
    auto plan = planFor(test::writePhone(inputs.home(), now, 3), now);
    auto model = started(inputs);
    QCOMPARE(logLines(inputs).size(), 1);
    auto first = model->syncNow();
    auto second = model->syncNow();
    QVERIFY(waitFor(first));
    QVERIFY(waitFor(second));
    QTest::qWait(50);
    QCOMPARE(logLines(inputs).size(), 2);
    QVERIFY(logLines(inputs).last().contains("sync ok: Tudo em dia."));
    QCOMPARE(service.daysReceived(ServiceRig::ana), plan.send);
  }

  void theTimerSyncsAgain() {
    ModelInputs inputs(service.origin());
    inputs.storeToken(service.tokenFor(ServiceRig::ana));
    test::writePhone(inputs.home(), now, 2);
    auto services = inputs.services();
    services.syncInterval = std::chrono::milliseconds(200);
    AppModel model(std::move(services));
    QVERIFY(waitFor(model.startup()));
    QTRY_VERIFY_WITH_TIMEOUT(logLines(inputs).size() >= 3, 10000);
    QVERIFY(logLines(inputs).last().contains("sync ok: Tudo em dia."));
  }

  void wakingFromSleepSyncs() {
    test::PrivateBus bus;
    QVERIFY2(bus.running(), "dbus-daemon did not start");
    QDBusConnection connection = QDBusConnection::connectToBus(bus.address(), "model-wake");
    ModelInputs inputs(service.origin());
    inputs.storeToken(service.tokenFor(ServiceRig::ana));
    test::writePhone(inputs.home(), now, 2);
    auto services = inputs.services();
    services.wake = std::make_shared<LogindWake>(connection);
    auto model = std::make_unique<AppModel>(std::move(services));
    QVERIFY(waitFor(model->startup()));
    int before = logLines(inputs).size();
    QVERIFY(bus.emitPrepareForSleep(false, /*ownName=*/true));
    QTRY_COMPARE_WITH_TIMEOUT(logLines(inputs).size(), before + 1, 10000);
    model.reset();
    QDBusConnection::disconnectFromBus("model-wake");
  }

  // NetworkManager saying it is connected again, after a pass that failed for
  // the network, starts one pass; the same signal from a process that does not
  // own NetworkManager's name does nothing.
  void theNetworkComingBackAfterANetworkFailureSyncs() {
    test::PrivateBus bus;
    QVERIFY2(bus.running(), "dbus-daemon did not start");
    QDBusConnection connection = QDBusConnection::connectToBus(bus.address(), "model-network");
    ModelInputs inputs;  // a service that does not answer
    inputs.storeToken("tok");
    test::writePhone(inputs.home(), now, 2);
    auto services = inputs.services();
    auto network = std::make_shared<NetworkManagerReachability>(connection);
    QVERIFY(network->listening());
    services.reachability = network;
    services.triggerTiming.networkGrace = std::chrono::milliseconds(10);
    auto model = std::make_unique<AppModel>(std::move(services));
    QVERIFY(waitFor(model->startup()));
    QCOMPARE(logLines(inputs).size(), 1);
    QVERIFY(logLines(inputs).last().contains("sync erro: Sem conexão com o Vumo"));

    const QList<uint> disconnectedThenConnected{20, 70};
    QVERIFY(bus.emitNetworkStates(disconnectedThenConnected, /*ownName=*/false));
    QVERIFY(bus.emitNetworkStates(disconnectedThenConnected, /*ownName=*/true));
    QTRY_COMPARE_WITH_TIMEOUT(logLines(inputs).size(), 2, 10000);
    QVERIFY(bus.emitNetworkStates(disconnectedThenConnected, /*ownName=*/false));
    QTest::qWait(300);
    QCOMPARE(logLines(inputs).size(), 2);
    model.reset();
    QDBusConnection::disconnectFromBus("model-network");
  }

  // While the last pass failed the model says when the next one starts by
  // itself (the retry, or for a failure that waits for the user the regular
  // pass) and how many finished days wait; a good pass takes both away.
  void aFailedPassSaysWhenItTriesAgain_data() {
    QTest::addColumn<int>("status");
    QTest::addColumn<double>("after");  // seconds from the failure to the next pass
    QTest::newRow("service down: the first retry") << 503 << 60.0;
    QTest::newRow("document refused: the regular pass") << 422 << 7200.0;
  }

  void aFailedPassSaysWhenItTriesAgain() {
    QFETCH(int, status);
    QFETCH(double, after);
    ModelInputs inputs(service.origin());
    inputs.storeToken(service.tokenFor(ServiceRig::ana));
    const auto manifest = test::writePhone(inputs.home(), now - 2 * 86400, 4);
    service.admin("fail", {{"method", "POST"}, {"path", "/api/usage"}, {"status", status}, {"count", -1}});
    auto model = started(inputs);
    QCOMPARE(model->state().phase, Phase::ready);
    QVERIFY(model->state().lastError.has_value());
    QVERIFY(model->state().nextAttempt.has_value());
    // The timers run on the real clock: a few seconds of slack for a busy machine.
    QVERIFY2(std::abs(*model->state().nextAttempt - (now + after)) < 5,
             qPrintable(QString::number(*model->state().nextAttempt - now)));
    QCOMPARE(model->state().unsentDays, std::optional<int>(int(planFor(manifest, now).send.size())));
    QCOMPARE(model->state().unsentDays, std::optional<int>(3));

    service.admin("faults/clear");
    QVERIFY(waitFor(model->syncNow()));
    QVERIFY(!model->state().lastError.has_value());
    QVERIFY(!model->state().nextAttempt.has_value());
    QVERIFY(!model->state().unsentDays.has_value());
  }

  // The service refuses the document: retrying would change nothing.
  void aFailureThatDoesNotPassIsNotRetried() {
    ModelInputs inputs(service.origin());
    inputs.storeToken(service.tokenFor(ServiceRig::ana));
    test::writePhone(inputs.home(), now, 3);
    service.admin("fail", {{"method", "POST"}, {"path", "/api/usage"}, {"status", 422}, {"count", -1}});
    auto services = inputs.services();
    services.triggerTiming.retryDelays = {std::chrono::milliseconds(20)};
    auto model = std::make_unique<AppModel>(std::move(services));
    QVERIFY(waitFor(model->startup()));
    inputs.reachability->goOffline();
    inputs.reachability->comeOnline();
    QTest::qWait(500);
    QCOMPARE(logLines(inputs), (QList<QByteArray>{nowStamp + "sync erro: O Vumo respondeu com erro 422."}));
  }

  void anExpiredTokenFoundByThePass() {
    ModelInputs inputs(service.origin());
    std::string token = service.tokenFor(ServiceRig::ana);
    inputs.storeToken(token);
    test::writePhone(inputs.home(), now, 3);
    service.admin("fail", {{"method", "POST"}, {"path", "/api/usage"}, {"status", 401}});
    auto model = started(inputs);
    QCOMPARE(model->state().lastError, expiredText);
    QVERIFY(!model->state().signedIn);
    QTRY_VERIFY(!inputs.storedToken().has_value());  // removed on the keyring's thread
    QCOMPARE(model->state().phase, Phase::signedOut);
    QCOMPARE(readFile(inputs.logFile()), nowStamp + "sync erro: " + expiredText.toUtf8() + "\n");
    // The end of the pass is recorded after the sign-out that cleared it.
    QCOMPARE(model->state().lastRun, now);
    QCOMPARE(SyncState(*inputs.state).lastRun(), now);
  }

 private:
  ServiceRig service;
};

QTEST_MAIN(SyncLoopTest)
#include "SyncLoopTest.moc"
