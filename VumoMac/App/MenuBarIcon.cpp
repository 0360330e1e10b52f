#include "MenuBarIcon.h"

#include "DrawnIconEngine.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPathStroker>
#include <QPixmap>
#include <QtMath>

namespace vumo::MenuBarIcon {

namespace {

constexpr QPointF centre{canvasSize / 2, canvasSize / 2};

// Draws on demand, so every size and ratio a tray host asks for is painted
// from the paths rather than scaled from one bitmap.
class Engine : public DrawnIconEngine {
 public:
  Engine(QColor color, QString name) : color_(color), name_(std::move(name)) {}

  void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State) override {
    const QColor color = forMode(color_, mode);
    // Keep the mark square and centred when the host's rectangle is not.
    const qreal side = qMin(rect.width(), rect.height());
    const QRectF square(rect.x() + (rect.width() - side) / 2, rect.y() + (rect.height() - side) / 2, side,
                        side);
    MenuBarIcon::paint(*painter, square, color);
  }

  QIconEngine* clone() const override { return new Engine(color_, name_); }
  QString key() const override { return QStringLiteral("VumoMenuBarIcon"); }
  QString iconName() override { return name_; }

 private:
  QColor color_;
  QString name_;
};

}  // namespace

const QVector<Arc>& arcs() {
  static const QVector<Arc> table{{20, 76}, {110, 166}, {200, 256}, {290, 346}};
  return table;
}

QVector<QPainterPath> arcPaths() {
  const QRectF bounds(centre.x() - arcRadius, centre.y() - arcRadius, 2 * arcRadius, 2 * arcRadius);
  QVector<QPainterPath> paths;
  for (const Arc& arc : arcs()) {
    // arcTo measures angles counter-clockwise as seen on screen, which is the
    // y-up convention the angles are given in, even though Qt's y points down.
    QPainterPath path;
    path.arcMoveTo(bounds, arc.from);
    path.arcTo(bounds, arc.from, arc.to - arc.from);
    paths.append(path);
  }
  return paths;
}

QPainterPath dotPath() {
  QPainterPath path;
  path.addEllipse(centre, dotDiameter / 2, dotDiameter / 2);
  return path;
}

QPainterPath outline() {
  QPainterPathStroker stroker;
  stroker.setWidth(arcWidth);
  stroker.setCapStyle(Qt::RoundCap);
  QPainterPath shape = dotPath();
  for (const QPainterPath& arc : arcPaths()) shape = shape.united(stroker.createStroke(arc));
  return shape.simplified();
}

void paint(QPainter& painter, const QRectF& target, const QColor& color) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.translate(target.topLeft());
  painter.scale(target.width() / canvasSize, target.height() / canvasSize);
  QPen pen(color, arcWidth, Qt::SolidLine, Qt::RoundCap);
  painter.setPen(pen);
  painter.setBrush(Qt::NoBrush);
  for (const QPainterPath& arc : arcPaths()) painter.drawPath(arc);
  painter.setPen(Qt::NoPen);
  painter.setBrush(color);
  painter.drawPath(dotPath());
  painter.restore();
}

QImage image(const QColor& color, qreal devicePixelRatio) {
  const int side = qCeil(canvasSize * devicePixelRatio);
  QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  image.setDevicePixelRatio(devicePixelRatio);
  QPainter painter(&image);
  paint(painter, QRectF(0, 0, canvasSize, canvasSize), color);
  return image;
}

QIcon icon(const QColor& color, const QString& themeName) { return QIcon(new Engine(color, themeName)); }

QString symbolicName(const QString& appId) { return appId + QStringLiteral("-symbolic"); }

QByteArray symbolicSvg() {
  // Filled shapes only: GTK recolours the fill of a -symbolic icon and leaves
  // strokes alone. Plasma recolours currentColor under the ColorScheme-Text
  // class. The grey is what shows where nothing recolours.
  const auto n = [](qreal v) { return QByteArray::number(v, 'f', 3); };
  const auto at = [&](qreal radius, qreal degrees) {
    // y down, angles counter-clockwise as seen, like the tray image.
    const qreal a = qDegreesToRadians(degrees);
    return n(centre.x() + radius * qCos(a)) + ' ' + n(centre.y() - radius * qSin(a));
  };
  const qreal half = arcWidth / 2;
  const QByteArray outer = n(arcRadius + half), inner = n(arcRadius - half), cap = n(half);
  QByteArray d;
  for (const Arc& arc : arcs()) {
    // Out along the outer edge, round the end cap, back along the inner edge,
    // round the start cap. Sweep 0 turns counter-clockwise on screen.
    d += "M" + at(arcRadius + half, arc.from) + "A" + outer + ' ' + outer + " 0 0 0 " +
         at(arcRadius + half, arc.to) + "A" + cap + ' ' + cap + " 0 0 0 " + at(arcRadius - half, arc.to) +
         "A" + inner + ' ' + inner + " 0 0 1 " + at(arcRadius - half, arc.from) + "A" + cap + ' ' + cap +
         " 0 0 0 " + at(arcRadius + half, arc.from) + "Z";
  }
  const QByteArray dot = n(dotDiameter / 2);
  d += "M" + at(dotDiameter / 2, 0) + "A" + dot + ' ' + dot + " 0 1 0 " + at(dotDiameter / 2, 180) + "A" +
       dot + ' ' + dot + " 0 1 0 " + at(dotDiameter / 2, 0) + "Z";
  return "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"16\" height=\"16\" viewBox=\"0 0 18 18\">\n"
         "<style>.ColorScheme-Text{color:#2e3436}</style>\n"
         "<path class=\"ColorScheme-Text\" fill=\"currentColor\" d=\"" +
         d + "\"/>\n</svg>\n";
}

QImage appIcon(int side, qreal devicePixelRatio) {
  const int pixels = qCeil(side * devicePixelRatio);
  QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  image.setDevicePixelRatio(devicePixelRatio);
  QPainter painter(&image);
  paintAppIcon(painter, side);
  return image;
}

void paintAppIcon(QPainter& painter, qreal side) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF tile(0, 0, side, side);
  QLinearGradient fill(tile.topLeft(), tile.bottomLeft());
  fill.setColorAt(0, QColor(0x3b, 0x82, 0xf6));
  fill.setColorAt(1, QColor(0x1d, 0x4e, 0xd8));
  painter.setPen(Qt::NoPen);
  painter.setBrush(fill);
  painter.drawRoundedRect(tile, side * 0.225, side * 0.225);
  const qreal inset = side * 0.14;
  paint(painter, tile.adjusted(inset, inset, -inset, -inset), Qt::white);
  painter.restore();
}

}  // namespace vumo::MenuBarIcon
