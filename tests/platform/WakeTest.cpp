#include <QDBusConnection>
#include <QSignalSpy>
#include <QTest>

#include "TestHelpers.h"
#include "linux/LogindWake.h"

using namespace vumo;

class WakeTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  // Only logind, the owner of its name, may wake the agent; the bus delivers
  // every sender's signals in order, so a later accepted signal proves the
  // earlier ones were seen and dropped.
  void onlyTheNameOwnerWakesTheAgent() {
    test::PrivateBus bus;
    QVERIFY2(bus.running(), "dbus-daemon did not start");
    QDBusConnection connection = QDBusConnection::connectToBus(bus.address(), "agent");
    QVERIFY(connection.isConnected());
    LogindWake wake(connection);
    QVERIFY(wake.listening());
    QSignalSpy woke(&wake, &Wake::woke);

    QVERIFY(bus.emitPrepareForSleep(false, /*ownName=*/false));  // anyone can send this
    QVERIFY(bus.emitPrepareForSleep(true, /*ownName=*/true));    // going to sleep, not waking
    QVERIFY(bus.emitPrepareForSleep(false, /*ownName=*/true));
    QTRY_COMPARE_WITH_TIMEOUT(woke.count(), 1, 10000);

    QVERIFY(bus.emitPrepareForSleep(false, /*ownName=*/false));
    QVERIFY(bus.emitPrepareForSleep(false, /*ownName=*/true));
    QTRY_COMPARE_WITH_TIMEOUT(woke.count(), 2, 10000);
    QTest::qWait(100);
    QCOMPARE(woke.count(), 2);
    QDBusConnection::disconnectFromBus("agent");
  }

  void withoutABusNothingIsRegistered() {
    QDBusConnection none = QDBusConnection::connectToBus("unix:path=/nonexistent/vumo-bus", "none");
    QVERIFY(!none.isConnected());
    LogindWake wake(none);
    QVERIFY(!wake.listening());
    QDBusConnection::disconnectFromBus("none");
  }
};

QTEST_GUILESS_MAIN(WakeTest)
#include "WakeTest.moc"
