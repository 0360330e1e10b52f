// The agent's model over a real GNOME Keyring that is locked when the agent
// starts, as after an automatic login: the daemon runs, the login keyring
// holds the token, and nobody has typed its password yet.

#include <unistd.h>

#include <QApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QElapsedTimer>
#include <QFuture>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QtConcurrent/QtConcurrentRun>
#include <cstdlib>
#include <memory>
#include <optional>

#include "AppModel.h"
#include "BareBus.h"
#include "ModelInputs.h"
#include "ServiceRig.h"
#include "StallMeter.h"
#include "TestHelpers.h"
#include "linux/SecretServiceTokenStore.h"

using namespace vumo;
using vumo::test::ModelInputs;
using vumo::test::ServiceRig;
using vumo::test::StallMeter;
using vumo::test::waitFor;

namespace {

const QString secretsName = QStringLiteral("org.freedesktop.secrets");
const QString secretsPath = QStringLiteral("/org/freedesktop/secrets");
const QString loginCollection = QStringLiteral("/org/freedesktop/secrets/collection/login");
const QByteArray keyringPassword = "vumo-locked-keyring";

// A home of its own for the keyring's files, and the private bus of main().
class KeyringHome {
 public:
  KeyringHome() {
    QDir(dir.path()).mkpath(QStringLiteral("home/.local/share"));
    QDir(dir.path()).mkpath(QStringLiteral("runtime"));
    QFile::setPermissions(dir.filePath(QStringLiteral("runtime")),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  }

  // The keyring and the tools run with this home; DISPLAY stays unset, so
  // the keyring's own unlock prompt cannot appear.
  QProcessEnvironment environment() const {
    QProcessEnvironment env;
    env.insert(QStringLiteral("HOME"), dir.filePath(QStringLiteral("home")));
    env.insert(QStringLiteral("XDG_DATA_HOME"), dir.filePath(QStringLiteral("home/.local/share")));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir.filePath(QStringLiteral("runtime")));
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS"));
    env.insert(QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin"));
    return env;
  }

  // Starts the daemon, unlocking the login keyring (made with the password on
  // its first start) only when asked to.
  bool startDaemon(bool unlock) {
    daemon = std::make_unique<QProcess>();
    daemon->setProcessEnvironment(environment());
    QStringList arguments{QStringLiteral("--foreground"), QStringLiteral("--components=secrets")};
    if (unlock) arguments << QStringLiteral("--unlock");
    daemon->setProgram(QStringLiteral("gnome-keyring-daemon"));
    daemon->setArguments(arguments);
    daemon->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    daemon->start();
    if (!daemon->waitForStarted()) return false;
    if (unlock) daemon->write(keyringPassword);
    daemon->closeWriteChannel();
    return waitForName(true);
  }

  void stopDaemon() {
    if (!daemon) return;
    daemon->terminate();  // by its PID: only the daemon this test started
    daemon->waitForFinished();
    daemon.reset();
    waitForName(false);
  }

  ~KeyringHome() { stopDaemon(); }

  // secret-tool with this home and bus; what it printed, or absent when it failed.
  std::optional<QByteArray> secretTool(const QStringList& arguments, const QByteArray& input = {}) const {
    QProcess tool;
    tool.setProcessEnvironment(environment());
    tool.start(QStringLiteral("secret-tool"), arguments);
    tool.write(input);
    tool.closeWriteChannel();
    if (!tool.waitForFinished() || tool.exitCode() != 0) return std::nullopt;
    return tool.readAllStandardOutput();
  }

  QTemporaryDir dir;
  std::unique_ptr<QProcess> daemon;

 private:
  static bool waitForName(bool owned) {
    QDBusConnectionInterface* bus = QDBusConnection::sessionBus().interface();
    for (int tries = 0; tries < 200; ++tries) {
      if (bus && bus->isServiceRegistered(secretsName).value() == owned) return true;
      QTest::qWait(50);
    }
    return false;
  }
};

QDBusMessage callSecrets(const QString& path, const QString& interface, const QString& method,
                         const QList<QVariant>& arguments) {
  QDBusMessage call = QDBusMessage::createMethodCall(secretsName, path, interface, method);
  call.setArguments(arguments);
  return QDBusConnection::sessionBus().call(call);
}

// What the desktop's unlock dialog does with the typed password, from outside the agent.
bool unlockFromOutside() {
  QDBusMessage opened = callSecrets(secretsPath, QStringLiteral("org.freedesktop.Secret.Service"),
                                    QStringLiteral("OpenSession"),
                                    {QStringLiteral("plain"), QVariant::fromValue(QDBusVariant(QString()))});
  if (opened.type() != QDBusMessage::ReplyMessage || opened.arguments().size() != 2) return false;
  const auto session = opened.arguments().at(1).value<QDBusObjectPath>();
  QDBusArgument secret;
  secret.beginStructure();
  secret << session << QByteArray() << keyringPassword << QStringLiteral("text/plain");
  secret.endStructure();
  QDBusMessage unlocked =
      callSecrets(secretsPath, QStringLiteral("org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface"),
                  QStringLiteral("UnlockWithMasterPassword"),
                  {QVariant::fromValue(QDBusObjectPath(loginCollection)), QVariant::fromValue(secret)});
  return unlocked.type() == QDBusMessage::ReplyMessage;
}

// A process that owns `name` on the session bus and never answers a call to it.
class SilentName {
 public:
  explicit SilentName(const QString& name) {
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_.start(QStringLiteral(VUMO_TEST_SILENT_NAME), {name});
    ready_ = process_.waitForReadyRead(10000) && process_.readLine().trimmed() == "ready";
  }
  ~SilentName() { stop(); }
  bool ready() const { return ready_; }
  void stop() {
    if (process_.state() == QProcess::NotRunning) return;
    process_.terminate();  // by its PID: only the process this test started
    process_.waitForFinished();
  }

 private:
  QProcess process_;
  bool ready_ = false;
};

// The keyring's unlock prompt: left open, as by a person who walked away.
const QString keyringPrompter = QStringLiteral("org.gnome.keyring.SystemPrompter");

// Another program locks the login keyring, as a screen lock or a timeout does.
bool lockFromOutside() {
  QDBusMessage locked =
      callSecrets(secretsPath, QStringLiteral("org.freedesktop.Secret.Service"), QStringLiteral("Lock"),
                  {QVariant::fromValue(QList<QDBusObjectPath>{QDBusObjectPath(loginCollection)})});
  return locked.type() == QDBusMessage::ReplyMessage;
}

bool loginKeyringLocked() {
  QDBusMessage locked =
      callSecrets(loginCollection, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"),
                  {QStringLiteral("org.freedesktop.Secret.Collection"), QStringLiteral("Locked")});
  return locked.type() == QDBusMessage::ReplyMessage &&
         locked.arguments().value(0).value<QDBusVariant>().variant().toBool();
}

}  // namespace

class LockedKeyringTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void initTestCase() {
    QVERIFY2(service.running(), "the devservice did not start");
    QVERIFY2(QDBusConnection::sessionBus().isConnected(), "the private bus did not start");
  }

  void aKeyringLockedAtLoginIsWaitedForAndGoesOnOnceUnlocked() {
    const QString tokenService = QStringLiteral("app.vumo.Agent.test-locked-%1").arg(getpid());
    const QStringList item{QStringLiteral("service"), tokenService, QStringLiteral("account"),
                           QStringLiteral("api_token")};
    KeyringHome keyring;
    const std::string token = service.tokenFor(ServiceRig::ana);

    // An earlier run signed in: the token is in the login keyring, made with a password.
    QVERIFY(keyring.startDaemon(true));
    QVERIFY(keyring.secretTool(QStringList{QStringLiteral("store"), QStringLiteral("--label=Vumo")} + item,
                               QByteArray::fromStdString(token)));
    QCOMPARE(keyring.secretTool(QStringList{QStringLiteral("lookup")} + item),
             QByteArray::fromStdString(token));
    keyring.stopDaemon();

    // The next login is automatic: the daemon runs, the keyring stays locked.
    QVERIFY(keyring.startDaemon(false));
    QVERIFY(loginKeyringLocked());

    ModelInputs inputs(service.origin());
    test::writePhone(inputs.home(), ModelInputs::defaultNow, 3);
    AppModel::Services services = inputs.services();
    services.tokenStore = std::make_shared<SecretServiceTokenStore>(tokenService.toStdString());
    auto model = std::make_unique<AppModel>(std::move(services));
    QVERIFY(waitFor(model->startup()));
    QCOMPARE(model->state().keyring, AppModel::Keyring::locked);
    QVERIFY(model->state().keyringLocked());
    // The unlock prompt was asked for; with no display it is dismissed.
    QTRY_VERIFY_WITH_TIMEOUT(!model->state().unlockingKeyring, 30000);
    QVERIFY(loginKeyringLocked());

    // Every trigger finds nothing to send while it is locked.
    QVERIFY(waitFor(model->syncNow()));
    QVERIFY(waitFor(model->syncIfReady()));
    QVERIFY(!model->state().signedIn);
    QVERIFY(service.daysReceived(ServiceRig::ana).empty());

    // Someone types the password into the desktop's dialog.
    QVERIFY(unlockFromOutside());
    QVERIFY(!loginKeyringLocked());
    QTRY_VERIFY_WITH_TIMEOUT(!service.daysReceived(ServiceRig::ana).empty(), 60000);
    QCOMPARE(test::tokenInUse(model), QString::fromStdString(token));
    QCOMPARE(model->state().keyring, AppModel::Keyring::available);
    QTRY_VERIFY_WITH_TIMEOUT(model->state().lastResult.has_value(), 60000);
    // The token was never deleted nor replaced.
    QCOMPARE(keyring.secretTool(QStringList{QStringLiteral("lookup")} + item),
             QByteArray::fromStdString(token));

    model.reset();
    keyring.stopDaemon();
  }

  // Signed in, the keyring is locked behind the agent's back and the service
  // refuses the token: the sign-out's delete meets the
  // keyring's unlock prompt on the store's thread. The interface thread goes
  // on serving its events, so the socket of a second start is answered.
  void aSignOutOverALockedKeyringFreezesNothing() {
    KeyringHome keyring;
    QVERIFY(keyring.startDaemon(true));
    ModelInputs inputs(service.origin());
    test::writePhone(inputs.home(), ModelInputs::defaultNow, 3);
    const std::string token = service.tokenFor(ServiceRig::ana);
    auto model = modelOver(inputs, QStringLiteral("signout"), std::chrono::milliseconds(300));
    QVERIFY(waitFor(model->signedIn(QString::fromStdString(token))));
    QVERIFY(model->state().tokenKept);
    QVERIFY(!service.daysReceived(ServiceRig::ana).empty());

    SilentName prompt(keyringPrompter);
    QVERIFY(prompt.ready());
    QVERIFY(lockFromOutside());
    QVERIFY(loginKeyringLocked());
    service.admin("expire", {{"token", token}});
    StallMeter stall;
    model->loadAccount();  // as a pass's upload would, the account's summary meets the refusal
    QTRY_VERIFY_WITH_TIMEOUT(!model->state().signedIn, 20000);
    QTRY_VERIFY(model->state().keyringSilent);
    QTest::qWait(500);
    const double longest = stall.longestMs();
    QCOMPARE(model->state().keyringCall, AppModel::KeyringCall::removing);
    prompt.stop();  // the prompt goes away unanswered
    QTRY_COMPARE_WITH_TIMEOUT(model->state().keyringCall, AppModel::KeyringCall::none, 30000);
    QVERIFY(!model->state().keyringSilent);
    QVERIFY(!model->state().signedIn);
    qInfo("figure main_thread_longest_stall_ms %.1f (sign-out over a locked keyring)", longest);
    QVERIFY2(longest < 1000, qPrintable(QString::number(longest)));
  }

  // Signed out, the keyring is locked, and the person pastes a token: its
  // save meets the unlock prompt on the store's thread; the agent holds the
  // token for the run and says the keyring did not keep it.
  void aSignInOverALockedKeyringFreezesNothing() {
    KeyringHome keyring;
    QVERIFY(keyring.startDaemon(true));
    ModelInputs inputs(service.origin());
    auto model = modelOver(inputs, QStringLiteral("signin"), std::chrono::milliseconds(300));
    QVERIFY(waitFor(model->startup()));
    SilentName prompt(keyringPrompter);
    QVERIFY(prompt.ready());
    QVERIFY(lockFromOutside());
    QVERIFY(loginKeyringLocked());
    StallMeter stall;
    model->signedIn(QString::fromStdString(service.tokenFor(ServiceRig::ana)));
    QTRY_VERIFY(model->state().keyringSilent);
    QTest::qWait(500);
    const double longest = stall.longestMs();
    QVERIFY(model->state().signedIn);
    QCOMPARE(model->state().keyringCall, AppModel::KeyringCall::saving);
    prompt.stop();
    QTRY_COMPARE_WITH_TIMEOUT(model->state().keyringCall, AppModel::KeyringCall::none, 30000);
    QVERIFY(!model->state().tokenKept);
    QVERIFY(model->state().signedIn);
    qInfo("figure main_thread_longest_stall_ms %.1f (sign-in over a locked keyring)", longest);
    QVERIFY2(longest < 1000, qPrintable(QString::number(longest)));
  }

  // The store goes (the agent quits) while its unlock prompt is open: the
  // prompt is dismissed and nothing waits for a person who walked away.
  void aStoreGoneWhileItsPromptIsOpenDismissesIt() {
    KeyringHome keyring;
    QVERIFY(keyring.startDaemon(true));
    const QString tokenService = QStringLiteral("app.vumo.Agent.test-dismiss-%1").arg(getpid());
    auto store = std::make_unique<SecretServiceTokenStore>(tokenService.toStdString());
    QVERIFY(store->save("kept-token", {}));
    SilentName prompt(keyringPrompter);
    QVERIFY(prompt.ready());
    QVERIFY(lockFromOutside());
    QCOMPARE(store->load({}), TokenStore::Loaded(unexpected(TokenStore::Failure::locked)));

    QFuture<bool> unlocked = store->unlock();
    QTest::qWait(500);
    QVERIFY2(!unlocked.isFinished(), "the unlock did not wait for its prompt");
    QElapsedTimer gone;
    gone.start();
    store.reset();
    QVERIFY2(gone.elapsed() < 5000, qPrintable(QString::number(gone.elapsed())));
    QVERIFY(unlocked.isFinished());
    QVERIFY(!unlocked.result());
    // GNOME Keyring 42 aborts on a prompt dismissed before its prompter has
    // answered (libsecret's dismiss does the same), so the daemon is not asked again.
  }

  // No keyring at all yet: a save asks the service to make the default one,
  // which asks the person for its password; a refusal keeps nothing.
  void aSaveWithoutADefaultKeyringAsksForOne() {
    KeyringHome keyring;
    QVERIFY(keyring.startDaemon(false));
    SilentName prompt(keyringPrompter);
    QVERIFY(prompt.ready());
    const QString tokenService = QStringLiteral("app.vumo.Agent.test-nodefault-%1").arg(getpid());
    auto store = std::make_shared<SecretServiceTokenStore>(tokenService.toStdString());
    QFuture<bool> saved = QtConcurrent::run([store] { return store->save("new-token", {}); });
    QTest::qWait(500);
    QVERIFY2(!saved.isFinished(), "the save did not wait for the new keyring's prompt");
    prompt.stop();
    QTRY_VERIFY_WITH_TIMEOUT(saved.isFinished(), 30000);
    QVERIFY(!saved.result());
    QCOMPARE(store->load({}), TokenStore::Loaded(std::nullopt));
  }

  // A process owns the secrets name and never answers: the agent's first
  // phase comes without the token, the store's silence is said, and the
  // interface thread never waits for it.
  void aKeyringThatNeverAnswersHoldsBackNothing() {
    SilentName silent(secretsName);
    QVERIFY(silent.ready());
    ModelInputs inputs(service.origin());
    StallMeter stall;
    auto model = modelOver(inputs, QStringLiteral("silent"), std::chrono::milliseconds(300));
    QVERIFY(waitFor(model->firstPhase(), 5000));
    QCOMPARE(model->state().phase, AppModel::Phase::signedOut);
    QCOMPARE(model->state().keyringCall, AppModel::KeyringCall::reading);
    QTRY_VERIFY(model->state().keyringSilent);
    QTest::qWait(500);
    const double longest = stall.longestMs();
    silent.stop();
    QTRY_COMPARE_WITH_TIMEOUT(model->state().keyringCall, AppModel::KeyringCall::none, 60000);
    QCOMPARE(model->state().keyring, AppModel::Keyring::noService);
    QVERIFY(!model->state().keyringSilent);
    qInfo("figure main_thread_longest_stall_ms %.1f (a keyring that never answers, at start)", longest);
    QVERIFY2(longest < 1000, qPrintable(QString::number(longest)));
  }

 private:
  // The model over the real Secret Service, with a service text of the test's own.
  std::unique_ptr<AppModel> modelOver(const ModelInputs& inputs, const QString& name,
                                      std::chrono::milliseconds patience = AppModel::defaultKeyringPatience) {
    AppModel::Services services = inputs.services();
    services.tokenStore = std::make_shared<SecretServiceTokenStore>(
        QStringLiteral("app.vumo.Agent.test-%1-%2").arg(name).arg(getpid()).toStdString());
    services.keyringPatience = patience;
    return std::make_unique<AppModel>(std::move(services));
  }

  ServiceRig service;
};

// The bus comes first, before Qt or GLib reach for one: the test session's
// own keyring is unlocked, and this test needs one of its own, locked.
int main(int argc, char** argv) {
  QTemporaryDir busDir;
  vumo::test::BareBus bus(busDir.path().toStdString());
  if (bus.address().empty()) {
    qCritical("could not start a private dbus-daemon");
    return 1;
  }
  qputenv("DBUS_SESSION_BUS_ADDRESS", QByteArray::fromStdString(bus.address()));
  qunsetenv("DISPLAY");
  QApplication app(argc, argv);
  LockedKeyringTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "LockedKeyringTest.moc"
