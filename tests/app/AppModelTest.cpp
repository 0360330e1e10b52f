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

namespace {

const QString expiredText = QString::fromUtf8("Sessão expirada. Entre de novo.");
constexpr Timestamp now = ModelInputs::defaultNow;  // 2025-03-07T12:00:00Z
const QByteArray nowStamp = "2025-03-07T12:00:00Z ";

QList<QByteArray> logLines(const ModelInputs& inputs) {
  QList<QByteArray> lines = readFile(inputs.logFile()).split('\n');
  if (!lines.isEmpty() && lines.last().isEmpty()) {
    lines.removeLast();
  }
  return lines;
}

// A model started the way the agent starts it, with the start-up task done.
std::unique_ptr<AppModel> started(const ModelInputs& inputs) {
  auto model = std::make_unique<AppModel>(inputs.services());
  if (!waitFor(model->startup())) {
    qWarning("the start-up task did not finish");
  }
  return model;
}

std::optional<QString> text(const char* value) { return QString::fromUtf8(value); }

// The agent's state in memory, counting the writes of each key.
class CountedState final : public UserDefaults {
 public:
  std::optional<Value> get(const std::string& key) const override { return inner.get(key); }
  std::vector<std::string> keys() const override { return inner.keys(); }
  bool write(const std::vector<Change>& changes) override {
    for (const auto& [key, value] : changes) ++writes[key];
    return inner.write(changes);
  }
  std::unique_lock<std::recursive_mutex> lock() const override { return inner.lock(); }
  MemoryDefaults inner;
  std::map<std::string, int> writes;
};

// What the model waits for the store to do after the person's action.
AppModel::KeyringCall action(const QString& last) {
  return last == "out" ? AppModel::KeyringCall::removing : AppModel::KeyringCall::saving;
}

std::string dayKey(double dayIndex) {
  QDateTime day =
      QDateTime::fromSecsSinceEpoch(static_cast<qint64>(dayIndex * 86400 + referenceEpochUnix), Qt::UTC);
  return day.toString("yyyy-MM-dd").toStdString();
}

// What a pass at `now` must send and hold back for the generated phone (UTC days).
struct Plan {
  std::vector<std::string> send, waiting;
};

Plan planFor(const fixture::Manifest& manifest, Timestamp at) {
  const auto& events = manifest.devices.at(0).events;
  double first = std::floor(events.front().time / 86400), last = std::floor(events.back().time / 86400);
  double today = std::floor(at / 86400);
  Plan plan;
  for (double day = std::max(first, today - 30); day < today; ++day) {
    (day < last ? plan.send : plan.waiting).push_back(dayKey(day));
  }
  return plan;
}

QString sentMessage(const Plan& plan) {
  return plan.send.empty() ? QString("Tudo em dia.") : QString("%1 dia(s) enviado(s).").arg(plan.send.size());
}

// Blocks every thread of the pool the model's work runs on, so work queued
// meanwhile waits; release() lets it go.
class PoolBlocker {
 public:
  PoolBlocker() {
    for (int i = 0; i < QThreadPool::globalInstance()->maxThreadCount(); ++i) {
      blocked_.append(QtConcurrent::run([this] {
        started_.release();
        gate_.acquire();
      }));
    }
    for (int i = 0; i < blocked_.size(); ++i) {
      started_.acquire();
    }
  }
  ~PoolBlocker() { release(); }
  void release() {
    for (int i = 0; i < blocked_.size(); ++i) {
      gate_.release();
    }
    blocked_.clear();
  }

 private:
  std::counting_semaphore<> started_{0};
  std::counting_semaphore<> gate_{0};
  QList<QFuture<void>> blocked_;
};

}  // namespace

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
    QCOMPARE(AppModel::syncOkMessage(result),
             QString("sync ok: Tudo em dia. enviados=[] aguardando=[] aparelho=-"));
    result.waiting = {"2025-03-06"};
    result.device = RemoteDevice{};
    result.device->id = "X";
    QCOMPARE(AppModel::syncOkMessage(result),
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

  // --- Expired tokens ---

  void anExpiredTokenFoundAtStart() {
    ModelInputs inputs(service.origin());
    std::string token = service.tokenFor(ServiceRig::ana);
    inputs.storeToken(token);
    test::writePhone(inputs.home(), now, 3);
    service.admin("expire", {{"token", token}});
    auto model = started(inputs);
    QCOMPARE(model->state().lastError, expiredText);
    QVERIFY(!model->state().signedIn);
    QTRY_VERIFY(!inputs.storedToken().has_value());  // removed on the keyring's thread
    QCOMPARE(model->state().phase, Phase::signedOut);
    QVERIFY(!model->state().lastRun.has_value());
    QVERIFY(!SyncState(*inputs.state).lastRun().has_value());
    // The expiry is in the log, as one found by a pass is.
    QCOMPARE(logLines(inputs), (QList<QByteArray>{nowStamp + "conta: " + expiredText.toUtf8()}));
    QVERIFY(service.daysReceived(ServiceRig::ana).empty());

    // Started again before signing in, the agent still says why it is signed out.
    model.reset();
    inputs.reopenStores();
    model = started(inputs);
    QCOMPARE(model->state().phase, Phase::signedOut);
    QCOMPARE(model->state().lastError, expiredText);
    QCOMPARE(model->state().attention, AppModel::Attention::sessionExpired);
    QCOMPARE(logLines(inputs).size(), 1);

    // Once signed in again, a later start says nothing of it.
    QVERIFY(waitFor(model->signedIn(QString::fromStdString(service.tokenFor(ServiceRig::ana)))));
    model->signOut();
    model.reset();
    inputs.reopenStores();
    model = started(inputs);
    QVERIFY(!model->state().lastError.has_value());
    QCOMPARE(model->state().attention, AppModel::Attention::none);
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

  // A token refused before anything worked with it was never a session: it
  // is said as refused, for where it came from, and nobody is alerted. One
  // that worked and is refused later is the expired session.
  void aNewTokenRefusedIsNoExpiredSession_data() {
    QTest::addColumn<QString>("source");     // pasted, email, browser
    QTest::addColumn<QString>("refusedBy");  // summary, pass (after a summary that failed), later (summary)
    QTest::addColumn<QString>("error");      // what the model says
    QTest::addColumn<int>("refusedToken");   // the source the view reads; -1: none
    QTest::addColumn<bool>("attention");     // the session expired is told
    const QString pasted = "O Vumo não aceitou este token. Copie-o de novo da página Tempo de tela.";
    using Source = AppModel::TokenSource;
    QTest::newRow("pasted, refused by the summary") << "pasted"
                                                    << "summary" << pasted << int(Source::pasted) << false;
    QTest::newRow("pasted, refused by the first pass") << "pasted"
                                                       << "pass" << pasted << int(Source::pasted) << false;
    QTest::newRow("e-mail sign-in, refused by the summary")
        << "email"
        << "summary"
        << "O Vumo não aceitou a entrada com e-mail e senha. Entre de novo." << int(Source::email) << false;
    QTest::newRow("browser account, refused once confirmed")
        << "browser"
        << "summary"
        << "O Vumo não reconheceu a conta devolvida pelo navegador; nada foi guardado. Entre de novo."
        << int(Source::browser) << false;
    QTest::newRow("pasted, worked, refused later") << "pasted"
                                                   << "later" << expiredText << -1 << true;
  }

  void aNewTokenRefusedIsNoExpiredSession() {
    QFETCH(QString, source);
    QFETCH(QString, refusedBy);
    QFETCH(QString, error);
    QFETCH(int, refusedToken);
    QFETCH(bool, attention);
    ModelInputs inputs(service.origin());
    test::writePhone(inputs.home(), now, 3);
    auto model = started(inputs);
    bool alerted = false;
    connect(model.get(), &AppModel::stateChanged, this,
            [&] { alerted = alerted || model->state().attention != AppModel::Attention::none; });
    const nlohmann::json summary = {{"method", "GET"}, {"path", "/api/mobile/summary"}};
    const nlohmann::json upload = {{"method", "POST"}, {"path", "/api/usage"}, {"status", 401}};
    auto fault = [](nlohmann::json fault, nlohmann::json more) {
      fault.update(more);
      return fault;
    };
    if (refusedBy == "summary") {
      // The browser's account is asked about first, which the service answers.
      service.admin("fail", fault(summary, {{"status", 401}, {"after", source == "browser" ? 1 : 0}}));
    } else if (refusedBy == "pass") {
      service.admin("fail", fault(summary, {{"status", 503}}));
      service.admin("fail", upload);
    }
    const QString token = QString::fromStdString(service.tokenFor(ServiceRig::ana));
    if (source == "pasted") {
      QVERIFY(waitFor(model->signedIn(token, AppModel::TokenSource::pasted)));
    } else if (source == "email") {
      QVERIFY(waitFor(model->signIn(ServiceRig::ana, ServiceRig::password)));
      QTRY_VERIFY_WITH_TIMEOUT(!model->state().signedIn, 10000);
    } else {
      model->startBrowserSignIn();
      QVERIFY(model->openCallback(QUrl(QStringLiteral("vumoapp://auth?token=") + token)));
      QTRY_VERIFY_WITH_TIMEOUT(model->state().pendingAccount && model->state().pendingAccount->checked,
                               10000);
      QVERIFY(waitFor(model->usePendingAccount()));
    }
    if (refusedBy == "later") {
      QTRY_VERIFY_WITH_TIMEOUT(model->state().lastResult.has_value(), 10000);
      service.admin("expire", {{"token", token.toStdString()}});
      QVERIFY(waitFor(model->loadAccount()));
    }
    QVERIFY(!model->state().signedIn);
    QTRY_VERIFY(!inputs.storedToken());  // removed on the keyring's thread
    QCOMPARE(model->state().lastError, std::optional(error));
    QCOMPARE(model->state().refusedToken.has_value(), refusedToken >= 0);
    if (refusedToken >= 0) QCOMPARE(int(*model->state().refusedToken), refusedToken);
    QCOMPARE(alerted, attention);
    QCOMPARE(model->state().attention,
             attention ? AppModel::Attention::sessionExpired : AppModel::Attention::none);
    QVERIFY(logLines(inputs).last().endsWith(error.toUtf8()));
    QVERIFY(service.daysReceived(ServiceRig::ana).empty() || refusedBy == "later");
    // Anything said afterwards is no longer about that token.
    model->setLastError(text("outro erro"));
    QVERIFY(!model->state().refusedToken);
  }

  // --- Signing in and out ---

  void signInWithAWrongPassword() {
    ModelInputs inputs(service.origin());
    AppModel model(inputs.services());
    QVERIFY(waitFor(model.signIn(ServiceRig::ana, "errada")));
    QCOMPARE(model.state().lastError, text("E-mail ou senha incorretos."));
    QVERIFY(!model.state().signedIn);
    QCOMPARE(model.state().phase, Phase::signedOut);
  }

  void signIn_data() {
    QTest::addColumn<QString>("sessionAnswer");  // empty: the service's own
    QTest::addColumn<QStringList>("names");      // every accountName the model shows, in order
    QTest::newRow("with a user") << QString() << QStringList{"Ana Lima"};
    QTest::newRow("a user with only an e-mail") << R"({"token":"%1","user":{"email":"ana@example.com"}})"
                                                << QStringList{"ana@example.com", "Ana Lima"};
    // The summary then names the account.
    QTest::newRow("a token without user") << R"({"token":"%1"})" << QStringList{"Ana Lima"};
  }

  void signIn() {
    QFETCH(QString, sessionAnswer);
    QFETCH(QStringList, names);
    ModelInputs inputs(service.origin());
    auto plan = planFor(test::writePhone(inputs.home(), now, 3), now);
    if (!sessionAnswer.isEmpty()) {
      QString body = sessionAnswer.arg(QString::fromStdString(service.tokenFor(ServiceRig::ana)));
      service.admin("fail", {{"method", "POST"},
                             {"path", "/api/mobile/session"},
                             {"status", 200},
                             {"body", body.toStdString()}});
    }
    auto model = started(inputs);
    model->setLastError(text("antes"));
    QStringList shown;
    std::optional<QString> name = model->state().accountName;
    connect(model.get(), &AppModel::stateChanged, this, [&] {
      if (model->state().accountName == name) return;
      name = model->state().accountName;
      shown.append(name.value_or("(absent)"));
    });
    QVERIFY(waitFor(model->signIn(ServiceRig::ana, ServiceRig::password)));
    QVERIFY(model->state().signedIn);
    QCOMPARE(inputs.storedToken(), test::tokenInUse(*model)->toStdString());
    QVERIFY(!model->state().lastError.has_value());
    QTRY_VERIFY_WITH_TIMEOUT(model->state().phase == Phase::ready || model->state().phase == Phase::syncing,
                             10000);
    // Then the account's name and a first pass.
    QTRY_VERIFY_WITH_TIMEOUT(model->state().lastResult.has_value(), 10000);
    QCOMPARE(shown, names);
    QCOMPARE(service.daysReceived(ServiceRig::ana), plan.send);
  }

  void loadAccount_data() {
    QTest::addColumn<QString>("summary");
    QTest::addColumn<QString>("name");  // "(absent)" when there is none
    QTest::newRow("name") << R"({"user":{"name":"Ana","email":"a@x"}})"
                          << "Ana";
    QTest::newRow("e-mail only") << R"({"user":{"email":"a@x"}})"
                                 << "a@x";
    QTest::newRow("name not text") << R"({"user":{"name":7,"email":"a@x"}})"
                                   << "a@x";
    QTest::newRow("neither") << R"({"user":{}})"
                             << "conectado";
    // What the panel and the tooltip show of a name is inert text.
    QTest::newRow("name with line breaks and bidi controls")
        << R"({"user":{"name":"Ana\n\n\u202eLima\u2066\u200b","email":"a@x"}})"
        << "Ana Lima";
    QTest::newRow("name of controls only") << R"({"user":{"name":"\u202e\n\t","email":"a\u202e@x"}})"
                                           << "a@x";
    QTest::newRow("a very long name") << QStringLiteral(R"({"user":{"name":"%1"}})").arg(QString(500, u'y'))
                                      << QString(64, u'y') + QChar(0x2026);
    QTest::newRow("no user") << R"({"plan":"free"})"
                             << "conectado";
    QTest::newRow("user not an object") << R"({"user":"Ana"})"
                                        << "conectado";
    QTest::newRow("not an object") << R"([1,2])"
                                   << "conectado";
    QTest::newRow("offline") << "offline"
                             << "(absent)";
    QTest::newRow("server error") << "500"
                                  << "(absent)";
  }

  void loadAccount() {
    QFETCH(QString, summary);
    QFETCH(QString, name);
    ModelInputs inputs(summary == "offline" ? std::string("http://127.0.0.1:9") : service.origin());
    inputs.storeToken(service.tokenFor(ServiceRig::ana));
    if (summary == "500") {
      service.admin("fail",
                    {{"method", "GET"}, {"path", "/api/mobile/summary"}, {"status", 500}, {"count", -1}});
    } else if (summary != "offline") {
      service.admin("fail", {{"method", "GET"},
                             {"path", "/api/mobile/summary"},
                             {"status", 200},
                             {"count", -1},
                             {"body", summary.toStdString()}});
    }
    auto model = started(inputs);
    QCOMPARE(model->state().accountName.value_or("(absent)"), name);
    QVERIFY(!model->state().lastError.has_value());
    QVERIFY(model->state().signedIn);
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

  // An answer about a token the user has left must not act on the new account.
  void aLateAnswerForTheOldAccountIsIgnored() {
    ModelInputs inputs(service.origin());
    std::string old = service.tokenFor(ServiceRig::ana);
    inputs.storeToken(old);
    service.admin("expire", {{"token", old}});
    service.admin("delay", {{"method", "GET"}, {"path", "/api/mobile/summary"}, {"ms", 300}});
    AppModel model(inputs.services());
    QTest::qWait(50);  // the start-up summary request is on its way
    model.signOut();
    model.signedIn(QString::fromStdString(service.tokenFor(ServiceRig::bruno)));
    QVERIFY(waitFor(model.startup()));
    QTRY_COMPARE_WITH_TIMEOUT(model.state().accountName, text("Bruno"), 10000);
    QVERIFY(model.state().signedIn);
    QVERIFY(!model.state().lastError.has_value());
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

  // --- Secret store ---

  // A keyring locked at login holds the account: the model asks to unlock
  // it, sends nothing and deletes nothing meanwhile, and goes on by itself
  // once it is unlocked, by its prompt or from outside.
  void aLockedKeyringIsWaitedFor_data() {
    QTest::addColumn<bool>("byPrompt");
    QTest::newRow("unlocked through the prompt asked again") << true;
    QTest::newRow("unlocked from outside") << false;
  }
  void aLockedKeyringIsWaitedFor() {
    QFETCH(bool, byPrompt);
    ModelInputs inputs(service.origin());
    const std::string token = service.tokenFor(ServiceRig::ana);
    inputs.storeToken(token);
    auto plan = planFor(test::writePhone(inputs.home(), now, 3), now);
    inputs.tokenStore->failure = TokenStore::Failure::locked;
    auto model = started(inputs);
    QVERIFY(!model->state().signedIn);
    QCOMPARE(model->state().phase, Phase::signedOut);
    QCOMPARE(model->state().keyring, Keyring::locked);
    QVERIFY(model->state().keyringLocked());
    QCOMPARE(model->state().attention, AppModel::Attention::keyringLocked);
    // The store's own prompt was asked for at once, and it is still open.
    QCOMPARE(inputs.tokenStore->unlocks, 1);
    QVERIFY(model->state().unlockingKeyring);
    QVERIFY(waitFor(model->unlockKeyring()));  // one prompt at a time
    QCOMPARE(inputs.tokenStore->unlocks, 1);
    QVERIFY(logLines(inputs).contains(
        nowStamp + "chaveiro: O chaveiro está trancado. Destranque-o para o Vumo continuar."));

    // Dismissed: still locked, not signed out, and no prompt again by itself.
    inputs.tokenStore->answerUnlock(false);
    QTRY_VERIFY_WITH_TIMEOUT(!model->state().unlockingKeyring, 10000);
    QCOMPARE(model->state().keyring, Keyring::locked);
    QCOMPARE(inputs.tokenStore->unlocks, 1);
    QVERIFY(waitFor(model->syncNow()));
    model->refreshPhase();
    QCOMPARE(model->state().phase, Phase::signedOut);
    QVERIFY(service.daysReceived(ServiceRig::ana).empty());
    QCOMPARE(inputs.tokenStore->removals, 0);
    QCOMPARE(inputs.storedToken(), token);

    if (byPrompt) {
      auto asked = model->unlockKeyring();
      QCOMPARE(inputs.tokenStore->unlocks, 2);
      inputs.tokenStore->answerUnlock(true);
      QVERIFY(waitFor(asked));
    } else {
      inputs.tokenStore->become(std::nullopt);
    }
    QTRY_COMPARE(model->state().keyring, Keyring::available);
    QCOMPARE(test::tokenInUse(model), QString::fromStdString(token));
    QCOMPARE(model->state().attention, AppModel::Attention::none);
    QTRY_COMPARE_WITH_TIMEOUT(service.daysReceived(ServiceRig::ana), plan.send, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(model->state().lastResult, sentMessage(plan), 10000);
    QCOMPARE(model->state().accountName, text("Ana Lima"));
    QCOMPARE(inputs.tokenStore->saves, 0);
    QCOMPARE(inputs.tokenStore->removals, 0);
    QCOMPARE(inputs.storedToken(), token);
  }

  // With no keyring at all the model says so and asks for no unlock; a
  // sign-in holds for the run, and is kept once a keyring appears.
  void noKeyringIsSaidAndATokenIsKeptWhenOneAppears() {
    ModelInputs inputs(service.origin());
    inputs.tokenStore->failure = TokenStore::Failure::noService;
    auto model = started(inputs);
    QCOMPARE(model->state().keyring, Keyring::noService);
    QCOMPARE(model->state().phase, Phase::signedOut);
    QCOMPARE(inputs.tokenStore->unlocks, 0);
    QVERIFY(logLines(inputs).contains(
        nowStamp +
        "chaveiro: Nenhum chaveiro atende nesta sessão, então o token não fica guardado. Instale "
        "ou abra um chaveiro como o GNOME Keyring ou o Serviço Secreto do KeePassXC."));

    const std::string token = service.tokenFor(ServiceRig::ana);
    QVERIFY(waitFor(model->signedIn(QString::fromStdString(token))));
    QVERIFY(!model->state().tokenKept);
    QVERIFY(!inputs.storedToken());

    // A keyring that appears locked is asked to unlock before anything is written to it.
    inputs.tokenStore->become(TokenStore::Failure::locked);
    QTRY_COMPARE(model->state().keyring, Keyring::locked);
    QCOMPARE(inputs.tokenStore->unlocks, 1);
    QVERIFY(!model->state().tokenKept);
    inputs.tokenStore->answerUnlock(true);
    QTRY_VERIFY_WITH_TIMEOUT(model->state().tokenKept, 10000);
    QCOMPARE(model->state().keyring, Keyring::available);
    QCOMPARE(inputs.storedToken(), token);
    QCOMPARE(test::tokenInUse(model), QString::fromStdString(token));
  }

  // An empty keyring, or one unlocked while signed out, is only read again
  // when it may answer differently; a refused save is said as before.
  void aStoreThatAnswersIsNotWaitedFor() {
    ModelInputs inputs;
    auto model = started(inputs);
    QCOMPARE(model->state().keyring, Keyring::available);
    QSignalSpy token(model.get(), &AppModel::stateChanged);
    inputs.tokenStore->token = "a token stored behind the agent's back";
    inputs.tokenStore->become(std::nullopt);
    QVERIFY(!model->state().signedIn);
    QCOMPARE(token.count(), 0);
    QCOMPARE(inputs.tokenStore->unlocks, 0);

    inputs.tokenStore->token.reset();
    inputs.tokenStore->refuses = true;
    model->signedIn(QStringLiteral("t"));
    QTRY_VERIFY(!model->state().tokenKept);
    QCOMPARE(logLines(inputs).last(), nowStamp + "chaveiro: " + AppModel::tokenNotKeptText.toUtf8());
  }

  // The store's calls run on a thread of their own, in the order asked, so
  // its answers, however late, leave what the person did last: a token read
  // at start never replaces a sign-in or undoes a sign-out made meanwhile.
  // Asked again while the store waits, the calls are given up and the last
  // word asked anew.
  void keyringCallsGoInTheOrderAsked_data() {
    QTest::addColumn<bool>("heldFromStart");  // else held once started
    QTest::addColumn<bool>("askedAgain");
    QTest::addColumn<QStringList>("actions");  // "in <token>" or "out"
    QTest::addColumn<QStringList>("calls");
    QTest::addColumn<QString>("kept");  // empty: none
    QTest::newRow("signed in, then out at once") << false << false << QStringList{"in new", "out"}
                                                 << QStringList{"load", "save new", "remove"} << QString();
    QTest::newRow("signed out, then in at once") << false << false << QStringList{"out", "in new"}
                                                 << QStringList{"load", "remove", "save new"} << "new";
    QTest::newRow("signed in while the start's read waits")
        << true << false << QStringList{"in new"} << QStringList{"load", "save new"} << "new";
    QTest::newRow("signed out while the start's read waits")
        << true << false << QStringList{"out"} << QStringList{"load", "remove"} << QString();
    QTest::newRow("signed in, then out, asked again")
        << false << true << QStringList{"in new", "out"}
        << QStringList{"load", "save new (stopped)", "remove (stopped)", "remove"} << QString();
    QTest::newRow("signed out, then in, asked again")
        << false << true << QStringList{"out", "in new"}
        << QStringList{"load", "remove (stopped)", "save new (stopped)", "save new"} << "new";
  }
  void keyringCallsGoInTheOrderAsked() {
    QFETCH(bool, heldFromStart);
    QFETCH(bool, askedAgain);
    QFETCH(QStringList, actions);
    QFETCH(QStringList, calls);
    QFETCH(QString, kept);
    ModelInputs inputs;
    inputs.storeToken("old");
    if (heldFromStart) inputs.tokenStore->hold();
    AppModel model(inputs.services());
    if (!heldFromStart) {
      QVERIFY(waitFor(model.startup()));
      QCOMPARE(test::tokenInUse(model), text("old"));
      inputs.tokenStore->hold();
    }
    for (const QString& action : actions) {
      if (action == "out") {
        model.signOut();
      } else {
        model.signedIn(action.mid(3));
      }
    }
    // Nothing has answered yet, and the state says what it waits for.
    QTRY_COMPARE(model.state().keyringCall, action(actions.last()));
    if (askedAgain) {
      model.retryKeyring();
      QTRY_COMPARE(inputs.tokenStore->calls().size(), calls.size() - 1);
      QCOMPARE(model.state().keyringCall, action(actions.last()));
    }
    inputs.tokenStore->release();
    QTRY_COMPARE(model.state().keyringCall, AppModel::KeyringCall::none);
    QVERIFY(waitFor(model.startup()));
    QCOMPARE(inputs.tokenStore->calls(), calls);
    const auto expected = kept.isEmpty() ? std::nullopt : std::optional(kept);
    QCOMPARE(inputs.storedToken(), expected ? std::optional(expected->toStdString()) : std::nullopt);
    QCOMPARE(test::tokenInUse(model), expected);
    QVERIFY(model.state().tokenKept);
    QCOMPARE(inputs.tokenStore->callsOnMainThread.load(), 0);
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

  // A store that has not answered within the model's patience is said, the
  // first phase is published without it (the setup window is not held
  // back), and the person may ask again: the waiting call is given up.
  void aSilentKeyringIsSaidAndAskedAgain() {
    ModelInputs inputs;
    inputs.storeToken("kept");
    inputs.tokenStore->hold();
    auto services = inputs.services();
    services.keyringPatience = std::chrono::milliseconds(100);
    AppModel model(std::move(services));
    QCOMPARE(model.state().keyringCall, AppModel::KeyringCall::reading);
    QVERIFY(!model.state().keyringSilent);
    QVERIFY(waitFor(model.firstPhase()));
    QCOMPARE(model.state().phase, Phase::signedOut);
    QTRY_VERIFY(model.state().keyringSilent);
    auto again = model.retryKeyring();
    QTRY_COMPARE(inputs.tokenStore->calls(), QStringList{"load (stopped)"});
    QVERIFY(!again.isFinished());
    QCOMPARE(model.state().keyringCall, AppModel::KeyringCall::reading);
    inputs.tokenStore->release();
    QVERIFY(waitFor(again));
    QVERIFY(waitFor(model.startup()));
    QCOMPARE(test::tokenInUse(model), text("kept"));
    QVERIFY(!model.state().keyringSilent);
    QCOMPARE(model.state().keyringCall, AppModel::KeyringCall::none);
    QCOMPARE(inputs.tokenStore->calls(), (QStringList{"load (stopped)", "load"}));
  }

  // The windows get the addresses they need from the model, and the token
  // only inside the dashboard's, which goes to its helper; the state says
  // signedIn and nothing more of it.
  void theWindowsGetAddressesNotTheToken() {
    ModelInputs inputs;
    auto model = started(inputs);
    QCOMPARE(model->webSignInURL(), QUrl(QStringLiteral("http://127.0.0.1:9/mobile/login")));
    QCOMPARE(model->dashboardURL(), std::nullopt);
    QVERIFY(!model->state().signedIn);
    model->signedIn(QStringLiteral("a b&c"));
    QVERIFY(model->state().signedIn);
    QVERIFY(model->dashboardURL()->startsWith(QStringLiteral("http://127.0.0.1:9/mobile/enter?token=")));
    QCOMPARE(test::tokenInUse(model), text("a b&c"));
    model->signOut();
    QCOMPARE(model->dashboardURL(), std::nullopt);
    QVERIFY(!model->state().signedIn);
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
