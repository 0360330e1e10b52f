/*
 * Checks the autostart entry that starts the agent at login, by driving AutostartLoginItem against
 * a folder inside a temporary directory. Tests register, follow or remove the entry, or write one
 * by hand, then read the file back as bytes or through DesktopEntry::value(). The entry file is
 * what links the steps: two items with the same id and folder work on the same file, and enabled()
 * has to agree with what is on disk. The tests share no folder, so their order does not matter.
 */
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <filesystem>

#include "TestHelpers.h"
#include "linux/AutostartLoginItem.h"
#include "linux/DesktopEntry.h"

using namespace vumo;
using vumo::test::path;
using vumo::test::readFile;
using vumo::test::writeFile;

namespace {

const QString appId = QStringLiteral("app.vumo.Agent");

}  // namespace

class LoginItemTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void registerWritesAValidEntryThatStartsTheAgent() {
    QTemporaryDir dir;
    // The path has a space on purpose, and the autostart folder does not exist yet, so registering
    // has to create it.
    AutostartLoginItem item(appId, path(dir, "autostart"), "/opt/Vumo Agent/bin/vumo");
    QVERIFY(!item.enabled());
    QVERIFY(item.registerItem().has_value());
    QVERIFY(item.enabled());
    QCOMPARE(item.entryFile(), path(dir, "autostart") / "app.vumo.Agent.desktop");

    QString text = QString::fromUtf8(readFile(item.entryFile()));
    // Exec is split into arguments like a command line, so the space needs quotes. TryExec is a
    // single path, where quotes would become part of the file name.
    QCOMPARE(DesktopEntry::value(text, "Exec"), QString("\"/opt/Vumo Agent/bin/vumo\""));
    // The session skips the entry once the program is gone.
    QCOMPARE(DesktopEntry::value(text, "TryExec"), QString("/opt/Vumo Agent/bin/vumo"));
    QCOMPARE(DesktopEntry::value(text, "X-GNOME-Autostart-Delay"), QString("5"));
    QCOMPARE(DesktopEntry::value(text, "X-KDE-autostart-after"), QString("panel"));
    QCOMPARE(DesktopEntry::value(text, "Type"), QString("Application"));

    QString validator = QStandardPaths::findExecutable("desktop-file-validate");
    QVERIFY2(!validator.isEmpty(), "desktop-file-validate is missing (desktop-file-utils in scripts/deps)");
    QProcess validate;
    validate.start(validator, {QString::fromStdString(item.entryFile().string())});
    QVERIFY(validate.waitForFinished(20000));
    QByteArray report = validate.readAllStandardOutput() + validate.readAllStandardError();
    // The validator can print warnings and still exit with 0, so its output has to be empty too.
    QVERIFY2(validate.exitCode() == 0 && report.trimmed().isEmpty(), report.constData());
  }

  // The program moved: its own entry follows it; an entry the user changed stays theirs.
  void anEntryOfAProgramThatMovedFollowsIt() {
    QTemporaryDir dir;
    AutostartLoginItem before(appId, path(dir, "autostart"), "/opt/old/vumo");
    QVERIFY(before.registerItem().has_value());
    // Same id and folder as `before`, so both items share one entry file and differ only in the
    // program they would write.
    AutostartLoginItem after(appId, path(dir, "autostart"), "/home/ana/bin/vumo");
    QVERIFY(after.followMovedProgram());
    QCOMPARE(DesktopEntry::value(QString::fromUtf8(readFile(after.entryFile())), "Exec"),
             QString("/home/ana/bin/vumo"));
    QCOMPARE(DesktopEntry::value(QString::fromUtf8(readFile(after.entryFile())), "TryExec"),
             QString("/home/ana/bin/vumo"));
    QVERIFY(!after.followMovedProgram());  // up to date

    QVERIFY(before.registerItem().has_value());
    // The old program is registered again, so Exec is out of date, but the added line makes the
    // entry differ from what registerItem() writes. That difference alone must stop the update,
    // and the bytes stay as they were.
    const QByteArray switchedOff = readFile(before.entryFile()) + "X-GNOME-Autostart-enabled=false\n";
    writeFile(before.entryFile(), switchedOff);
    QVERIFY(!after.followMovedProgram());
    QCOMPARE(readFile(after.entryFile()), switchedOff);

    QVERIFY(before.unregisterItem().has_value());
    // Following must not create an entry, or a moved program would turn launch at login back on.
    QVERIFY(!after.followMovedProgram());  // launch at login is off: nothing to follow
    QVERIFY(!std::filesystem::exists(after.entryFile()));
  }

  // An entry an earlier version wrote, without TryExec, is the agent's own and gains it.
  void anEntryWithoutTryExecGainsIt() {
    QTemporaryDir dir;
    AutostartLoginItem item(appId, path(dir, "autostart"), "/usr/bin/vumo");
    QVERIFY(item.registerItem().has_value());
    const QByteArray current = readFile(item.entryFile());
    QByteArray earlier = current;
    earlier.replace("TryExec=/usr/bin/vumo\n", "");
    // Guards the replace above: had it matched nothing, the file would be up to date and the test
    // would not exercise the old form.
    QVERIFY(earlier != current);
    writeFile(item.entryFile(), earlier);
    QVERIFY(item.followMovedProgram());
    QCOMPARE(readFile(item.entryFile()), current);
  }

  void unregisterRemovesTheEntryAndIsQuietWhenThereIsNone() {
    QTemporaryDir dir;
    AutostartLoginItem item(appId, path(dir, "autostart"), "/usr/bin/vumo");
    // Neither the entry nor its folder exists yet, and removal still counts as success.
    QVERIFY(item.unregisterItem().has_value());
    QVERIFY(item.registerItem().has_value());
    QVERIFY(item.unregisterItem().has_value());
    QVERIFY(!std::filesystem::exists(item.entryFile()));
    QVERIFY(!item.enabled());
  }

  void statusFollowsTheEntry_data() {
    QTest::addColumn<QByteArray>("entry");
    QTest::addColumn<bool>("enabled");
    // The text ends inside [Desktop Entry], so a line appended by a row belongs to that group
    // unless the row opens another one.
    const QByteArray head = "[Desktop Entry]\nType=Application\nName=Vumo\nExec=/usr/bin/vumo\n";
    QTest::newRow("plain") << head << true;
    QTest::newRow("Hidden=true") << head + "Hidden=true\n" << false;
    QTest::newRow("Hidden=false") << head + "Hidden=false\n" << true;
    QTest::newRow("spaces around =") << head + "Hidden = true\n" << false;
    QTest::newRow("GNOME switch off") << head + "X-GNOME-Autostart-enabled=false\n" << false;
    QTest::newRow("GNOME switch on") << head + "X-GNOME-Autostart-enabled=true\n" << true;
    // Only the words true and false are booleans in a desktop entry.
    QTest::newRow("Hidden=True is no boolean") << head + "Hidden=True\n" << true;
    QTest::newRow("Hidden=1 is no boolean") << head + "Hidden=1\n" << true;
    QTest::newRow("switch=0 is no boolean") << head + "X-GNOME-Autostart-enabled=0\n" << true;
    // The second header closes [Desktop Entry], so this Hidden belongs to the action and says
    // nothing about the entry itself.
    QTest::newRow("other group") << head + "[Desktop Action x]\nHidden=true\n" << true;
    QTest::newRow("comment") << head + "#Hidden=true\n" << true;
    QTest::newRow("localized key is another key") << head + "Hidden[pt_BR]=true\n" << true;
  }

  void statusFollowsTheEntry() {
    QFETCH(QByteArray, entry);
    QFETCH(bool, enabled);
    QTemporaryDir dir;
    AutostartLoginItem item(appId, path(dir, "autostart"), "/usr/bin/vumo");
    // Nothing is registered here: enabled() has to read the file, not remember an earlier call.
    writeFile(item.entryFile(), entry);
    QCOMPARE(item.enabled(), enabled);
  }

  void registerEnablesAnEntryTheUserSwitchedOff() {
    QTemporaryDir dir;
    AutostartLoginItem item(appId, path(dir, "autostart"), "/usr/bin/vumo");
    // Registering is an explicit request, so it overrides Hidden=true, whereas
    // followMovedProgram() leaves an entry the user changed alone.
    writeFile(item.entryFile(), "[Desktop Entry]\nType=Application\nName=Vumo\nExec=/x\nHidden=true\n");
    QVERIFY(item.registerItem().has_value());
    QVERIFY(item.enabled());
  }

  void failuresCarryAReadableReason() {
    QTemporaryDir dir;
    // A plain file takes the folder's place, so the entry cannot be created whatever rights the
    // process has. The error must name that path, and enabled() must answer false.
    writeFile(path(dir, "autostart"), "not a folder");
    AutostartLoginItem blocked(appId, path(dir, "autostart"), "/usr/bin/vumo");
    auto result = blocked.registerItem();
    QVERIFY(!result.has_value());
    QVERIFY2(result.error().contains(QString::fromStdString(path(dir, "autostart").string())),
             qPrintable(result.error()));
    QVERIFY(!blocked.enabled());

    std::filesystem::create_directories(path(dir, "ro"));
    AutostartLoginItem readOnly(appId, path(dir, "ro"), "/usr/bin/vumo");
    QVERIFY(readOnly.registerItem().has_value());
    // Deleting a file needs write permission on its folder, not on the file, so taking that away
    // makes the removal fail while the entry stays readable.
    std::filesystem::permissions(path(dir, "ro"),
                                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    {
      // A process that may override file permissions, as root can, would delete the entry all the
      // same, so the check means something only while the guard is active.
      test::WithoutFileAccessOverride guard;
      QVERIFY(guard.active());
      auto removal = readOnly.unregisterItem();
      QVERIFY(!removal.has_value());
      QVERIFY2(removal.error().startsWith(QString::fromUtf8("não foi possível apagar")),
               qPrintable(removal.error()));
    }
    QVERIFY(readOnly.enabled());
    // Write permission comes back so that QTemporaryDir can delete the folder's content.
    std::filesystem::permissions(path(dir, "ro"), std::filesystem::perms::owner_all);
  }

  void execArguments_data() {
    QTest::addColumn<QString>("argument");
    QTest::addColumn<QString>("written");
    QTest::newRow("plain path") << "/usr/bin/vumo"
                                << "/usr/bin/vumo";
    QTest::newRow("space") << "/opt/a b/vumo"
                           << "\"/opt/a b/vumo\"";
    // Two layers of escaping apply. Quoting puts a backslash before $ and the quote, then the
    // rules for string values double each backslash, so each of the two characters ends up behind
    // two.
    QTest::newRow("dollar and quote") << "/opt/$x\"y/vumo"
                                      << "\"/opt/\\\\$x\\\\\"y/vumo\"";
    // One backslash becomes two by quoting and four by the string rules.
    QTest::newRow("backslash") << "/opt/a\\b"
                               << "\"/opt/a\\\\\\\\b\"";
    // A single % starts a field code such as %u, so a literal one is doubled. It needs no quotes.
    QTest::newRow("percent") << "/opt/100%/vumo"
                             << "/opt/100%%/vumo";
    QTest::newRow("field code stays apart") << "%u"
                                            << "%%u";
  }

  void execArguments() {
    QFETCH(QString, argument);
    QFETCH(QString, written);
    QCOMPARE(DesktopEntry::execArgument(argument), written);
  }

  void appImageIsTheProgramToStart() {
    // The variable belongs to the whole process, so its value is kept and put back for whatever
    // runs next. Unset and empty both read as empty here, and both end up unset.
    QByteArray saved = qgetenv("APPIMAGE");
    qputenv("APPIMAGE", "/home/u/Apps/Vumo.AppImage");
    QCOMPARE(AutostartLoginItem::defaultExecutable(), QString("/home/u/Apps/Vumo.AppImage"));
    qunsetenv("APPIMAGE");
    // Without the variable the path must still be absolute, as the session may start the entry
    // from any working directory.
    QVERIFY(QFileInfo(AutostartLoginItem::defaultExecutable()).isAbsolute());
    if (!saved.isEmpty()) {
      qputenv("APPIMAGE", saved);
    }
  }
};

QTEST_GUILESS_MAIN(LoginItemTest)
#include "LoginItemTest.moc"
