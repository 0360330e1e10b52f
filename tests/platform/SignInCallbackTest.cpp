#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QLabel>
#include <QLocalSocket>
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
#include "linux/DesktopEntry.h"
#include "linux/DesktopWorkspace.h"
#include "linux/InstanceRelay.h"
#include "linux/SchemeHandler.h"

using namespace vumo;
using vumo::test::path;
using vumo::test::readFile;

namespace {

using test::loginPage;
using test::secondStart;
using test::SignIn;
using Agent = test::RelayAgent<>;

}  // namespace

class SignInCallbackTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void cleanup() { QTest::qWait(1); }

  void aCallbackWithNoSignInPendingIsIgnored() {
    Agent agent;
    QCOMPARE(agent.relay.claim({}), InstanceRelay::Role::agent);
    QVERIFY(!agent.signIn.session.deliver(QUrl("vumoapp://auth?token=early")));
    QCOMPARE(secondStart(agent.socket, {"vumoapp://auth?token=early"}), 0);
    QCOMPARE(agent.callbacks, 1);

    // It is gone for good: a sign-in started afterwards does not pick it up.
    auto future = agent.signIn.start();
    QTest::qWait(50);
    QVERIFY(!future.isFinished());
  }

  void callbacksThatDoNotCount_data() {
    QTest::addColumn<QString>("callback");
    QTest::addColumn<bool>("refusedInProcess");  // false: only the socket's size bound stops it
    QTest::newRow("other scheme") << "https://evil.example/?token=x" << true;
    QTest::newRow("scheme as a prefix only") << "vumoappx://auth?token=x" << true;
    QTest::newRow("malformed") << "vumoapp://[::1/auth?token=x" << true;
    QTest::newRow("not an address") << "vumoapp" << true;
    QTest::newRow("too long for the socket")
        << "vumoapp://auth?token=" + QString(InstanceRelay::maxMessageBytes + 10, 'a') << false;
  }

  void callbacksThatDoNotCount() {
    QFETCH(QString, callback);
    QFETCH(bool, refusedInProcess);
    Agent agent;
    QCOMPARE(agent.relay.claim({}), InstanceRelay::Role::agent);
    auto future = agent.signIn.start();
    if (refusedInProcess) {
      QVERIFY(!agent.signIn.session.deliver(QUrl(callback)));
    }
    QCOMPARE(secondStart(agent.socket, {callback}), 0);
    QTest::qWait(20);
    QVERIFY(!future.isFinished());
    QVERIFY(agent.signIn.session.pending());
  }

  // Many token items are passed on as they came; reading the token is the caller's job.
  void aCallbackWithManyTokensArrivesWhole() {
    Agent agent;
    QCOMPARE(agent.relay.claim({}), InstanceRelay::Role::agent);
    auto future = agent.signIn.start();
    QString callback = "vumoapp://auth?token=first";
    for (int i = 0; i < 500; ++i) {
      callback += "&token=t" + QString::number(i);
    }
    QCOMPARE(secondStart(agent.socket, {callback}), 0);
    QVERIFY(test::waitFor(future));
    QCOMPARE(future.result().callback, QUrl(callback));
  }

  void rawMessagesCannotBreakTheAgent() {
    Agent agent;
    QCOMPARE(agent.relay.claim({}), InstanceRelay::Role::agent);
    auto future = agent.signIn.start();
    for (const QByteArray& junk :
         {QByteArray(InstanceRelay::maxMessageBytes * 2, 'x'), QByteArray("\0\0\n", 3),
          QByteArray("open \xff\xfe\n"), QByteArray("unknown\n")}) {
      QLocalSocket socket;
      socket.connectToServer(agent.socket);
      QVERIFY(socket.waitForConnected(2000));
      socket.write(junk);
      socket.waitForBytesWritten(2000);
      QTest::qWait(20);
      socket.abort();
    }
    QVERIFY(!future.isFinished());
    QCOMPARE(secondStart(agent.socket, {"vumoapp://auth?token=after"}), 0);
    QVERIFY(test::waitFor(future));
    QCOMPARE(future.result().callback, QUrl("vumoapp://auth?token=after"));
  }

  // Only this user's processes may hand over a callback, even where the socket can be reached.
  void anotherUsersCallbackIsDropped() {
    if (::geteuid() != 0) {
      if (qEnvironmentVariableIsSet("CI")) {
        QFAIL("needs root to connect as another user");
      }
      QSKIP("needs root to connect as another user");
    }
    Agent agent;
    QCOMPARE(agent.relay.claim({}), InstanceRelay::Role::agent);
    ::chmod(QFile::encodeName(agent.dir.path()).constData(), 0755);
    ::chmod(QFile::encodeName(agent.socket).constData(), 0777);
    auto future = agent.signIn.start();

    QByteArray address = QFile::encodeName(agent.socket);
    pid_t child = ::fork();
    if (child == 0) {
      // Only async-signal-safe calls from here on.
      if (::syscall(SYS_setgid, 65534) != 0 || ::syscall(SYS_setuid, 65534) != 0) {
        ::_exit(3);
      }
      int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
      sockaddr_un where{};
      where.sun_family = AF_UNIX;
      std::memcpy(where.sun_path, address.constData(), static_cast<size_t>(address.size()));
      if (::connect(fd, reinterpret_cast<sockaddr*>(&where), sizeof(where)) != 0) {
        ::_exit(4);
      }
      const char message[] = "open vumoapp://auth?token=foreign\n";
      if (::write(fd, message, sizeof(message) - 1) < 0) {
        ::_exit(5);
      }
      pollfd wait{fd, POLLIN, 0};
      ::poll(&wait, 1, 3000);
      char answer[4] = {};
      ssize_t got = ::read(fd, answer, sizeof(answer));
      ::_exit(got > 0 ? 1 : 0);
    }
    QVERIFY(child > 0);
    int status = 0;
    QElapsedTimer timer;
    timer.start();
    while (::waitpid(child, &status, WNOHANG) == 0 && timer.elapsed() < 10000) {
      QTest::qWait(5);
    }
    QVERIFY(WIFEXITED(status));
    QCOMPARE(WEXITSTATUS(status), 0);
    QVERIFY(!future.isFinished());
    QCOMPARE(agent.callbacks, 0);
  }

  void aNewSignInEndsTheOneBefore() {
    SignIn signIn;
    auto first = signIn.start();
    auto second = signIn.start();
    QVERIFY(first.isFinished());
    QCOMPARE(first.result().kind, WebAuthOutcome::Kind::cancelled);
    QVERIFY(signIn.session.deliver(QUrl("vumoapp://auth?token=t")));
    QCOMPARE(second.result().kind, WebAuthOutcome::Kind::callback);
  }

  void theDesktopsOpenerDecidesWhetherTheBrowserOpened() {
    // xdg-open stand-ins: one finds no browser (its status says so), one hands the address over.
    QTemporaryDir bin;
    const QString record = bin.filePath("opened");
    const QByteArray path = qgetenv("PATH");
    auto opener = [&](const QByteArray& script) {
      QFile file(bin.filePath("xdg-open"));
      QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
      file.write("#!/bin/sh\n" + script);
      file.close();
      file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    };
    qputenv("PATH", bin.path().toLocal8Bit() + ':' + path);
    DesktopWorkspace desktop;
    BrowserSignIn session(desktop);

    opener("exit 3\n");
    QFuture<WebAuthOutcome> failed = session.start(loginPage, "vumoapp");
    QTRY_VERIFY(failed.isFinished());
    QCOMPARE(failed.result().kind, WebAuthOutcome::Kind::failed);
    QCOMPARE(failed.result().error, QStringLiteral("Não foi possível abrir o navegador. Verifique se há um "
                                                   "navegador padrão e tente de novo."));

    opener("printf '%s' \"$1\" > '" + record.toLocal8Bit() + "'\n");
    QFuture<WebAuthOutcome> waiting = session.start(loginPage, "vumoapp");
    QTRY_COMPARE(readFile(record.toStdString()), loginPage.toString().toUtf8());
    QTest::qWait(100);  // the opener's exit has been seen by now
    QVERIFY(!waiting.isFinished());
    QVERIFY(session.deliver(QUrl("vumoapp://auth?token=t")));
    QCOMPARE(waiting.result().kind, WebAuthOutcome::Kind::callback);
    qputenv("PATH", path);
  }

  void aSecondStartWithoutCallbackShowsTheAgent() {
    Agent agent;
    QCOMPARE(agent.relay.claim({}), InstanceRelay::Role::agent);
    QCOMPARE(secondStart(agent.socket, {}), 0);
    QCOMPARE(agent.shows, 1);
    QCOMPARE(agent.callbacks, 0);
  }

  // A crashed agent leaves its socket behind; the next start must not mistake it for a running one.
  void aStaleSocketDoesNotBlockTheStart() {
    QTemporaryDir dir;
    QString socket = dir.filePath("app.vumo.Agent.socket");
    QProcess crashed;
    crashed.start(VUMO_TEST_SECOND_START, {socket, "--linger", "30000"});
    QVERIFY(crashed.waitForStarted(5000));
    QByteArray output;
    QElapsedTimer timer;
    timer.start();
    while (!output.contains("agent") && crashed.state() == QProcess::Running && timer.elapsed() < 10000) {
      crashed.waitForReadyRead(100);
      output += crashed.readAllStandardOutput();
    }
    QVERIFY2(output.contains("agent"), output.constData());
    ::kill(static_cast<pid_t>(crashed.processId()), SIGKILL);
    QVERIFY(crashed.waitForFinished(5000));
    QVERIFY(QFileInfo::exists(socket));

    InstanceRelay relay(socket);
    QSignalSpy shows(&relay, &InstanceRelay::activationRequested);
    QCOMPARE(relay.claim({}), InstanceRelay::Role::agent);
    QCOMPARE(secondStart(socket, {}), 0);
    QCOMPARE(shows.count(), 1);
  }

  // Two starts at the same moment take turns: while another start holds the
  // claim, neither looks for the agent; then exactly one becomes it and the
  // other hands over.
  void startsAtTheSameMomentGiveOneAgent() {
    QTemporaryDir dir;
    QString socket = dir.filePath("app.vumo.Agent.socket");
    auto held = std::make_unique<QLockFile>(InstanceRelay::lockPath(socket));
    QVERIFY(held->lock());
    QProcess first;
    QProcess second;
    for (QProcess* start : {&first, &second}) {
      start->start(VUMO_TEST_SECOND_START, {socket, "--linger", "3000"});
      QVERIFY(start->waitForStarted(5000));
    }
    QTest::qWait(500);
    QVERIFY(first.state() == QProcess::Running && second.state() == QProcess::Running);
    QVERIFY(!QFileInfo::exists(socket));  // nobody listened while the claim was held
    held.reset();
    QVERIFY(first.waitForFinished(15000));
    QVERIFY(second.waitForFinished(15000));
    const QList<int> codes = {first.exitCode(), second.exitCode()};
    QVERIFY2(codes.count(10) == 1 && codes.count(0) == 1,
             qPrintable(QString("exit codes %1 and %2").arg(codes[0]).arg(codes[1])));
    QProcess& agent = first.exitCode() == 10 ? first : second;
    QCOMPARE(agent.readAllStandardOutput(), QByteArray("agent\nshow\n"));
  }

  // A lock left by a start that died does not hold the next one back.
  void aLockLeftByADeadStartDoesNotBlock() {
    QTemporaryDir dir;
    QString socket = dir.filePath("app.vumo.Agent.socket");
    const QString path = InstanceRelay::lockPath(socket);
    // A lock as this process writes it, then handed to a process that is gone.
    QByteArray content;
    {
      QLockFile mine(path);
      QVERIFY(mine.lock());
      QFile file(path);
      QVERIFY(file.open(QIODevice::ReadOnly));
      content = file.readAll();
    }
    QProcess dead;
    dead.start("true", {});
    QVERIFY(dead.waitForStarted(5000));
    const qint64 deadPid = dead.processId();
    QVERIFY(dead.waitForFinished(5000));
    const qsizetype firstLineEnd = content.indexOf('\n');
    QVERIFY(firstLineEnd > 0);
    content.replace(0, firstLineEnd, QByteArray::number(deadPid));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
    file.close();
    QElapsedTimer timer;
    timer.start();
    InstanceRelay relay(socket);
    QCOMPARE(relay.claim({}), InstanceRelay::Role::agent);
    QVERIFY2(timer.elapsed() < 5000, qPrintable(QString::number(timer.elapsed())));
  }

  // With no agent running, a start with a callback becomes the agent; nothing is pending, so the address is
  // dropped.
  void withNoAgentTheCallbackStartBecomesTheAgent() {
    QTemporaryDir dir;
    QString socket = dir.filePath("app.vumo.Agent.socket");
    QProcess start;
    start.start(VUMO_TEST_SECOND_START, {socket, "vumoapp://auth?token=x"});
    QVERIFY(start.waitForFinished(10000));
    QCOMPARE(start.exitCode(), 10);
    QVERIFY(!start.readAllStandardOutput().contains("open"));
  }

  void socketLocation_data() {
    QTest::addColumn<QString>("runtimeMode");  // "private", "shared", "unset"
    QTest::addColumn<bool>("inRuntimeDir");
    QTest::newRow("private runtime folder") << "private" << true;
    QTest::newRow("runtime folder others can enter") << "shared" << false;
    QTest::newRow("no runtime folder") << "unset" << false;
  }

  void socketLocation() {
    QFETCH(QString, runtimeMode);
    QFETCH(bool, inRuntimeDir);
    QTemporaryDir dir;
    QString runtime = dir.filePath("run");
    QDir().mkpath(runtime);
    ::chmod(QFile::encodeName(runtime).constData(), runtimeMode == "private" ? 0700 : 0755);
    QByteArray savedRuntime = qgetenv("XDG_RUNTIME_DIR");
    QByteArray savedState = qgetenv("XDG_STATE_HOME");
    qputenv("XDG_STATE_HOME", QFile::encodeName(dir.filePath("state")));
    if (runtimeMode == "unset") {
      qunsetenv("XDG_RUNTIME_DIR");
    } else {
      qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime));
    }
    QString socket = InstanceRelay::defaultSocketPath("app.vumo.Agent");
    qputenv("XDG_RUNTIME_DIR", savedRuntime);
    qputenv("XDG_STATE_HOME", savedState);

    QString folder = inRuntimeDir ? runtime : dir.filePath("state/Vumo/run");
    QCOMPARE(socket, QDir(folder).filePath("app.vumo.Agent.socket"));
    struct stat info {};
    QVERIFY(::stat(QFile::encodeName(folder).constData(), &info) == 0);
    QCOMPARE(info.st_mode & 0777, 0700u);
  }

  void schemeHandlerIsRegisteredOnce() {
    QTemporaryDir dir;
    SchemeHandler::Registration registration;
    registration.appId = "app.vumo.Agent";
    registration.executable = "/opt/Vumo Agent/vumo";
    registration.dataHome = path(dir, "data");
    registration.dataDirs = {path(dir, "system")};
    QList<QStringList> runs;
    registration.run = [&runs](const QString& program, const QStringList& arguments) {
      runs.append(QStringList{program} + arguments);
    };

    QVERIFY(SchemeHandler::ensureRegistered(registration));
    auto entry = path(dir, "data") / "applications" / "app.vumo.Agent.desktop";
    QString text = QString::fromUtf8(readFile(entry));
    QCOMPARE(DesktopEntry::value(text, "MimeType"), QString("x-scheme-handler/vumoapp;"));
    QCOMPARE(DesktopEntry::value(text, "Exec"), QString("\"/opt/Vumo Agent/vumo\" %u"));
    QCOMPARE(
        runs,
        (QList<QStringList>{{"xdg-mime", "default", "app.vumo.Agent.desktop", "x-scheme-handler/vumoapp"}}));

    QString validator = QStandardPaths::findExecutable("desktop-file-validate");
    QVERIFY2(!validator.isEmpty(), "desktop-file-validate is missing (desktop-file-utils in scripts/deps)");
    QProcess validate;
    validate.start(validator, {QString::fromStdString(entry.string())});
    QVERIFY(validate.waitForFinished(20000));
    QByteArray report = validate.readAllStandardOutput() + validate.readAllStandardError();
    QVERIFY2(validate.exitCode() == 0 && report.trimmed().isEmpty(), report.constData());

    // Written already: nothing more on later starts.
    QVERIFY(!SchemeHandler::ensureRegistered(registration));
    QCOMPARE(runs.size(), 1);

    // The program moved: the entry follows it, and stays the default it was.
    registration.executable = "/home/ana/bin/vumo";
    QVERIFY(SchemeHandler::ensureRegistered(registration));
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
    registration.dataDirs = {path(dir, "elsewhere"), path(dir, "system")};
    bool ran = false;
    registration.run = [&ran](const QString&, const QStringList&) { ran = true; };
    QVERIFY(!SchemeHandler::ensureRegistered(registration));
    QVERIFY(!std::filesystem::exists(path(dir, "data") / "applications"));
    QVERIFY(!ran);

    // A user's own install in their data folder is theirs too, whatever it starts.
    const QByteArray own =
        "[Desktop Entry]\nType=Application\nName=Vumo\nExec=vumo %u\n"
        "MimeType=x-scheme-handler/vumoapp;\n";
    const auto userEntry = path(dir, "data") / "applications" / "app.vumo.Agent.desktop";
    test::writeFile(userEntry, own);
    QVERIFY(!SchemeHandler::ensureRegistered(registration));
    QCOMPARE(readFile(userEntry), own);
  }

  // The real xdg-mime, kept inside a scratch home, takes the entry as the scheme's handler.
  void xdgMimeMakesItTheDefault() {
    QString xdgMime = QStandardPaths::findExecutable("xdg-mime");
    QVERIFY2(!xdgMime.isEmpty(), "xdg-mime is missing (xdg-utils in scripts/deps)");
    QTemporaryDir dir;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("HOME", dir.filePath("home"));
    environment.insert("XDG_CONFIG_HOME", dir.filePath("config"));
    environment.insert("XDG_DATA_HOME", dir.filePath("data"));
    environment.insert("XDG_DATA_DIRS", dir.filePath("system"));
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
    registration.dataHome = path(dir, "data");
    registration.run = [&run](const QString& program, const QStringList& arguments) {
      run(program, arguments);
    };
    QVERIFY(SchemeHandler::ensureRegistered(registration));
    QCOMPARE(run(xdgMime, {"query", "default", "x-scheme-handler/vumoapp"}).trimmed(),
             QByteArray("app.vumo.Agent.desktop"));
  }
};

QTEST_MAIN(SignInCallbackTest)
#include "SignInCallbackTest.moc"
