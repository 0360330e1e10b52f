// GTK's word on a dark desktop: theme names, the settings.ini files, the
// XSETTINGS daemon's property as bytes, and a settings file that changes.

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include "linux/GtkColorScheme.h"

using namespace vumo;
using Preference = ColorScheme::Preference;

// QTest::addColumn and QFETCH handle values by metatype, and settingsFiles_data() has a column of
// this enum. The macro specialises a Qt template, so it stays outside every namespace and spells
// the name in full.
Q_DECLARE_METATYPE(vumo::ColorScheme::Preference)

namespace {

// Missing parent folders are created first, so a test can name gtk-3.0/settings.ini in an empty
// folder. The file closes on return, which flushes it before the caller looks at the result. A
// failure aborts the run, since a QVERIFY in here would only return from the helper.
void writeFile(const QString& path, const QByteArray& content) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) qFatal("cannot write %s", qPrintable(path));
  file.write(content);
}

// An _XSETTINGS_SETTINGS value as a daemon writes it, in either byte order:
// an integer, a colour, then the theme's name.
QByteArray xsettings(const QByteArray& themeName, bool bigEndian) {
  QByteArray out;
  const auto card16 = [&](quint16 v) {
    uchar b[2];
    bigEndian ? qToBigEndian(v, b) : qToLittleEndian(v, b);
    out.append(reinterpret_cast<const char*>(b), 2);
  };
  const auto card32 = [&](quint32 v) {
    uchar b[4];
    bigEndian ? qToBigEndian(v, b) : qToLittleEndian(v, b);
    out.append(reinterpret_cast<const char*>(b), 4);
  };
  // Padding counts from the start of the buffer, which works because each field begins on a
  // multiple of 4. "Net/ThemeName" is 13 bytes and gets 3 zeros; "Adwaita-dark" is 12 and gets
  // none.
  const auto pad = [&] {
    while (out.size() % 4) out.append('\0');
  };
  // The length written is that of the bare name, without its padding, so a reader has to round it
  // up to find the next field.
  const auto header = [&](char type, const QByteArray& name) {
    out.append(type);
    out.append('\0');
    card16(quint16(name.size()));
    out.append(name);
    pad();
    card32(7);  // last change
  };
  out.append(char(bigEndian ? 1 : 0));
  out.append(3, '\0');
  card32(42);  // serial
  // The number of settings, at byte 8. It must match the header() calls below; xsettingsProperty()
  // overwrites it to make it lie.
  card32(3);
  // The integer has a 4-byte value and the colour an 8-byte one. Both stand before the theme, so a
  // reader that gets either size wrong never reaches the name.
  header(0, "Xft/DPI");
  card32(98304);
  header(2, "Gtk/Color");
  for (int i = 0; i < 4; ++i) card16(0xffff);
  header(1, "Net/ThemeName");
  card32(quint32(themeName.size()));
  out.append(themeName);
  pad();
  return out;
}

}  // namespace

class ColorSchemeTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void themeNames_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("dark");
    QTest::newRow("Adwaita-dark") << "Adwaita-dark" << true;
    QTest::newRow("Arc-Dark") << "Arc-Dark" << true;
    QTest::newRow("GTK 4 variant") << "Adwaita:dark" << true;
    QTest::newRow("Adwaita") << "Adwaita" << false;
    QTest::newRow("Greybird") << "Greybird" << false;
    // The name begins with "dark" but does not end in it after a dash or colon, so a plain
    // substring search would fail this row.
    QTest::newRow("dark inside the name") << "Darkish-blue" << false;
    QTest::newRow("empty") << "" << false;
  }
  void themeNames() {
    QFETCH(QString, name);
    QFETCH(bool, dark);
    QCOMPARE(GtkColorScheme::namesDark(name), dark);
  }

  void settingsFiles_data() {
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<Preference>("preference");
    QTest::newRow("prefer dark, 1") << QByteArray("[Settings]\ngtk-application-prefer-dark-theme=1\n")
                                    << Preference::dark;
    QTest::newRow("prefer dark, true")
        << QByteArray("[Settings]\ngtk-application-prefer-dark-theme=true\n") << Preference::dark;
    QTest::newRow("dark theme") << QByteArray("[Settings]\ngtk-theme-name=Adwaita-dark\n")
                                << Preference::dark;
    // A key that is present with the value 0 must not count as a preference for dark.
    QTest::newRow("light theme, not preferring dark")
        << QByteArray("[Settings]\ngtk-theme-name=Adwaita\ngtk-application-prefer-dark-theme=0\n")
        << Preference::none;
    // The same key and value as the dark theme row; only the group differs, so the group has to be
    // checked.
    QTest::newRow("another group") << QByteArray("[Other]\ngtk-theme-name=Adwaita-dark\n")
                                   << Preference::none;
    QTest::newRow("not an ini file") << QByteArray("\x01\x02garbage") << Preference::none;
  }
  void settingsFiles() {
    QFETCH(QByteArray, content);
    QFETCH(Preference, preference);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("settings.ini"));
    writeFile(path, content);
    QCOMPARE(GtkColorScheme::fromSettingsFile(path), preference);
    QCOMPARE(GtkColorScheme::fromSettingsFile(dir.filePath(QStringLiteral("missing.ini"))), Preference::none);
  }

  void xsettingsProperty() {
    for (const bool bigEndian : {false, true}) {
      QCOMPARE(GtkColorScheme::themeNameOf(xsettings("Adwaita-dark", bigEndian)),
               std::optional<QString>(QStringLiteral("Adwaita-dark")));
      QCOMPARE(GtkColorScheme::themeNameOf(xsettings("Greybird", bigEndian)),
               std::optional<QString>(QStringLiteral("Greybird")));
      // Cut anywhere, it says nothing rather than read past its end.
      const QByteArray whole = xsettings("Adwaita-dark", bigEndian);
      // The whole value is 100 bytes here and the name is its last 12. Cuts run from 0 to 96
      // bytes, so the longest still ends 8 characters into the name, and a partial "Adwaita-" must
      // not be returned.
      for (qsizetype size = 0; size < whole.size() - 3; ++size) {
        const auto name = GtkColorScheme::themeNameOf(whole.left(size));
        QVERIFY2(!name, qPrintable(QString::number(size)));
      }
    }
    QByteArray wrongCount = xsettings("Adwaita-dark", false);
    // Byte 8 follows the order byte, 3 bytes of padding and the 4-byte serial. With 1000 settings
    // claimed and 3 there, the name still has to be returned, as it is found before the data runs
    // out.
    qToLittleEndian(quint32(1000), reinterpret_cast<uchar*>(wrongCount.data()) + 8);
    QCOMPARE(GtkColorScheme::themeNameOf(wrongCount), std::optional<QString>(QStringLiteral("Adwaita-dark")));
    QCOMPARE(GtkColorScheme::themeNameOf(QByteArray()), std::nullopt);
  }

  // The preference follows the settings file as a settings tool rewrites it,
  // or puts it there for the first time.
  void followsTheSettingsFile() {
    QTemporaryDir config;
    // The folder is empty at this point: neither gtk-3.0 nor gtk-4.0 exists, so the scheme has to
    // notice folders that appear later as well as files.
    GtkColorScheme scheme(config.path().toStdString());
    QCOMPARE(scheme.preference(), Preference::none);
    QSignalSpy changed(&scheme, &ColorScheme::changed);
    const QString gtk3 = config.filePath(QStringLiteral("gtk-3.0/settings.ini"));
    writeFile(gtk3, "[Settings]\ngtk-theme-name=Adwaita\n");
    // A light theme leaves the preference at none, so there is no change to wait for. The event
    // loop runs for a fixed time to let a wrong change show itself.
    QTest::qWait(200);
    QCOMPARE(scheme.preference(), Preference::none);
    writeFile(gtk3, "[Settings]\ngtk-theme-name=Adwaita-dark\n");
    QTRY_COMPARE_WITH_TIMEOUT(scheme.preference(), Preference::dark, 5000);
    // One signal for two writes: the light theme must not emit, and the dark one must emit once.
    QCOMPARE(changed.size(), 1);
    QFile::remove(gtk3);
    QTRY_COMPARE_WITH_TIMEOUT(scheme.preference(), Preference::none, 5000);
    writeFile(config.filePath(QStringLiteral("gtk-4.0/settings.ini")),
              "[Settings]\ngtk-application-prefer-dark-theme=1\n");
    QTRY_COMPARE_WITH_TIMEOUT(scheme.preference(), Preference::dark, 5000);
  }
};

QTEST_MAIN(ColorSchemeTest)
#include "ColorSchemeTest.moc"
