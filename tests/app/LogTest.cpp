/*
 * Checks the log from its text form to its handling of files. One table-driven test compares the
 * exact bytes built for a message and a time; the others write to real paths, mostly in a
 * temporary folder of their own, and read the file back. Failed writes are judged by what is left
 * on disk, since the calls here look at no result.
 */
#include <sys/resource.h>

#include <QTemporaryDir>
#include <QTest>
#include <filesystem>

#include "Log.h"
#include "PlatformServices.h"
#include "TestHelpers.h"

using namespace vumo;
using vumo::test::path;
using vumo::test::readFile;
using vumo::test::writeFile;

namespace {

// 2024-05-01T21:07:33Z
constexpr Timestamp may1 = 1714597653.0 - referenceEpochUnix;

}  // namespace

class LogTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void lineLayout_data() {
    QTest::addColumn<QString>("message");
    QTest::addColumn<double>("at");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("plain") << "sync ok: Tudo em dia." << may1
                           << QByteArray("2024-05-01T21:07:33Z sync ok: Tudo em dia.\n");
    // The space after the time stays even when no text follows it.
    QTest::newRow("empty message") << "" << may1 << QByteArray("2024-05-01T21:07:33Z \n");
    QTest::newRow("fraction is cut, not rounded")
        << "x" << may1 + 0.999 << QByteArray("2024-05-01T21:07:33Z x\n");
    QTest::newRow("non-ASCII as UTF-8")
        << QString::fromUtf8("Sessão") << may1 << QByteArray("2024-05-01T21:07:33Z Sess\xc3\xa3o\n");
    QTest::newRow("line feed kept") << "a\nb" << may1 << QByteArray("2024-05-01T21:07:33Z a\nb\n");
    // Times count from 2001-01-01 UTC, so -86400 is one day earlier and exercises a negative
    // value.
    QTest::newRow("before the epoch, midnight") << "x" << -86400.0 << QByteArray("2000-12-31T00:00:00Z x\n");
  }

  void lineLayout() {
    QFETCH(QString, message);
    QFETCH(double, at);
    QFETCH(QByteArray, expected);
    QCOMPARE(Log::line(message, at), expected);
  }

  void firstWriteCreatesFolderAndFileThenAppends() {
    QTemporaryDir dir;
    auto file = path(dir, "state") / "Vumo" / "VumoMac.log";
    Log::write(file, "um", may1);
    QCOMPARE(readFile(file), QByteArray("2024-05-01T21:07:33Z um\n"));
    Log::write(file, "dois", may1 + 1);
    QCOMPARE(readFile(file), QByteArray("2024-05-01T21:07:33Z um\n2024-05-01T21:07:34Z dois\n"));
  }

  void locationFollowsXdgStateHome() {
    // The test session sets XDG_STATE_HOME; without it the default applies.
    QByteArray state = qgetenv("XDG_STATE_HOME");
    // qgetenv gives an empty array for an unset variable as well as an empty one, so both expect
    // the default.
    auto expected = state.isEmpty() ? vumo::homeFolder() / ".local/state/Vumo/VumoMac.log"
                                    : std::filesystem::path(state.toStdString()) / "Vumo/VumoMac.log";
    QCOMPARE(PlatformServices::logFile(), expected);
  }

  void failuresAreSkipped() {
    QTemporaryDir dir;
    // The log path is a folder.
    std::filesystem::create_directories(path(dir, "folder.log"));
    Log::write(path(dir, "folder.log"), "x", may1);
    QVERIFY(std::filesystem::is_directory(path(dir, "folder.log")));

    // The folder's place is taken by a file.
    writeFile(path(dir, "blocker"), "keep");
    Log::write(path(dir, "blocker") / "VumoMac.log", "x", may1);
    QCOMPARE(readFile(path(dir, "blocker")), QByteArray("keep"));

    // A full disk.
    Log::write("/dev/full", "x", may1);

    // A read-only file.
    auto readOnly = path(dir, "ro.log");
    writeFile(readOnly, "old\n");
    std::filesystem::permissions(readOnly, std::filesystem::perms::owner_read);
    {
      // Mode bits do not stop a privileged process such as root's, so the guard must be active for
      // the write to be refused. Its scope ends before the file is read back.
      test::WithoutFileAccessOverride guard;
      QVERIFY(guard.active());
      Log::write(readOnly, "x", may1);
    }
    QCOMPARE(readFile(readOnly), QByteArray("old\n"));
  }

  // A size limit must cost the line, not the process (SIGXFSZ kills by
  // default), and never leave part of one behind.
  void fileSizeLimitSkipsTheLine_data() {
    QTest::addColumn<int>("limit");
    QTest::newRow("at the limit already") << 4;
    // "old\n" takes 4 bytes, so a limit of 12 leaves room for 8 of the line's 36: a plain write
    // could stop after "2024-05-".
    QTest::newRow("the limit inside the line") << 12;
  }

  void fileSizeLimitSkipsTheLine() {
    QFETCH(int, limit);
    QTemporaryDir dir;
    auto file = path(dir, "VumoMac.log");
    writeFile(file, "old\n");
    rlimit saved{};
    QVERIFY(getrlimit(RLIMIT_FSIZE, &saved) == 0);
    rlimit limited = saved;
    // Only the soft limit drops; with the hard limit untouched, an unprivileged process may raise
    // it again.
    limited.rlim_cur = static_cast<rlim_t>(limit);
    QVERIFY(setrlimit(RLIMIT_FSIZE, &limited) == 0);
    Log::write(file, "past the limit", may1);
    // The limit holds for the whole process, so it is restored before QCOMPARE, which returns
    // early on a mismatch.
    setrlimit(RLIMIT_FSIZE, &saved);
    QCOMPARE(readFile(file), QByteArray("old\n"));
  }
};

QTEST_GUILESS_MAIN(LogTest)
#include "LogTest.moc"
