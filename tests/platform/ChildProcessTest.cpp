// The one way the agent starts another program: what the child gets (its
// streams, no descriptor of ours, signals at their defaults), its exit code
// through the event loop, and a write to one that is gone.

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>
#include <string>

#include "ChildProcess.h"
#include "ChildWatch.h"

using namespace vumo;
using Stream = ChildProcess::Stream;

namespace {

// Everything the child writes on its standard output, until it closes it.
// The program a process runs now: until the child has run its own, it is
// still this process's copy, with every signal blocked.
QByteArray programOf(pid_t pid) {
  QFile comm(QString("/proc/%1/comm").arg(pid));
  return comm.open(QIODevice::ReadOnly) ? comm.readAll().trimmed() : QByteArray();
}

std::string readAll(int fd) {
  std::string text;
  char buffer[256];
  ssize_t got = 0;
  while ((got = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(got));
  close(fd);
  return text;
}

}  // namespace

class ChildProcessTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  // A descriptor this process opened without close-on-exec, as a library
  // may, stays here; the child has its three streams alone. SIGPIPE, which
  // this thread blocks and this process ignores, is neither there.
  void theChildGetsItsStreamsAndNothingElse() {
    const int stray = open("/dev/null", O_RDONLY);
    QVERIFY(stray > STDERR_FILENO);
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    sigset_t old;
    pthread_sigmask(SIG_BLOCK, &pipe, &old);
    const auto previous = signal(SIGPIPE, SIG_IGN);
    const auto sleeper = ChildProcess::start("sleep", {"30"}, {Stream::pipe, Stream::pipe, Stream::inherit});
    const auto echo = ChildProcess::start("cat", {}, {Stream::pipe, Stream::pipe, Stream::inherit});
    signal(SIGPIPE, previous);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    close(stray);
    QVERIFY(sleeper.has_value());
    QVERIFY(echo.has_value());
    // A failed check must not leave the sleeper holding the test's stderr for 30 s.
    auto stopSleeper = qScopeGuard([&] { kill(sleeper->pid, SIGKILL); });
    QTRY_COMPARE(programOf(sleeper->pid), QByteArray("sleep"));

    // The program may hold a file open for a moment while it starts (the
    // locale's), so the list is taken once it is the three streams, or at
    // the end of the wait, and compared as taken.
    const QDir fds(QString("/proc/%1/fd").arg(sleeper->pid));
    const QStringList streams{"0", "1", "2"};
    QStringList held;
    for (int tries = 0; tries < 100 && held != streams; ++tries) {
      if (tries > 0) QTest::qWait(50);
      held = fds.entryList(QDir::NoDotAndDotDot | QDir::AllEntries, QDir::Name);
    }
    QCOMPARE(held, streams);
    QFile status(QString("/proc/%1/status").arg(sleeper->pid));
    QVERIFY(status.open(QIODevice::ReadOnly));
    const QByteArray fields = status.readAll();
    QVERIFY2(fields.contains("\nSigBlk:\t0000000000000000\n"), fields.constData());
    const auto ignored = fields.mid(fields.indexOf("SigIgn:\t") + 8, 16).toULongLong(nullptr, 16);
    QCOMPARE(ignored & (1ull << (SIGPIPE - 1)), 0ull);
    stopSleeper.dismiss();
    kill(sleeper->pid, SIGKILL);
    QCOMPARE(ChildProcess::waitForExit(sleeper->pid), -1);
    close(sleeper->input);
    close(sleeper->output);

    QVERIFY(ChildProcess::write(echo->input, "through both pipes\n"));
    close(echo->input);
    QCOMPARE(readAll(echo->output), std::string("through both pipes\n"));
    QCOMPARE(ChildProcess::waitForExit(echo->pid), 0);
  }

  // The exit code reaches the event loop, a bare name is looked up in PATH,
  // and what cannot start is said at once.
  void theExitCodeArrivesThroughTheLoop() {
    const struct {
      const char* program;
      std::vector<std::string> arguments;
      int code;
    } cases[] = {
        {"true", {}, 0},
        {"/bin/sh", {"-c", "exit 3"}, 3},
        {"sh", {"-c", "kill -9 $$"}, -1},
    };
    for (const auto& c : cases) {
      const auto child = ChildProcess::start(c.program, c.arguments, {});
      QVERIFY2(child.has_value(), c.program);
      ChildWatch watch(child->pid);
      QSignalSpy exited(&watch, &ChildWatch::exited);
      QVERIFY2(exited.wait(10000), c.program);
      QCOMPARE(exited.at(0).at(0).toInt(), c.code);
      QCOMPARE(watch.exitCode(), std::optional<int>(c.code));
      // Reaped: no zombie left behind.
      QCOMPARE(kill(child->pid, 0), -1);
    }
    QVERIFY(!ChildProcess::start("/nonexistent/vumo-dashboard", {}, {}).has_value());
    QVERIFY(!ChildProcess::start("vumo-no-such-program", {}, {}).has_value());
    QVERIFY(!ChildProcess::start("", {}, {}).has_value());
  }

  // A child that quit without reading: the write fails, and this process lives on.
  void aWriteToAChildThatIsGoneFails() {
    const auto child = ChildProcess::start("true", {}, {Stream::pipe, Stream::discard, Stream::inherit});
    QVERIFY(child.has_value());
    QCOMPARE(ChildProcess::waitForExit(child->pid), 0);
    QVERIFY(!ChildProcess::write(child->input, std::string(100000, 'x')));
    close(child->input);
  }

  // A wait with a limit gives up on one that runs on, and reaps one that ended.
  void aWaitWithALimit() {
    const auto child = ChildProcess::start("sleep", {"30"}, {});
    QVERIFY(child.has_value());
    QCOMPARE(ChildProcess::waitForExit(child->pid, std::chrono::milliseconds(50)), std::nullopt);
    kill(child->pid, SIGKILL);
    QCOMPARE(ChildProcess::waitForExit(child->pid, std::chrono::milliseconds(10000)), std::optional<int>(-1));
  }
};

QTEST_GUILESS_MAIN(ChildProcessTest)
#include "ChildProcessTest.moc"
