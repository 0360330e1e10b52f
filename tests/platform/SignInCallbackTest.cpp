/*
 * Checks how a sign-in callback address gets from the desktop to the running agent over the
 * session bus, and how the agent becomes the handler of its scheme. In most bus tests an agent in
 * this process claims its name first; then a second start, a raw D-Bus call or an outside tool
 * reaches it, and the agent's counters show what got through. Because that agent answers from this
 * thread's event loop, waits here have to keep the loop turning. Helper programs started by the
 * tests tell their outcome by exit code: 10 for becoming the agent, 0 for handing over. The
 * registration tests work on scratch folders and replace the command runner, so the real desktop
 * settings stay untouched.
 */
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <memory>

#include "Fakes.h"
#include "SignInRig.h"
#include "TestHelpers.h"
#include "linux/DesktopEntry.h"
#include "linux/DesktopWorkspace.h"
#include "linux/SchemeHandler.h"
#include "linux/SessionBusInstance.h"

using namespace vumo;
using vumo::test::path;
using vumo::test::readFile;

namespace {

using test::secondStart;
using Agent = test::BusAgent;

// Compared as text only: the openers in these tests are shell scripts, so no page is ever loaded.
const QUrl loginPage{QStringLiteral("http://127.0.0.1:9/mobile/login")};

// A call to the agent from another connection, as any program on the bus can make it.
QDBusMessage callAgent(const Agent& agent, const QString& interface, const QString& method,
                       const QVariantList& arguments) {
  // The object path is taken from the agent itself, so a refusal in these tests comes from the
  // interface, method or arguments, not from a wrong path.
  QDBusMessage message =
      QDBusMessage::createMethodCall(agent.appId, agent.instance.path(), interface, method);
  message.setArguments(arguments);
  // BlockWithGui keeps the event loop running during the wait. The agent lives in this same
  // thread, so a plain blocking call would keep it from answering and end in the 5 second timeout.
  return test::otherConnection().call(message, QDBus::BlockWithGui, 5000);
}

// Runs a program to its end without blocking this event loop, where the agent answers.
QByteArray runToEnd(QProcess& process, int* exitCode = nullptr) {
  // The limit is 20 seconds. Each turn waits 5 ms through QTest::qWait, which also delivers the
  // bus calls the process is making to the agent.
  QElapsedTimer timer;
  timer.start();
  while (process.state() != QProcess::NotRunning && timer.elapsed() < 20000) QTest::qWait(5);
  // A process still running at the limit gives -1, so a caller that expects 0 fails instead of
  // reading a meaningless code.
  if (exitCode) *exitCode = process.state() == QProcess::NotRunning ? process.exitCode() : -1;
  // Both channels are joined because command line tools print their errors on the second one, and
  // the tests search or show the whole text.
  return process.readAllStandardOutput() + process.readAllStandardError();
}

}  // namespace

class SignInCallbackTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  // Runs after every test and every data row. The short turn of the event loop lets queued events
  // run out before the next one starts.
  void cleanup() { QTest::qWait(1); }

  void theObjectPathComesFromTheAppId_data() {
    QTest::addColumn<QString>("appId");
    QTest::addColumn<QString>("path");
    QTest::newRow("the agent's") << "app.vumo.Agent"
                                 << "/app/vumo/Agent";
    // D-Bus object paths allow only letters, digits and underscores between slashes, so the dash
    // in my-app has to become an underscore.
    QTest::newRow("with a dash") << "org.example.my-app"
                                 << "/org/example/my_app";
  }

  void theObjectPathComesFromTheAppId() {
    QFETCH(QString, appId);
    // This local hides the path() helper for the rest of the function.
    QFETCH(QString, path);
    QCOMPARE(SessionBusInstance::objectPath(appId), path);
  }

  // A second start hands its callback over and ends; the agent hands it on
  // once, whether or not a sign-in waits (the model decides that).
  void aCallbackArrivesOnceThroughASecondStart() {
    Agent agent;
    QCOMPARE(agent.instance.claim({}), AppInstance::Role::agent);
    // The escaped space and the second query item must come through unchanged; the check below
    // compares the whole address.
    const QString callback = "vumoapp://auth/done?token=abc%20def&x=1";
    // The flag ahead of the address must neither hide it nor arrive as an address: the received
    // list holds the callback alone.
    QCOMPARE(secondStart(agent.appId, {"--some-flag", callback}), 0);
    QCOMPARE(agent.received, QList<QUrl>{QUrl(callback)});
    // A callback is not also counted as a request to show the agent.
    QCOMPARE(agent.shows, 0);
  }

  void addressesThatDoNotCount_data() {
    QTest::addColumn<QString>("address");
    QTest::newRow("other scheme") << "https://evil.example/?token=x";
    QTest::newRow("a file") << "file:///etc/passwd";
    // Starts with the letters of the right scheme but is a different one, so comparing just the
    // beginning would let it in.
    QTest::newRow("scheme as a prefix only") << "vumoappx://auth?token=x";
    // The bracket that opens the IPv6 host is never closed, which makes the address invalid for
    // QUrl.
    QTest::newRow("malformed") << "vumoapp://[::1/auth?token=x";
    QTest::newRow("not an address") << "vumoapp";
    // 21 characters of prefix and 20480 of filler make 20501. The callback with 500 extra tokens,
    // 5416 characters long, must still pass, so the size limit has to lie between the two.
    QTest::newRow("too long") << "vumoapp://auth?token=" + QString(20 * 1024, 'a');
  }

  // Whatever a caller opens, the agent takes the callback scheme alone, in
  // a bounded size, and hands nothing else on.
  void addressesThatDoNotCount() {
    QFETCH(QString, address);
    Agent agent;
    QCOMPARE(agent.instance.claim({}), AppInstance::Role::agent);
    // Calls the bus method directly instead of going through a second start, so what is tested is
    // the agent's own filter and not one on the sending side.
    const QDBusMessage reply = callAgent(agent, SessionBusInstance::applicationInterface, "Open",
                                         {QStringList{address}, QVariantMap()});
    // An address that does not count still gets a normal reply; the caller sees no error.
    QCOMPARE(reply.type(), QDBusMessage::ReplyMessage);
    // Gives a late delivery time to show up, since an empty list checked at once would prove
    // little.
    QTest::qWait(20);
    QCOMPARE(agent.received, QList<QUrl>());
    QCOMPARE(agent.shows, 0);
  }

  // Many token items are passed on as they came; reading the token is the model's job.
  void aCallbackWithManyTokensArrivesWhole() {
    Agent agent;
    QCOMPARE(agent.instance.claim({}), AppInstance::Role::agent);
    QString callback = "vumoapp://auth?token=first";
    for (int i = 0; i < 500; ++i) {
      // Adds token=t0 to token=t499 after the first one. Repeated names must not be merged,
      // reordered or cut.
      callback += "&token=t" + QString::number(i);
    }
    QCOMPARE(secondStart(agent.appId, {callback}), 0);
    QCOMPARE(agent.received, QList<QUrl>{QUrl(callback)});
  }

  // Calls the agent does not take are refused, each with its error, and
  // leave it answering as before.
  void callsOutsideTheInterfaceAreRefused_data() {
    QTest::addColumn<QString>("interface");
    QTest::addColumn<QString>("method");
    QTest::addColumn<QVariantList>("arguments");
    QTest::addColumn<QString>("error");
    const QString app = SessionBusInstance::applicationInterface;
    const QString status = SessionBusInstance::statusInterface;
    const QString invalid = "org.freedesktop.DBus.Error.InvalidArgs";
    const QString unknown = "org.freedesktop.DBus.Error.UnknownMethod";
    // A call whose arguments do not match the method's signature gets the same error as a method
    // that does not exist. Here the second argument, the platform data map, is left out.
    QTest::newRow("Open without platform data")
        << app << "Open" << QVariantList{QStringList{"vumoapp://a"}} << unknown;
    // A single text stands where the method takes a list of texts.
    QTest::newRow("Open with a text")
        << app << "Open" << QVariantList{"vumoapp://a", QVariantMap()} << unknown;
    QTest::newRow("Activate with a text") << app << "Activate" << QVariantList{"x"} << unknown;
    QTest::newRow("an unknown method") << app << "Launch" << QVariantList{} << unknown;
    // From here the signature is right and the value is wrong, so the error is InvalidArgs instead
    // of UnknownMethod.
    QTest::newRow("an unknown action")
        << app << "ActivateAction" << QVariantList{"open-file", QVariantList(), QVariantMap()} << invalid;
    // Activate is a method of the interface, but that does not make it an action name.
    QTest::newRow("an action named as a method")
        << app << "ActivateAction" << QVariantList{"Activate", QVariantList(), QVariantMap()} << invalid;
    // The actions take no parameter, so a filled parameter list is refused even with a known
    // action name.
    QTest::newRow("an action with a parameter")
        << app << "ActivateAction"
        << QVariantList{"send-now", QVariantList{QVariant::fromValue(QDBusVariant("x"))}, QVariantMap()}
        << invalid;
    QTest::newRow("the status with an argument") << status << "Describe" << QVariantList{"lines"} << unknown;
    // The standard properties interface is not offered either, and the error names the interface,
    // not the method.
    QTest::newRow("another interface")
        << "org.freedesktop.DBus.Properties"
        << "GetAll" << QVariantList{app} << "org.freedesktop.DBus.Error.UnknownInterface";
  }

  void callsOutsideTheInterfaceAreRefused() {
    QFETCH(QString, interface);
    QFETCH(QString, method);
    QFETCH(QVariantList, arguments);
    QFETCH(QString, error);
    Agent agent;
    QCOMPARE(agent.instance.claim({}), AppInstance::Role::agent);
    const QDBusMessage reply = callAgent(agent, interface, method, arguments);
    QCOMPARE(reply.type(), QDBusMessage::ErrorMessage);
    QCOMPARE(reply.errorName(), error);
    // None of the four counts can be negative, so a sum of 0 shows that each one is 0.
    QCOMPARE(agent.shows + agent.received.size() + agent.sendNows + agent.quits, 0);
    // A proper callback after the refusal shows that the agent still holds its name and still
    // answers.
    QCOMPARE(secondStart(agent.appId, {"vumoapp://auth?token=after"}), 0);
    QCOMPARE(agent.received, QList<QUrl>{QUrl("vumoapp://auth?token=after")});
  }

  // The commands a shell sends, through the same calls the command line makes.
  void actionsAndTheStatus() {
    Agent agent;
    // Set before the claim, so the source is in place by the time the name can be called.
    agent.instance.setStatusSource([] { return QStringLiteral(R"({"phase":"ready"})"); });
    QCOMPARE(agent.instance.claim({}), AppInstance::Role::agent);
    // Has its own connection and never claims the name, so it acts purely as a caller, like a
    // command line in another process.
    SessionBusInstance shell(test::otherConnection(), agent.appId, "vumoapp");
    QCOMPARE(shell.activateAction("send-now"), AppInstance::Reach::answered);
    QCOMPARE(agent.sendNows, 1);
    // Starts at a value the check below does not expect, so the check passes only if status()
    // writes the result.
    AppInstance::Reach reach = AppInstance::Reach::noAnswer;
    QCOMPARE(shell.status(reach), QStringLiteral(R"({"phase":"ready"})"));
    QCOMPARE(reach, AppInstance::Reach::answered);
    // An agent that refuses the action counts as noAnswer; notRunning is kept for a name that
    // nobody owns.
    QCOMPARE(shell.activateAction("no-such-action"), AppInstance::Reach::noAnswer);
    QCOMPARE(shell.activateAction("quit"), AppInstance::Reach::answered);
    // Polled, because the answer to the caller may arrive before the agent acts on the quit.
    QTRY_COMPARE(agent.quits, 1);
    QCOMPARE(agent.sendNows, 1);
    QCOMPARE(agent.shows + agent.received.size(), 0);
  }

  void withNoAgentACommandSaysSo() {
    // Nobody has claimed this fresh id, so the bus is reachable but the name has no owner.
    SessionBusInstance shell(test::otherConnection(), test::freshAppId(), "vumoapp");
    QCOMPARE(shell.activateAction("send-now"), AppInstance::Reach::notRunning);
    // Starts at the opposite of what is expected, so a status() that left it alone would fail.
    AppInstance::Reach reach = AppInstance::Reach::answered;
    QVERIFY(shell.status(reach).isEmpty());
    QCOMPARE(reach, AppInstance::Reach::notRunning);

    // The address cannot be connected to, which gives a connection object that is not connected.
    // That is a different case from a working bus without an agent.
    SessionBusInstance noBus(QDBusConnection::connectToBus(QStringLiteral("disabled:"), "none"),
                             "app.vumo.Agent", "vumoapp");
    QCOMPARE(noBus.activateAction("send-now"), AppInstance::Reach::noBus);
    // Without a bus there is no name to hold, so the start runs alone instead of becoming the
    // agent.
    QCOMPARE(noBus.claim({}), AppInstance::Role::alone);
  }

  // GIO's own tool finds the agent at the object path desktops derive from its id.
  void gioActivatesTheActions() {
    const QString tool = QStandardPaths::findExecutable("gapplication");
    // A missing tool fails the test instead of skipping it, so the check cannot silently drop out
    // of a run.
    QVERIFY2(!tool.isEmpty(), "gapplication is missing (libglib2.0-bin in scripts/deps)");
    Agent agent;
    QCOMPARE(agent.instance.claim({}), AppInstance::Role::agent);
    int code = -1;
    QProcess send;
    // The tool gets only the id and works out the object path itself, so this fails if
    // objectPath() departs from the common rule.
    send.start(tool, {"action", agent.appId, "send-now"});
    const QByteArray said = runToEnd(send, &code);
    QVERIFY2(code == 0, said.constData());
    QCOMPARE(agent.sendNows, 1);
  }

  // Only this user's processes may call the agent, even on a bus that lets others in.
  void anotherUsersCallIsRefused() {
    // Only root can start a child under another user id. On CI the missing right is a failure,
    // elsewhere a skip.
    if (::geteuid() != 0) {
      if (qEnvironmentVariableIsSet("CI")) {
        QFAIL("needs root to call as another user");
      }
      QSKIP("needs root to call as another user");
    }
    const QString gdbus = QStandardPaths::findExecutable("gdbus");
    QVERIFY2(!gdbus.isEmpty(), "gdbus is missing (libglib2.0-bin in scripts/deps)");
    // A bus that anyone may reach, as a misconfigured or TCP session bus would be.
    QTemporaryDir dir;
    ::chmod(QFile::encodeName(dir.path()).constData(), 0755);
    const QString address = "unix:path=" + dir.filePath("bus");
    // The policy lets any user connect, own names and send to anyone, so the refusal expected
    // below can only come from the agent and not from the bus.
    test::writeFile(
        path(dir, "bus.conf"),
        "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
        "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n<busconfig><type>session</type>"
        "<listen>" +
            address.toUtf8() +
            "</listen><auth>EXTERNAL</auth><policy context=\"default\"><allow user=\"*\"/>"
            "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
            "<allow own=\"*\"/></policy></busconfig>\n");
    QProcess daemon;
    // With --nofork the bus stays this QProcess's own child, so the kill at the end reaches it.
    daemon.start("dbus-daemon", {"--config-file=" + dir.filePath("bus.conf"), "--nofork", "--nopidfile"});
    QVERIFY(daemon.waitForStarted(5000));
    // The socket file appears once the daemon listens. It has to exist before its mode can be
    // opened to other users.
    QTRY_VERIFY(QFileInfo::exists(dir.filePath("bus")));
    ::chmod(QFile::encodeName(dir.filePath("bus")).constData(), 0777);
    {
      // The inner block ends the instance and this handle before the connection is closed by name
      // below.
      QDBusConnection bus = QDBusConnection::connectToBus(address, "open-bus");
      QVERIFY(bus.isConnected());
      SessionBusInstance instance(bus, "app.vumo.Agent", "vumoapp");
      int callbacks = 0;
      connect(&instance, &AppInstance::callbackReceived, [&] { ++callbacks; });
      QCOMPARE(instance.claim({}), AppInstance::Role::agent);

      QProcess stranger;
      stranger.setProgram(gdbus);
      // The last two arguments are in GVariant text form: a list with one address and an empty
      // platform data map. The call is well formed, so only its sender can be the reason to refuse
      // it.
      stranger.setArguments({"call", "--address", address, "--dest", "app.vumo.Agent", "--object-path",
                             "/app/vumo/Agent", "--method", "org.freedesktop.Application.Open",
                             "['vumoapp://auth?token=foreign']", "{}"});
      // Runs in the child between fork and exec. The group is changed first, because after giving
      // up root the process may no longer change it. If either step fails, the child exits with 3
      // and never makes the call as root.
      stranger.setChildProcessModifier([] {
        // Only async-signal-safe calls here.
        if (::syscall(SYS_setgid, 65534) != 0 || ::syscall(SYS_setuid, 65534) != 0) ::_exit(3);
      });
      stranger.start();
      int code = -1;
      const QByteArray said = runToEnd(stranger, &code);
      // The error's name decides, not the exit code. A child that could not change its user prints
      // nothing and so fails here too.
      QVERIFY2(said.contains("org.freedesktop.DBus.Error.AccessDenied"), said.constData());
      QTest::qWait(20);
      QCOMPARE(callbacks, 0);
    }
    QDBusConnection::disconnectFromBus("open-bus");
    daemon.kill();
    daemon.waitForFinished(5000);
  }

  // The model ends a browser sign-in on the answer (BrowserSignInTest).
  void theDesktopsOpenerDecidesWhetherTheBrowserOpened() {
    // xdg-open stand-ins: one finds no browser (its status says so), one hands the address over.
    QTemporaryDir bin;
    const QString record = bin.filePath("opened");
    const QByteArray path = qgetenv("PATH");
    // Rewrites the same file each time, so each call to openInBrowser() runs the script set just
    // before it.
    auto opener = [&](const QByteArray& script) {
      QFile file(bin.filePath("xdg-open"));
      QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
      file.write("#!/bin/sh\n" + script);
      file.close();
      file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    };
    qputenv("PATH", bin.path().toLocal8Bit() + ':' + path);
    DesktopWorkspace desktop;

    opener("exit 3\n");
    QFuture<bool> failed = desktop.openInBrowser(loginPage);
    // The result arrives through the event loop, so it is polled; asking the future for it at once
    // would block this thread.
    QTRY_VERIFY(failed.isFinished());
    QCOMPARE(failed.result(), false);

    // printf adds no line end, so the recorded file can be compared byte for byte with the
    // address.
    opener("printf '%s' \"$1\" > '" + record.toLocal8Bit() + "'\n");
    QFuture<bool> opened = desktop.openInBrowser(loginPage);
    QTRY_VERIFY(opened.isFinished());
    QCOMPARE(opened.result(), true);
    QCOMPARE(readFile(record.toStdString()), loginPage.toString().toUtf8());

    opener("exit 0\n");
    // The script would now report success, but PATH no longer leads to it. A missing opener must
    // give false, just as a failing one does.
    qputenv("PATH", QByteArray("/nonexistent"));
    QFuture<bool> noOpener = desktop.openInBrowser(loginPage);
    QTRY_VERIFY(noOpener.isFinished());
    QCOMPARE(noOpener.result(), false);
    // Put back because later tests look up their tools through PATH.
    qputenv("PATH", path);
  }

  void aSecondStartWithoutCallbackShowsTheAgent() {
    Agent agent;
    QCOMPARE(agent.instance.claim({}), AppInstance::Role::agent);
    QCOMPARE(secondStart(agent.appId, {}), 0);
    QCOMPARE(agent.shows, 1);
    QCOMPARE(agent.received, QList<QUrl>());
  }

  // The bus lets a crashed agent's name go: the next start becomes the agent.
  void aCrashedAgentDoesNotBlockTheStart() {
    const QString appId = test::freshAppId();
    QProcess crashed;
    // A separate process, so it can be killed without any chance to tidy up; the long linger keeps
    // it alive until then.
    crashed.start(VUMO_TEST_SECOND_START, {appId, "--linger", "30000"});
    QVERIFY(crashed.waitForStarted(5000));
    QByteArray output;
    QElapsedTimer timer;
    timer.start();
    // Waits for the word agent, so that the kill comes after the name was claimed. Killed earlier,
    // the process would leave nothing to take over. The loop also ends if the process dies or 10
    // seconds pass.
    while (!output.contains("agent") && crashed.state() == QProcess::Running && timer.elapsed() < 10000) {
      crashed.waitForReadyRead(100);
      output += crashed.readAllStandardOutput();
    }
    QVERIFY2(output.contains("agent"), output.constData());
    ::kill(static_cast<pid_t>(crashed.processId()), SIGKILL);
    QVERIFY(crashed.waitForFinished(5000));

    SessionBusInstance instance(QDBusConnection::sessionBus(), appId, "vumoapp");
    QSignalSpy shows(&instance, &AppInstance::activationRequested);
    QCOMPARE(instance.claim({}), AppInstance::Role::agent);
    // A start that ends with 0 and one show prove that the new instance really answers under the
    // name.
    QCOMPARE(secondStart(appId, {}), 0);
    QCOMPARE(shows.count(), 1);
  }

  // Starts at the same moment: the bus gives the name to one, which becomes
  // the agent; the other hands over to it.
  void startsAtTheSameMomentGiveOneAgent() {
    const QString appId = test::freshAppId();
    QProcess first;
    QProcess second;
    // Both are started before either is waited for, so that their claims can overlap.
    for (QProcess* start : {&first, &second}) {
      start->start(VUMO_TEST_SECOND_START, {appId, "--linger", "3000"});
    }
    QVERIFY(first.waitForStarted(5000) && second.waitForStarted(5000));
    QVERIFY(first.waitForFinished(15000));
    QVERIFY(second.waitForFinished(15000));
    // The order is open, so the codes are counted: exactly one 10 and one 0. Two agents, two
    // handovers or an error code all fail.
    const QList<int> codes = {first.exitCode(), second.exitCode()};
    QVERIFY2(codes.count(10) == 1 && codes.count(0) == 1,
             qPrintable(QString("exit codes %1 and %2").arg(codes[0]).arg(codes[1])));
    QProcess& agent = first.exitCode() == 10 ? first : second;
    // The exact text shows that the winner claimed once and then received one show, from the other
    // start, which carried no callback.
    QCOMPARE(agent.readAllStandardOutput(), QByteArray("agent\nshow\n"));
  }

  // With no agent running, a start with a callback becomes the agent; nothing is pending, so the address is
  // dropped.
  void withNoAgentTheCallbackStartBecomesTheAgent() {
    QProcess start;
    start.start(VUMO_TEST_SECOND_START, {test::freshAppId(), "vumoapp://auth?token=x"});
    QVERIFY(start.waitForFinished(10000));
    QCOMPARE(start.exitCode(), 10);
    QVERIFY(!start.readAllStandardOutput().contains("open"));
  }

  void schemeHandlerIsRegisteredOnce() {
    QTemporaryDir dir;
    SchemeHandler::Registration registration;
    registration.appId = "app.vumo.Agent";
    // The space in the folder name is deliberate: the Exec line must then put the program in
    // quotes.
    registration.executable = "/opt/Vumo Agent/vumo";
    registration.dataHome = path(dir, "data");
    registration.dataDirs = {path(dir, "system")};
    QList<QStringList> runs;
    // Records each command instead of running it, so the test can count them and no real default
    // is changed.
    registration.run = [&runs](const QString& program, const QStringList& arguments) {
      runs.append(QStringList{program} + arguments);
    };

    // True means that an entry was written; the later calls rely on this to tell a change from no
    // change.
    QVERIFY(SchemeHandler::ensureRegistered(registration));
    auto entry = path(dir, "data") / "applications" / "app.vumo.Agent.desktop";
    QString text = QString::fromUtf8(readFile(entry));
    QCOMPARE(DesktopEntry::value(text, "MimeType"), QString("x-scheme-handler/vumoapp;"));
    QCOMPARE(DesktopEntry::value(text, "Exec"), QString("\"/opt/Vumo Agent/vumo\" %u"));
    // The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    QCOMPARE(
        runs,
        (QList<QStringList>{{"xdg-mime", "default", "app.vumo.Agent.desktop", "x-scheme-handler/vumoapp"}}));

    QString validator = QStandardPaths::findExecutable("desktop-file-validate");
    QVERIFY2(!validator.isEmpty(), "desktop-file-validate is missing (desktop-file-utils in scripts/deps)");
    QProcess validate;
    validate.start(validator, {QString::fromStdString(entry.string())});
    QVERIFY(validate.waitForFinished(20000));
    QByteArray report = validate.readAllStandardOutput() + validate.readAllStandardError();
    // The validator's output must be empty as well as its exit code 0, so mere warnings fail the
    // test too.
    QVERIFY2(validate.exitCode() == 0 && report.trimmed().isEmpty(), report.constData());

    // Written already: nothing more on later starts.
    QVERIFY(!SchemeHandler::ensureRegistered(registration));
    QCOMPARE(runs.size(), 1);

    // The program moved: the entry follows it, and stays the default it was.
    registration.executable = "/home/ana/bin/vumo";
    QVERIFY(SchemeHandler::ensureRegistered(registration));
    // A path without spaces is written without quotes.
    QCOMPARE(DesktopEntry::value(QString::fromUtf8(readFile(entry)), "Exec"),
             QString("/home/ana/bin/vumo %u"));
    QCOMPARE(runs.size(), 1);
  }

  void anInstalledEntryIsLeftAlone() {
    QTemporaryDir dir;
    test::writeFile(path(dir, "system") / "applications" / "app.vumo.Agent.desktop", "[Desktop Entry]\n");
    SchemeHandler::Registration registration;
    registration.appId = "app.vumo.Agent";
    registration.executable = "/usr/bin/vumo";
    registration.dataHome = path(dir, "data");
    // The entry lies in the second folder and the first does not exist, so the search has to go on
    // past a folder without one.
    registration.dataDirs = {path(dir, "elsewhere"), path(dir, "system")};
    bool ran = false;
    registration.run = [&ran](const QString&, const QStringList&) { ran = true; };
    QVERIFY(!SchemeHandler::ensureRegistered(registration));
    // Not even the applications folder may appear in the user's data folder.
    QVERIFY(!std::filesystem::exists(path(dir, "data") / "applications"));
    QVERIFY(!ran);

    // A user's own install in their data folder is theirs too, whatever it starts.
    const QByteArray own =
        "[Desktop Entry]\nType=Application\nName=Vumo\nExec=vumo %u\n"
        "MimeType=x-scheme-handler/vumoapp;\n";
    const auto userEntry = path(dir, "data") / "applications" / "app.vumo.Agent.desktop";
    test::writeFile(userEntry, own);
    QVERIFY(!SchemeHandler::ensureRegistered(registration));
    // Its Exec differs from the registration's program, as in the moved case above, yet this file
    // must stay byte for byte: that one was written by ensureRegistered(), this one was not.
    QCOMPARE(readFile(userEntry), own);
  }

  // The real xdg-mime, kept inside a scratch home, takes the entry as the scheme's handler.
  void xdgMimeMakesItTheDefault() {
    QString xdgMime = QStandardPaths::findExecutable("xdg-mime");
    QVERIFY2(!xdgMime.isEmpty(), "xdg-mime is missing (xdg-utils in scripts/deps)");
    QTemporaryDir dir;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // All the places xdg-mime reads or writes are moved into the scratch folder, so the
    // developer's own defaults are neither used nor changed.
    environment.insert("HOME", dir.filePath("home"));
    environment.insert("XDG_CONFIG_HOME", dir.filePath("config"));
    environment.insert("XDG_DATA_HOME", dir.filePath("data"));
    environment.insert("XDG_DATA_DIRS", dir.filePath("system"));
    // Without these two variables xdg-mime is not steered to the tools of the desktop the test
    // happens to run under.
    environment.remove("XDG_CURRENT_DESKTOP");
    environment.remove("DESKTOP_SESSION");
    auto run = [&environment](const QString& program, const QStringList& arguments) {
      QProcess process;
      process.setProcessEnvironment(environment);
      process.start(program, arguments);
      process.waitForFinished(20000);
      return process.readAllStandardOutput();
    };
    SchemeHandler::Registration registration;
    registration.appId = "app.vumo.Agent";
    registration.executable = "/usr/bin/vumo";
    // Has to be the same folder as XDG_DATA_HOME above, or xdg-mime would not find the entry
    // written here.
    registration.dataHome = path(dir, "data");
    registration.run = [&run](const QString& program, const QStringList& arguments) {
      run(program, arguments);
    };
    QVERIFY(SchemeHandler::ensureRegistered(registration));
    // The query runs in the same environment as the registration did, and trimmed() removes the
    // line end the tool prints.
    QCOMPARE(run(xdgMime, {"query", "default", "x-scheme-handler/vumoapp"}).trimmed(),
             QByteArray("app.vumo.Agent.desktop"));
  }
};

// The application object created here provides the event loop that bus calls, processes and polled
// checks depend on.
QTEST_MAIN(SignInCallbackTest)
#include "SignInCallbackTest.moc"
