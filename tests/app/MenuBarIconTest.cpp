// The tray mark, rendered at 1x and 2x, against the shape it must have: four
// arcs of radius 6.2 and width 2.6 with round caps, gaps centred on 3, 93,
// 183 and 273 degrees (y up, as the eye reads it), and a dot of 2.8 in the
// middle of the 18 x 18 canvas.

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <QTest>
#include <QtMath>

#include "MenuBarIcon.h"

using namespace vumo;

namespace {

constexpr qreal c = 9.0;

// Coverage of the ideal mark at a logical point, y down.
bool insideIdeal(qreal x, qreal y) {
  const qreal dx = x - c;
  const qreal dy = c - y;  // the angles are given with y up
  const qreal r = std::hypot(dx, dy);
  if (r <= MenuBarIcon::dotDiameter / 2) return true;
  qreal angle = qRadiansToDegrees(std::atan2(dy, dx));
  if (angle < 0) angle += 360;
  const qreal half = MenuBarIcon::arcWidth / 2;
  for (const auto& arc : MenuBarIcon::arcs()) {
    if (angle >= arc.from && angle <= arc.to && std::abs(r - MenuBarIcon::arcRadius) <= half) return true;
    for (qreal end : {arc.from, arc.to}) {
      const qreal ex = MenuBarIcon::arcRadius * std::cos(qDegreesToRadians(end));
      const qreal ey = MenuBarIcon::arcRadius * std::sin(qDegreesToRadians(end));
      if (std::hypot(dx - ex, dy - ey) <= half) return true;
    }
  }
  return false;
}

// Share of a device pixel the ideal mark covers, by 8 x 8 supersampling.
qreal idealCoverage(int px, int py, qreal dpr) {
  int hits = 0;
  for (int i = 0; i < 8; ++i)
    for (int j = 0; j < 8; ++j) hits += insideIdeal((px + (i + 0.5) / 8) / dpr, (py + (j + 0.5) / 8) / dpr);
  return hits / 64.0;
}

qreal alphaAt(const QImage& image, int px, int py) { return qAlpha(image.pixel(px, py)) / 255.0; }

// Rendered coverage at a logical point given by angle (y up) and radius.
qreal coverageAt(const QImage& image, qreal degrees, qreal radius) {
  const qreal dpr = image.devicePixelRatio();
  const qreal x = c + radius * std::cos(qDegreesToRadians(degrees));
  const qreal y = c - radius * std::sin(qDegreesToRadians(degrees));
  return alphaAt(image, int(x * dpr), int(y * dpr));
}

}  // namespace

class MenuBarIconTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void shape_data() {
    QTest::addColumn<qreal>("dpr");
    QTest::newRow("1x") << 1.0;
    QTest::newRow("2x") << 2.0;
  }

  void shape() {
    QFETCH(qreal, dpr);
    const QImage image = MenuBarIcon::image(Qt::black, dpr).convertToFormat(QImage::Format_ARGB32);
    QCOMPARE(image.size(), QSize(int(18 * dpr), int(18 * dpr)));
    QCOMPARE(image.devicePixelRatio(), dpr);

    // At 1x the clear part of a gap is about one pixel wide, so its pixel is
    // partly covered by the caps beside it; at 2x it is nearly empty.
    const qreal gapLimit = dpr < 2 ? 0.6 : 0.25;
    for (qreal gap : {3.0, 93.0, 183.0, 273.0}) {
      const qreal coverage = coverageAt(image, gap, MenuBarIcon::arcRadius);
      QVERIFY2(coverage < gapLimit, qPrintable(QStringLiteral("gap at %1: %2").arg(gap).arg(coverage)));
    }
    for (qreal middle : {48.0, 138.0, 228.0, 318.0}) {
      const qreal coverage = coverageAt(image, middle, MenuBarIcon::arcRadius);
      QVERIFY2(coverage > 0.9, qPrintable(QStringLiteral("arc at %1: %2").arg(middle).arg(coverage)));
    }
    QVERIFY(coverageAt(image, 0, 0) > 0.9);  // the dot
    for (qreal angle = 0; angle < 360; angle += 45) {
      QVERIFY2(coverageAt(image, angle, 3.3) < 0.05, "ring between the dot and the arcs");
      QVERIFY2(coverageAt(image, angle, 8.7) < 0.05, "outside the arcs");
    }

    // Every pixel against the ideal shape: a mirrored, rotated or resized mark
    // differs by whole pixels at the caps.
    qreal worst = 0;
    qreal total = 0;
    for (int py = 0; py < image.height(); ++py) {
      for (int px = 0; px < image.width(); ++px) {
        const qreal diff = std::abs(alphaAt(image, px, py) - idealCoverage(px, py, dpr));
        worst = std::max(worst, diff);
        total += diff;
      }
    }
    const qreal mean = total / (image.width() * image.height());
    QVERIFY2(worst < 0.3, qPrintable(QStringLiteral("worst pixel differs by %1").arg(worst)));
    QVERIFY2(mean < 0.02, qPrintable(QStringLiteral("mean difference %1").arg(mean)));
  }

  void mirroredMarkIsCaught() {
    // The comparison above must be able to fail: the mark flipped top to
    // bottom (angles read with y down) is far from the ideal shape.
    const QImage image =
        MenuBarIcon::image(Qt::black, 2).mirrored(false, true).convertToFormat(QImage::Format_ARGB32);
    qreal worst = 0;
    for (int py = 0; py < image.height(); ++py)
      for (int px = 0; px < image.width(); ++px)
        worst = std::max(worst, std::abs(alphaAt(image, px, py) - idealCoverage(px, py, 2)));
    QVERIFY(worst > 0.5);
  }

  void drawnInTheGivenColour() {
    const QColor text(0x20, 0xc0, 0x40);
    const QImage image = MenuBarIcon::image(text, 2).convertToFormat(QImage::Format_ARGB32);
    const QColor dot = image.pixelColor(18, 18);
    QCOMPARE(dot.rgb(), text.rgb());
  }

  void iconPaintsAtTheRequestedRatio() {
    const QIcon icon = MenuBarIcon::icon(Qt::black);
    const QPixmap pixmap = icon.pixmap(QSize(18, 18), 2.0);
    QCOMPARE(pixmap.size(), QSize(36, 36));
    const QImage fromIcon = pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
    const QImage direct = MenuBarIcon::image(Qt::black, 2).convertToFormat(QImage::Format_ARGB32);
    int differing = 0;
    for (int y = 0; y < 36; ++y)
      for (int x = 0; x < 36; ++x)
        differing += qAbs(qAlpha(fromIcon.pixel(x, y)) - qAlpha(direct.pixel(x, y))) > 8;
    QCOMPARE(differing, 0);
  }

  // The installed symbolic icon is the same mark: rendered on the 18 px canvas
  // it covers what the tray image covers, pixel for pixel within antialiasing.
  void symbolicIconIsTheSameMark() {
    QSvgRenderer svg(MenuBarIcon::symbolicSvg());
    QVERIFY(svg.isValid());
    QCOMPARE(svg.defaultSize(), QSize(16, 16));
    QImage rendered(36, 36, QImage::Format_ARGB32_Premultiplied);
    rendered.fill(Qt::transparent);
    {
      QPainter painter(&rendered);
      svg.render(&painter, QRectF(0, 0, 36, 36));
    }
    rendered = rendered.convertToFormat(QImage::Format_ARGB32);
    qreal worst = 0, total = 0;
    for (int py = 0; py < 36; ++py)
      for (int px = 0; px < 36; ++px) {
        const qreal diff = std::abs(alphaAt(rendered, px, py) - idealCoverage(px, py, 2));
        worst = std::max(worst, diff);
        total += diff;
      }
    QVERIFY2(worst < 0.3, qPrintable(QStringLiteral("worst pixel differs by %1").arg(worst)));
    QVERIFY2(total / (36 * 36) < 0.02,
             qPrintable(QStringLiteral("mean difference %1").arg(total / (36 * 36))));
  }

  void outlineCoversTheSameShape() {
    const QPainterPath outline = MenuBarIcon::outline();
    QVERIFY(outline.contains(QPointF(c, c)));
    for (qreal middle : {48.0, 138.0, 228.0, 318.0}) {
      const QPointF p(c + 6.2 * std::cos(qDegreesToRadians(middle)),
                      c - 6.2 * std::sin(qDegreesToRadians(middle)));
      QVERIFY(outline.contains(p));
    }
    for (qreal gap : {3.0, 93.0, 183.0, 273.0}) {
      const QPointF p(c + 6.2 * std::cos(qDegreesToRadians(gap)), c - 6.2 * std::sin(qDegreesToRadians(gap)));
      QVERIFY(!outline.contains(p));
    }
    QVERIFY(!outline.contains(QPointF(c + 3.3, c)));
  }
};

QTEST_MAIN(MenuBarIconTest)
#include "MenuBarIconTest.moc"
