#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <limits>

#include "Fakes.h"
#include "SyncTriggers.h"

using namespace vumo;
using namespace std::chrono_literals;
using APIError = VumoAPI::APIError;
using Case = Syncer::Failure::Case;

namespace {

Syncer::Failure uploadFailure(APIError error) { return Syncer::Failure::upload(std::move(error)); }
const Syncer::Failure offline = uploadFailure(APIError::network("não foi possível conectar ao servidor"));
const Syncer::Failure unavailable = uploadFailure(APIError::server(503, ""));

// Timings short enough to watch the timers fire.
SyncTriggers::Timing quick() {
  SyncTriggers::Timing timing;
  timing.retryDelays = {10min};  // out of the way unless a case wants it
  timing.networkGrace = 20ms;
  timing.wakeNetworkWait = 300ms;
  return timing;
}

}  // namespace

class SyncTriggersTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void init() {
    regular.setInterval(2h);
    regular.start();
  }

  // 1, 5, 15, then 60 minutes; after a success the first delay again.
  void retryDelaysGrowAndStartOverAfterASuccess() {
    SyncTriggers triggers({}, nullptr, &regular);
    QList<std::optional<std::chrono::milliseconds>> seen;
    for (const auto& failure : {offline, unavailable, uploadFailure(APIError::tooManyAttempts()),
                                uploadFailure(APIError::network("tempo esgotado")), offline}) {
      triggers.passStarted();
      QCOMPARE(triggers.pendingRetry(), std::nullopt);  // the pass covers a pending retry
      triggers.passFailed(failure);
      seen.append(triggers.pendingRetry());
    }
    const QList<std::optional<std::chrono::milliseconds>> grown{1min, 5min, 15min, 60min, 60min};
    QCOMPARE(seen, grown);
    triggers.passStarted();
    triggers.passSucceeded();
    QCOMPARE(triggers.pendingRetry(), std::nullopt);
    triggers.passStarted();
    triggers.passFailed(unavailable);
    QCOMPARE(triggers.pendingRetry(), std::optional<std::chrono::milliseconds>(1min));
    triggers.reset();  // signed out
    QCOMPARE(triggers.pendingRetry(), std::nullopt);
    triggers.passStarted();
    triggers.passFailed(offline);
    QCOMPARE(triggers.pendingRetry(), std::optional<std::chrono::milliseconds>(1min));
  }

  // "Too many attempts" is waited for: at least 5 minutes, or the service's
  // Retry-After, at most 60 minutes, and never less than the schedule's step.
  void tooManyAttemptsIsWaitedFor_data() {
    QTest::addColumn<int>("failuresBefore");  // passing failures before the 429
    QTest::addColumn<qint64>("retryAfter");   // seconds; -1: none sent
    QTest::addColumn<int>("minutes");
    QTest::newRow("no Retry-After") << 0 << qint64{-1} << 5;
    QTest::newRow("a Retry-After under 5 minutes") << 0 << qint64{30} << 5;
    QTest::newRow("a Retry-After of 10 minutes") << 0 << qint64{600} << 10;
    QTest::newRow("a Retry-After of 2 hours") << 0 << qint64{7200} << 60;
    QTest::newRow("a Retry-After past any clock") << 0 << std::numeric_limits<qint64>::max() << 60;
    QTest::newRow("third in a row") << 2 << qint64{-1} << 15;
  }

  void tooManyAttemptsIsWaitedFor() {
    QFETCH(int, failuresBefore);
    QFETCH(qint64, retryAfter);
    QFETCH(int, minutes);
    SyncTriggers triggers({}, nullptr, &regular);
    for (int i = 0; i < failuresBefore; ++i) {
      triggers.passStarted();
      triggers.passFailed(unavailable);
    }
    triggers.passStarted();
    triggers.passFailed(uploadFailure(APIError::tooManyAttempts(
        retryAfter < 0 ? std::nullopt : std::optional(std::chrono::seconds(retryAfter)))));
    QCOMPARE(triggers.pendingRetry(),
             std::optional<std::chrono::milliseconds>(std::chrono::minutes(minutes)));
    QVERIFY(triggers.holdsBack());
  }

  // While the service's pause lasts, a wake or the network's return starts
  // nothing; the retry that ends it does, and a success lifts it.
  void thePauseHoldsTheOtherTriggersBack() {
    auto network = std::make_shared<test::FakeReachability>();
    auto timing = quick();
    SyncTriggers::Clock::time_point clock{};
    timing.now = [&clock] { return clock; };
    SyncTriggers triggers(timing, network, &regular);
    QSignalSpy due(&triggers, &SyncTriggers::due);
    triggers.passStarted();
    triggers.passFailed(offline);
    triggers.passStarted();
    triggers.passFailed(uploadFailure(APIError::tooManyAttempts(std::chrono::seconds(600))));
    triggers.woke();
    network->goOffline();
    network->comeOnline();
    QTest::qWait(100);
    QCOMPARE(due.count(), 0);
    QVERIFY(triggers.holdsBack());
    clock += 10min;
    QVERIFY(!triggers.holdsBack());
    triggers.woke();
    QCOMPARE(due.count(), 1);

    clock += 1min;
    triggers.passStarted();
    triggers.passFailed(uploadFailure(APIError::tooManyAttempts()));
    QVERIFY(triggers.holdsBack());
    triggers.passStarted();  // the user asked for it
    triggers.passSucceeded();
    QVERIFY(!triggers.holdsBack());
  }

  // What the user or the account must fix is not retried.
  void failuresThatDoNotPassNeverRetry() {
    SyncTriggers triggers({}, nullptr, &regular);
    triggers.passStarted();
    triggers.passFailed(offline);
    for (const auto& failure :
         {uploadFailure(APIError::unauthorized()), uploadFailure(APIError::invalidCredentials()),
          uploadFailure(APIError::server(422, "bad_date")), uploadFailure(APIError::server(404, "")),
          Syncer::Failure::of(Case::noPermission), Syncer::Failure::of(Case::noPhone),
          Syncer::Failure::of(Case::noStream), Syncer::Failure::of(Case::notSignedIn)}) {
      triggers.passStarted();
      triggers.passFailed(failure);
      QCOMPARE(triggers.pendingRetry(), std::nullopt);
    }
  }

  // A retry the regular timer would overtake is left to it.
  void noRetryLaterThanTheRegularTimer() {
    regular.start(10min);
    SyncTriggers triggers({}, nullptr, &regular);
    triggers.passStarted();
    triggers.passFailed(offline);
    QCOMPARE(triggers.pendingRetry(), std::optional<std::chrono::milliseconds>(1min));
    triggers.passStarted();
    triggers.passFailed(offline);
    QCOMPARE(triggers.pendingRetry(), std::optional<std::chrono::milliseconds>(5min));
    triggers.passStarted();
    triggers.passFailed(offline);
    QCOMPARE(triggers.pendingRetry(), std::nullopt);  // 15 minutes: the regular pass comes first
    QVERIFY(regular.isActive());
  }

  void anArmedRetryComesDue() {
    auto timing = quick();
    timing.retryDelays = {20ms};
    SyncTriggers triggers(timing, nullptr, &regular);
    QSignalSpy due(&triggers, &SyncTriggers::due);
    triggers.passStarted();
    triggers.passFailed(unavailable);
    QTRY_COMPARE_WITH_TIMEOUT(due.count(), 1, 5000);
  }

  // The network returning matters only after the network failed.
  void theNetworkComingBack_data() {
    QTest::addColumn<int>("last");  // 0: a network failure, 1: a 503, 2: a success
    QTest::addColumn<int>("passes");
    QTest::newRow("after a network failure") << 0 << 1;
    QTest::newRow("after a service error") << 1 << 0;
    QTest::newRow("after a success") << 2 << 0;
  }

  void theNetworkComingBack() {
    QFETCH(int, last);
    QFETCH(int, passes);
    auto network = std::make_shared<test::FakeReachability>();
    SyncTriggers triggers(quick(), network, &regular);
    QSignalSpy due(&triggers, &SyncTriggers::due);
    triggers.passStarted();
    if (last == 2) {
      triggers.passSucceeded();
    } else {
      triggers.passFailed(last == 0 ? offline : unavailable);
    }
    network->goOffline();
    network->comeOnline();
    QCOMPARE(due.count(), 0);  // not before the grace
    QTest::qWait(200);
    QCOMPARE(due.count(), passes);
  }

  // A network that comes and goes keeps the schedule: its return brings the
  // step's retry forward once, and the step still lasts its full length.
  void aFlappingNetworkKeepsTheSchedule() {
    auto network = std::make_shared<test::FakeReachability>();
    auto timing = quick();
    timing.retryDelays = {1min, 5min, 15min, 60min};
    SyncTriggers::Clock::time_point clock{};
    timing.now = [&clock] { return clock; };
    SyncTriggers triggers(timing, network, &regular);
    QSignalSpy due(&triggers, &SyncTriggers::due);
    // Every pass fails for the network, as while it flaps.
    connect(&triggers, &SyncTriggers::due, this, [&triggers] {
      triggers.passStarted();
      triggers.passFailed(offline);
    });
    const auto flap = [&](int times) {
      for (int i = 0; i < times; ++i) {
        network->goOffline();
        network->comeOnline();
        QTest::qWait(60);
      }
    };
    using Retry = std::optional<std::chrono::milliseconds>;
    triggers.passStarted();
    triggers.passFailed(offline);
    QCOMPARE(triggers.pendingRetry(), Retry(1min));

    flap(5);
    QCOMPARE(due.count(), 1);
    // That pass was the first step's retry: the second step starts when the first would have ended.
    QCOMPARE(triggers.pendingRetry(), Retry(6min));
    clock += 30s;
    flap(3);
    QCOMPARE(due.count(), 1);

    clock += 30s;  // the second step
    flap(5);
    QCOMPARE(due.count(), 2);
    QCOMPARE(triggers.pendingRetry(), Retry(20min));  // 6 + 15 minutes from the start

    // A pass of another trigger failing for the network also counts its step.
    clock += 20min;
    triggers.passStarted();
    triggers.passFailed(offline);
    QCOMPARE(triggers.pendingRetry(), Retry(60min));
    flap(4);
    QCOMPARE(due.count(), 3);
    // Its step ends 80 minutes from here, the next one 60 later: the regular pass comes first.
    QCOMPARE(triggers.pendingRetry(), std::nullopt);
    flap(2);
    QCOMPARE(due.count(), 3);
  }

  // A wake finding no network waits for it, or for a bounded time; with the
  // network up its pass starts at once.
  void aWakeWithoutNetwork_data() {
    QTest::addColumn<bool>("online");
    QTest::addColumn<bool>("networkReturns");
    QTest::addColumn<int>("immediately");
    QTest::addColumn<int>("soon");   // after the grace, well before the bound
    QTest::addColumn<int>("later");  // after the bound
    QTest::newRow("network up") << true << false << 1 << 1 << 1;
    QTest::newRow("the network returns") << false << true << 0 << 1 << 1;
    QTest::newRow("the network stays away") << false << false << 0 << 0 << 1;
  }

  void aWakeWithoutNetwork() {
    QFETCH(bool, online);
    QFETCH(bool, networkReturns);
    QFETCH(int, immediately);
    QFETCH(int, soon);
    QFETCH(int, later);
    auto network = std::make_shared<test::FakeReachability>();
    network->isOnline = online;
    SyncTriggers triggers(quick(), network, &regular);
    QSignalSpy due(&triggers, &SyncTriggers::due);
    triggers.woke();
    QCOMPARE(due.count(), immediately);
    if (networkReturns) {
      network->comeOnline();
    }
    QTest::qWait(100);
    QCOMPARE(due.count(), soon);
    QTest::qWait(500);
    QCOMPARE(due.count(), later);
  }

  // Whatever arrives while a pass runs is absorbed by it; the network coming
  // back during a pass that then fails for the network queues one follow-up.
  void aRunningPassAbsorbsTheTriggers() {
    auto network = std::make_shared<test::FakeReachability>();
    SyncTriggers triggers(quick(), network, &regular);
    QSignalSpy due(&triggers, &SyncTriggers::due);
    triggers.passStarted();
    triggers.woke();
    network->goOffline();
    network->comeOnline();
    network->goOffline();
    network->comeOnline();
    QTest::qWait(100);
    QCOMPARE(due.count(), 0);
    triggers.passFailed(offline);
    QTRY_COMPARE_WITH_TIMEOUT(due.count(), 1, 5000);
    QTest::qWait(100);
    QCOMPARE(due.count(), 1);

    // The pass that follow-up starts cancels a wake still waiting for the network.
    network->goOffline();
    triggers.woke();
    triggers.passStarted();
    triggers.passSucceeded();
    QTest::qWait(500);
    QCOMPARE(due.count(), 1);
  }

 private:
  QTimer regular;
};

QTEST_GUILESS_MAIN(SyncTriggersTest)
#include "SyncTriggersTest.moc"
