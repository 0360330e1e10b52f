// When the user must act: the causes the model works out, the one desktop
// notice per cause through a stand-in notification service on a private bus,
// and the badge the tray mark carries while a cause holds.

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QProcess>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "AppModel.h"
#include "AttentionNotices.h"
#include "Contrast.h"
#include "MenuBarIcon.h"
#include "ModelInputs.h"
#include "ServiceRig.h"
#include "TestHelpers.h"
#include "TrayItem.h"
#include "linux/DesktopNotifier.h"
#include "vumo/ScreenTime.h"

using namespace vumo;
using vumo::test::ModelInputs;
using vumo::test::ServiceRig;
using vumo::test::waitFor;
using Attention = AppModel::Attention;

namespace {

constexpr Timestamp now = ModelInputs::defaultNow;
constexpr double day = 24 * 3600.0;

// The stand-in service, as a process of its own owning the name.
class NotificationServer {
 public:
  explicit NotificationServer(const test::PrivateBus& bus) : record_(dir_.filePath("calls")) {
    process_.start(QStringLiteral(VUMO_TEST_NOTIFICATIONS), {bus.address(), record_});
    while (process_.waitForReadyRead(5000))
      if (process_.readAllStandardOutput().contains("ready")) {
        ready_ = true;
        break;
      }
  }
  ~NotificationServer() {
    process_.terminate();
    process_.waitForFinished(3000);
  }
  bool ready() const { return ready_; }

  // Every call the service got so far from `connection`, one line each. The
  // round trip first makes sure that what the connection sent has arrived.
  QStringList calls(const QDBusConnection& connection) const {
    const QDBusMessage ping = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("GetCapabilities"));
    connection.call(ping, QDBus::Block, 5000);
    return QString::fromUtf8(test::readFile(record_.toStdString()))
        .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  }
  static qsizetype notices(const QStringList& calls) {
    return std::count_if(calls.begin(), calls.end(),
                         [](const QString& c) { return c.startsWith("Notify\t"); });
  }

 private:
  QTemporaryDir dir_;
  QString record_;
  QProcess process_;
  bool ready_ = false;
};

void clickNotice(const QDBusConnection& connection, uint id) {
  QDBusMessage invoke = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
      QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Invoke"));
  invoke.setArguments({id, QStringLiteral("default")});
  connection.call(invoke, QDBus::Block, 5000);
}

}  // namespace

class AttentionTest : public QObject {
  Q_OBJECT

  ServiceRig service;

 private Q_SLOTS:
  void initTestCase() { QVERIFY(service.running()); }
  void init() { service.admin("faults/clear"); }

  // The service refuses the token: one notice that says so, whose action
  // opens the setup window; further triggers add none; a signal from a
  // process that does not own the service's name is not taken as a click;
  // signing in again takes the notice away.
  void anExpiredSessionIsToldOnce() {
    test::PrivateBus bus;
    QVERIFY2(bus.running(), "dbus-daemon did not start");
    NotificationServer server(bus);
    QVERIFY2(server.ready(), "the stand-in notification service did not start");
    QDBusConnection connection = QDBusConnection::connectToBus(bus.address(), QStringLiteral("notices"));
    {
      ModelInputs inputs(service.origin());
      inputs.storeToken(service.tokenFor(ServiceRig::ana));
      test::writePhone(inputs.home(), now, 3);
      service.admin("fail", {{"method", "POST"}, {"path", "/api/usage"}, {"status", 401}});
      AppModel model(inputs.services());
      AttentionNotices notices(
          &model, std::make_shared<DesktopNotifier>(connection, QStringLiteral("app.vumo.Agent")));
      QSignalSpy opened(&notices, &AttentionNotices::openWindow);
      QVERIFY(waitFor(model.startup()));
      QCOMPARE(model.state().attention, Attention::sessionExpired);

      QVERIFY(waitFor(model.syncNow()));
      QVERIFY(waitFor(model.syncIfReady()));
      const QStringList calls = server.calls(connection);
      QCOMPARE(NotificationServer::notices(calls), 1);
      QVERIFY2(calls.constFirst().contains(QStringLiteral("Sessão expirada")),
               qPrintable(calls.constFirst()));
      QVERIFY2(calls.constFirst().endsWith(QStringLiteral("\tdefault,Entrar")),
               qPrintable(calls.constFirst()));

      QDBusConnection forger = QDBusConnection::connectToBus(bus.address(), QStringLiteral("forger"));
      QDBusMessage forged = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/Notifications"),
                                                       QStringLiteral("org.freedesktop.Notifications"),
                                                       QStringLiteral("ActionInvoked"));
      forged << 1u << QStringLiteral("default");
      QVERIFY(forger.send(forged));
      forger.interface()->serviceOwner(QStringLiteral("org.freedesktop.DBus"));
      clickNotice(forger, 1);
      QTRY_COMPARE_WITH_TIMEOUT(opened.count(), 1, 5000);
      QCoreApplication::processEvents();
      QCOMPARE(opened.count(), 1);
      QCOMPARE(opened.constFirst().constFirst().value<WindowId>(), WindowId::setup);
      QDBusConnection::disconnectFromBus(QStringLiteral("forger"));

      service.admin("faults/clear");
      QVERIFY(waitFor(model.signedIn(QString::fromStdString(service.tokenFor(ServiceRig::ana)))));
      QCOMPARE(model.state().attention, Attention::none);
      QCOMPARE(server.calls(connection).constLast(), QStringLiteral("CloseNotification\t1"));
      QCOMPARE(NotificationServer::notices(server.calls(connection)), 1);
    }
    QDBusConnection::disconnectFromBus(QStringLiteral("notices"));
  }

  // A notification service that starts after the session expired (a
  // daemon that comes up late at login) is told the standing cause once.
  void aServiceThatAppearsLateIsToldOnce() {
    test::PrivateBus bus;
    QVERIFY2(bus.running(), "dbus-daemon did not start");
    QDBusConnection connection = QDBusConnection::connectToBus(bus.address(), QStringLiteral("late"));
    {
      ModelInputs inputs(service.origin());
      const std::string token = service.tokenFor(ServiceRig::ana);
      inputs.storeToken(token);
      service.admin("expire", {{"token", token}});
      AppModel model(inputs.services());
      AttentionNotices notices(
          &model, std::make_shared<DesktopNotifier>(connection, QStringLiteral("app.vumo.Agent")));
      QVERIFY(waitFor(model.startup()));
      QCOMPARE(model.state().attention, Attention::sessionExpired);
      // Nothing answered the notice yet.
      QTest::qWait(200);

      NotificationServer server(bus);
      QVERIFY2(server.ready(), "the stand-in notification service did not start");
      QTRY_COMPARE_WITH_TIMEOUT(NotificationServer::notices(server.calls(connection)), 1, 5000);
      QVERIFY2(server.calls(connection).constFirst().contains(QStringLiteral("Sessão expirada")),
               qPrintable(server.calls(connection).constFirst()));
      QTest::qWait(300);
      QCOMPARE(NotificationServer::notices(server.calls(connection)), 1);
    }
    QDBusConnection::disconnectFromBus(QStringLiteral("late"));
  }

  // Passes that keep failing: nothing until 3 days have passed since the
  // first, counted across a restart; then one notice, however many passes
  // still fail; a good pass ends it.
  void daysOfFailuresAreToldOnce() {
    test::PrivateBus bus;
    QVERIFY2(bus.running(), "dbus-daemon did not start");
    NotificationServer server(bus);
    QVERIFY2(server.ready(), "the stand-in notification service did not start");
    QDBusConnection connection = QDBusConnection::connectToBus(bus.address(), QStringLiteral("failures"));
    {
      ModelInputs inputs(service.origin());
      inputs.storeToken(service.tokenFor(ServiceRig::ana));
      test::writePhone(inputs.home(), now, 3);
      service.admin("fail", {{"method", "POST"}, {"path", "/api/usage"}, {"status", 500}, {"count", -1}});
      const auto servicesOf = [&] {
        auto services = inputs.services();
        services.triggerTiming.retryDelays = {std::chrono::hours(10)};  // no retry during the test
        return services;
      };
      auto notifier = std::make_shared<DesktopNotifier>(connection, QStringLiteral("app.vumo.Agent"));
      {
        AppModel first(servicesOf());
        AttentionNotices notices(&first, notifier);
        QVERIFY(waitFor(first.startup()));
        QVERIFY(first.state().lastError.has_value());
        QCOMPARE(first.state().attention, Attention::none);
      }
      inputs.clock.advance(2 * day);
      AppModel model(servicesOf());
      AttentionNotices notices(&model, notifier);
      QVERIFY(waitFor(model.startup()));
      QCOMPARE(model.state().attention, Attention::none);
      QCOMPARE(NotificationServer::notices(server.calls(connection)), 0);

      inputs.clock.advance(1 * day);
      QVERIFY(waitFor(model.syncNow()));
      QCOMPARE(model.state().attention, Attention::failingForDays);
      for (int pass = 0; pass < 2; ++pass) {
        inputs.clock.advance(3600);
        QVERIFY(waitFor(model.syncNow()));
        QCOMPARE(model.state().attention, Attention::failingForDays);
      }
      QStringList calls = server.calls(connection);
      QCOMPARE(NotificationServer::notices(calls), 1);
      QVERIFY2(calls.constLast().contains(QStringLiteral("Há 3 dias nenhum dia pôde ser enviado.")),
               qPrintable(calls.constLast()));

      // The service answers again, and the phone has mirrored meanwhile.
      service.admin("faults/clear");
      test::writePhone(inputs.home(), inputs.clock.now(), 1);
      QVERIFY(waitFor(model.syncNow()));
      QCOMPARE(model.state().lastError, std::nullopt);
      QCOMPARE(model.state().attention, Attention::none);
      calls = server.calls(connection);
      QCOMPARE(NotificationServer::notices(calls), 1);
      QVERIFY2(calls.constLast().startsWith(QStringLiteral("CloseNotification\t")),
               qPrintable(calls.constLast()));
    }
    QDBusConnection::disconnectFromBus(QStringLiteral("failures"));
  }

  // The stream that was read goes away: attention until it is back. One that
  // was never there (a new user still setting up) is the setup window's to say.
  void aStreamThatWentAway() {
    ModelInputs inputs(service.origin());
    inputs.storeToken(service.tokenFor(ServiceRig::ana));
    AppModel model(inputs.services());
    QVERIFY(waitFor(model.startup()));
    QCOMPARE(model.state().phase, AppModel::Phase::noPhone);
    QCOMPARE(model.state().attention, Attention::none);

    test::writePhone(inputs.home(), now, 3);
    QVERIFY(waitFor(model.syncNow()));
    QCOMPARE(model.state().attention, Attention::none);
    const auto stream = ScreenTime::remoteStream(inputs.home());
    const auto aside = inputs.folder() / "aside";
    std::filesystem::rename(stream, aside);
    QVERIFY(waitFor(model.refreshPhase()));
    QCOMPARE(model.state().phase, AppModel::Phase::noPhone);
    QCOMPARE(model.state().attention, Attention::streamLost);
    std::filesystem::rename(aside, stream);
    QVERIFY(waitFor(model.refreshPhase()));
    QCOMPARE(model.state().attention, Attention::none);
  }

  // A damaged phone file (one byte appended to the largest) holds the days
  // back: the attention state, the panel's error, the desktop notice and the
  // log name the file and the way out. Moved out of the folder, the file
  // holds nothing back at the next pass.
  void aDamagedPhoneFileIsNamed() {
    test::PrivateBus bus;
    QVERIFY2(bus.running(), "dbus-daemon did not start");
    NotificationServer server(bus);
    QVERIFY2(server.ready(), "the stand-in notification service did not start");
    QDBusConnection connection = QDBusConnection::connectToBus(bus.address(), QStringLiteral("damaged"));
    {
      ModelInputs inputs(service.origin());
      inputs.storeToken(service.tokenFor(ServiceRig::ana));
      const fixture::Manifest manifest = test::writePhone(inputs.home(), now, 3);
      std::filesystem::path file;
      for (const auto& entry : std::filesystem::directory_iterator(
               fixture::deviceFolder(inputs.home(), manifest.devices[0].id))) {
        if (entry.is_regular_file() && (file.empty() || entry.file_size() > std::filesystem::file_size(file)))
          file = entry.path();
      }
      std::ofstream(file, std::ios::binary | std::ios::app).put('\x0A');
      const timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(now + referenceEpochUnix - 3600), 0}};
      QCOMPARE(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
      const QString name = QString::fromStdString(file.string());

      auto notifier = std::make_shared<DesktopNotifier>(connection, QStringLiteral("app.vumo.Agent"));
      AppModel model(inputs.services());
      AttentionNotices notices(&model, notifier);
      QVERIFY(waitFor(model.startup()));
      QCOMPARE(model.state().attention, Attention::streamDamaged);
      QVERIFY(model.state().lastError.has_value());
      for (const QString& said :
           {*model.state().lastError, QString::fromUtf8(test::readFile(inputs.logFile().string()))}) {
        QVERIFY2(said.contains(name) && said.contains(QStringLiteral("tire o arquivo da pasta")),
                 qPrintable(said));
      }
      const QStringList calls = server.calls(connection);
      QCOMPARE(NotificationServer::notices(calls), 1);
      QVERIFY2(calls.constLast().contains(name), qPrintable(calls.constLast()));

      std::filesystem::rename(file, inputs.folder() / "damaged-segment");
      QVERIFY(waitFor(model.syncNow()));
      QCOMPARE(model.state().lastError, std::nullopt);
      QCOMPARE(model.state().attention, Attention::none);
    }
    QDBusConnection::disconnectFromBus(QStringLiteral("damaged"));
  }

  // Good passes whose newest phone event is 3 days old: the phone has
  // mirrored nothing since. A day less is still fine.
  void aPhoneSilentForDays() {
    ModelInputs inputs(service.origin());
    inputs.storeToken(service.tokenFor(ServiceRig::ana));
    test::writePhone(inputs.home(), now, 3);
    inputs.clock.advance(2 * day);
    AppModel model(inputs.services());
    QVERIFY(waitFor(model.startup()));
    QVERIFY(model.state().lastPhoneEvent.has_value());
    QCOMPARE(model.state().lastError, std::nullopt);
    QCOMPARE(model.state().attention, Attention::none);
    inputs.clock.advance(1 * day + 3600);
    QVERIFY(waitFor(model.syncNow()));
    QCOMPARE(model.state().lastError, std::nullopt);
    QCOMPARE(model.state().attention, Attention::phoneSilent);
    // The phone mirrors again.
    test::writePhone(inputs.home(), inputs.clock.now(), 1);
    QVERIFY(waitFor(model.syncNow()));
    QCOMPARE(model.state().attention, Attention::none);
  }

  // While a cause holds the tray mark carries a red badge, on the pixmaps
  // every host draws (and no symbolic name, which would hide it); it goes
  // with the cause.
  void theTrayMarkShowsAttention() {
    ModelInputs inputs(service.origin());
    inputs.storeToken(service.tokenFor(ServiceRig::ana));
    test::writePhone(inputs.home(), now, 3);
    service.admin("fail", {{"method", "POST"}, {"path", "/api/usage"}, {"status", 401}});
    AppModel model(inputs.services());
    TrayItem tray(&model);
    const auto badgeRed = [&tray] {
      const QImage image = tray.trayIcon()->icon().pixmap(QSize(36, 36)).toImage();
      const QColor badge =
          image.pixelColor(int(MenuBarIcon::badgeCentre.x() * 2), int(MenuBarIcon::badgeCentre.y() * 2));
      return badge.alpha() == 255 && badge.red() > 180 && badge.green() < 90 && badge.blue() < 90;
    };
    QVERIFY(!badgeRed());
    QVERIFY(waitFor(model.startup()));
    QCOMPARE(model.state().attention, Attention::sessionExpired);
    QVERIFY(badgeRed());
    QVERIFY(tray.trayIcon()->icon().name().isEmpty());
    const QImage badged = tray.trayIcon()->icon().pixmap(QSize(36, 36)).toImage();
    test::saveShot(badged.scaled(144, 144), QStringLiteral("tray-attention"));
    QVERIFY(waitFor(model.signedIn(QString::fromStdString(service.tokenFor(ServiceRig::ana)))));
    QCOMPARE(model.state().attention, Attention::none);
    QVERIFY(!badgeRed());
  }
};

QTEST_MAIN(AttentionTest)
#include "AttentionTest.moc"
