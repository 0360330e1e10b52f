// The tray item on real panels: the mark's colour against dark and light
// panels whatever the app's palette, the tooltip with the status line, and an
// icon made only once a tray host is there.

#include <QApplication>
#include <QPainter>
#include <QSystemTrayIcon>
#include <QTest>

#include "ColorScheme.h"
#include "Contrast.h"
#include "ModelFixture.h"
#include "TestHelpers.h"
#include "TrayHost.h"
#include "TrayItem.h"
#include "VumoMacApp.h"
#include "WindowRouter.h"

using namespace vumo;
using Preference = ColorScheme::Preference;

Q_DECLARE_METATYPE(vumo::ColorScheme::Preference)

namespace {

class FakeScheme : public ColorScheme {
 public:
  Preference preference() const override { return preference_; }
  void set(Preference preference) {
    preference_ = preference;
    Q_EMIT changed();
  }

 private:
  Preference preference_ = Preference::none;
};

class FakeHost : public TrayHost {
 public:
  bool present() const override { return present_; }
  void appear() {
    present_ = true;
    Q_EMIT appeared();
  }

 private:
  bool present_ = false;
};

const QColor darkPanel(0x1f, 0x1f, 0x1f);
const QColor lightPanel(0xf0, 0xf0, 0xf0);

// The icon as the panel shows it: its 2x pixmap over the panel's colour.
QImage onPanel(const QIcon& icon, const QColor& panel) {
  QImage image(36, 36, QImage::Format_ARGB32);
  image.fill(panel);
  QPainter painter(&image);
  painter.drawPixmap(0, 0, icon.pixmap(QSize(36, 36)));
  return image;
}

// The strongest contrast any pixel of the mark makes with the panel.
qreal markContrast(const QIcon& icon, const QColor& panel) {
  const QImage image = onPanel(icon, panel);
  qreal best = 1;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      best = std::max(best, test::contrast(image.pixelColor(x, y), panel));
  return best;
}

QPalette darkPalette() {
  QPalette palette;
  palette.setColor(QPalette::Window, QColor(0x2a, 0x2a, 0x2a));
  palette.setColor(QPalette::WindowText, QColor(0xee, 0xee, 0xee));
  return palette;
}

}  // namespace

class TrayItemTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  // The panel follows the desktop's preference, not the app's palette: with
  // Qt's default light palette on a dark desktop the mark must still be light.
  void markReadsOnThePanel_data() {
    QTest::addColumn<Preference>("preference");
    QTest::addColumn<bool>("darkAppPalette");
    QTest::addColumn<QColor>("panel");  // where the mark must read
    QTest::addColumn<QColor>("other");
    QTest::newRow("desktop dark") << Preference::dark << false << darkPanel << lightPanel;
    QTest::newRow("desktop light") << Preference::light << false << lightPanel << darkPanel;
    QTest::newRow("desktop light, dark app") << Preference::light << true << lightPanel << darkPanel;
    QTest::newRow("no preference") << Preference::none << false << lightPanel << darkPanel;
    QTest::newRow("no preference, dark app") << Preference::none << true << darkPanel << lightPanel;
  }

  void markReadsOnThePanel() {
    QFETCH(Preference, preference);
    QFETCH(bool, darkAppPalette);
    QFETCH(QColor, panel);
    QFETCH(QColor, other);
    const QPalette before = QApplication::palette();
    if (darkAppPalette) QApplication::setPalette(darkPalette());
    test::ModelFixture fixture;
    FakeScheme scheme;
    TrayItem tray(&fixture.model(), nullptr, &scheme);
    // The preference arrives after start, as the portal's answer does.
    scheme.set(preference);
    const QIcon icon = tray.trayIcon()->icon();
    const qreal reads = markContrast(icon, panel);
    QVERIFY2(reads >= 4.5, qPrintable(QStringLiteral("contrast %1 on %2").arg(reads).arg(panel.name())));
    // The choice is real: the same mark would not read on the other panel.
    QVERIFY(markContrast(icon, other) < 2);
    const QString tag =
        QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1String(", "), QLatin1String("-"));
    test::saveShot(onPanel(icon, panel).scaled(72, 72),
                   QStringLiteral("tray-%1-on-%2").arg(tag, panel.name().mid(1)));
    QApplication::setPalette(before);
  }

  void toolTipCarriesTheStatusLine() {
    test::ModelFixture fixture;
    TrayItem tray(&fixture.model());
    QCOMPARE(tray.trayIcon()->toolTip(),
             QStringLiteral("Vumo\nEntre na sua conta para enviar o tempo de tela do iPhone."));
    fixture.model().setLastError(QStringLiteral("Sem conexão."));
    QCOMPARE(tray.trayIcon()->toolTip(),
             QStringLiteral("Vumo\nEntre na sua conta para enviar o tempo de tela do iPhone.\nSem conexão."));
  }

  // Qt settles the kind of tray icon when the object is made, so none is
  // made before a host is there; one that appears later gets the item.
  void theIconWaitsForAHost() {
    test::ModelFixture fixture;
    auto host = std::make_shared<FakeHost>();
    VumoMacApp app(&fixture.model(), {}, {QString(), 600000, 300, host, {}});
    app.start();
    QCOMPARE(app.tray()->trayIcon(), nullptr);
    QVERIFY(!app.trayAvailable());
    host->appear();
    QVERIFY(app.tray()->trayIcon());
    QVERIFY(app.tray()->trayIcon()->isVisible());
    // A host by the no-tray deadline: the setup window stays closed.
    QTest::qWait(600);
    QCOMPARE(app.router()->window(QStringLiteral("setup")), nullptr);
  }

  void withNoHostTheSetupWindowOpens() {
    test::ModelFixture fixture;
    VumoMacApp app(&fixture.model(), {}, {QString(), 600000, 300, std::make_shared<FakeHost>(), {}});
    app.start();
    QTRY_VERIFY_WITH_TIMEOUT(app.router()->window(QStringLiteral("setup")) &&
                                 app.router()->window(QStringLiteral("setup"))->isVisible(),
                             5000);
  }
};

QTEST_MAIN(TrayItemTest)
#include "TrayItemTest.moc"
