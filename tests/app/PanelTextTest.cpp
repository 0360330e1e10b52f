// Dates as the panel writes them, and where the panel opens.

#include <QTest>
#include <QTimeZone>

#include "DateText.h"
#include "PanelPlacement.h"

using namespace vumo;

// Checks date wording, the choice of interface locale, timestamp conversion and panel position
// against fixed expected values. Each function ending in _data fills a table, and Qt Test runs the
// function of the same name once per row. The cases share no state, so they can run in any order.
class PanelTextTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void mediumFormat_data() {
    // Column names and types must match the QFETCH calls in mediumFormat, or the fetch fails at
    // run time.
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("expected");
    // Weekday gone with its separator, month abbreviated, then the short time.
    QTest::newRow("pt_BR") << "pt_BR"
                           << "1 de mai. de 2024 21:07";
    QTest::newRow("en_US") << "en_US"
                           << "May 1, 2024 9:07 PM";
    QTest::newRow("de_DE weekday before a comma") << "de_DE"
                                                  << "1. Mai 2024 21:07";
    QTest::newRow("ja_JP weekday last, no separator") << "ja_JP"
                                                      << "2024年5月1日 21:07";
    QTest::newRow("fr_FR weekday and a blank") << "fr_FR"
                                               << "1 mai 2024 21:07";
  }

  void mediumFormat() {
    QFETCH(QString, locale);
    QFETCH(QString, expected);
    // The expected texts hold the wall time of this zone, 21:07, without the 33 seconds.
    const QDateTime when(QDate(2024, 5, 1), QTime(21, 7, 33), QTimeZone("America/Sao_Paulo"));
    QCOMPARE(DateText::medium(when, QLocale(locale)), expected);
  }

  void quotedLettersStayLiteral() {
    // 'de' holds a d that is not a day field, and 'MMMM' inside quotes is text.
    const QString format = DateText::mediumFormat(QLocale(QStringLiteral("pt_BR")));
    QCOMPARE(format, QStringLiteral("d 'de' MMM 'de' yyyy HH:mm"));
  }

  void interfaceLocale_data() {
    QTest::addColumn<QString>("system");
    QTest::addColumn<QString>("expected");
    QTest::newRow("no language chosen") << "C"
                                        << "pt_BR";
    QTest::newRow("POSIX") << "POSIX"
                           << "pt_BR";
    QTest::newRow("a chosen language stays") << "en_US"
                                             << "en_US";
    // A fallback keyed on the language alone would turn this row into pt_BR.
    QTest::newRow("pt_PT is not made pt_BR") << "pt_PT"
                                             << "pt_PT";
  }

  void interfaceLocale() {
    QFETCH(QString, system);
    QFETCH(QString, expected);
    QCOMPARE(DateText::interfaceLocale(QLocale(system)).name(), expected);
  }

  void timestampsAreStreamSeconds() {
    // 2001-01-01T00:00:00Z is zero; 2024-05-01T21:07:33Z is 736290453.
    QCOMPARE(DateText::fromTimestamp(0).toUTC(), QDateTime(QDate(2001, 1, 1), QTime(0, 0), QTimeZone::utc()));
    // 8521 days of 86400 s make 736214400, and 21:07:33 adds 76053.
    QCOMPARE(DateText::fromTimestamp(736290453).toUTC(),
             QDateTime(QDate(2024, 5, 1), QTime(21, 7, 33), QTimeZone::utc()));
  }

  void placement_data() {
    QTest::addColumn<QRect>("icon");
    QTest::addColumn<QPoint>("cursor");
    QTest::addColumn<QPoint>("expected");
    // Screen 1280 x 800 at the origin; the panel is 280 x 300.
    QTest::newRow("top right: under the icon, kept on screen")
        << QRect(1240, 0, 32, 32) << QPoint() << QPoint(1000, 32);
    // QRect's integer centre is x = 615, and half the panel's width off that gives 475.
    QTest::newRow("top middle: centred under the icon")
        << QRect(600, 0, 32, 32) << QPoint() << QPoint(475, 32);
    // Below the icon the panel would end at 1100, past 800, so its top is 768 - 300 = 468.
    QTest::newRow("bottom panel: above the icon")
        << QRect(1240, 768, 32, 32) << QPoint() << QPoint(1000, 468);
    // Centring would give a negative x, so it is held at 0.
    QTest::newRow("top left corner") << QRect(0, 0, 24, 24) << QPoint() << QPoint(0, 24);
    // A null icon rectangle selects the cursor: x is 700 - 140, y one pixel below it.
    QTest::newRow("no geometry: at the cursor") << QRect() << QPoint(700, 10) << QPoint(560, 11);
    QTest::newRow("no geometry, cursor low: above it") << QRect() << QPoint(700, 790) << QPoint(560, 490);
  }

  void placement() {
    QFETCH(QRect, icon);
    QFETCH(QPoint, cursor);
    QFETCH(QPoint, expected);
    QCOMPARE(PanelPlacement::topLeft(icon, QSize(280, 300), QRect(0, 0, 1280, 800), cursor), expected);
  }

  void placementOnASecondScreen() {
    // A screen to the right of the first one: clamped to its own area.
    const QRect screen(1280, 0, 1920, 1080);
    // The right edge is 1280 + 1920 = 3200, so x stops at 3200 - 280 = 2920.
    QCOMPARE(PanelPlacement::topLeft(QRect(3180, 0, 20, 20), QSize(280, 300), screen, QPoint()),
             QPoint(2920, 20));
  }
};

QTEST_MAIN(PanelTextTest)
#include "PanelTextTest.moc"
