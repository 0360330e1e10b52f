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
  Engine(Look look, QString name) : look_(std::move(look)), name_(std::move(name)) {}

  void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State) override {
    Look look = look_;
    look.fill = forMode(look.fill, mode);
    if (look.rim) look.rim = forMode(*look.rim, mode);
    // Keep the mark square and centred when the host's rectangle is not.
    const qreal side = qMin(rect.width(), rect.height());
    const QRectF square(rect.x() + (rect.width() - side) / 2, rect.y() + (rect.height() - side) / 2, side,
                        side);
    MenuBarIcon::paint(*painter, square, look);
  }

  QIconEngine* clone() const override { return new Engine(look_, name_); }
  QString key() const override { return QStringLiteral("VumoMenuBarIcon"); }
  QString iconName() override { return name_; }

 private:
  Look look_;
  QString name_;
};

// The badge's red, and the dark edge that keeps it apart from a light panel.
const QColor badgeFill(0xe0, 0x2f, 0x24);
const QColor badgeRim(0x20, 0x20, 0x20);

void strokeMark(QPainter& painter, const QColor& color, qreal grow) {
  painter.setPen(QPen(color, arcWidth + 2 * grow, Qt::SolidLine, Qt::RoundCap));
  painter.setBrush(Qt::NoBrush);
  for (const QPainterPath& arc : arcPaths()) painter.drawPath(arc);
  painter.setPen(Qt::NoPen);
  painter.setBrush(color);
  painter.drawEllipse(centre, dotDiameter / 2 + grow, dotDiameter / 2 + grow);
}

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

void paint(QPainter& painter, const QRectF& target, const Look& look) {
  if (!look.rim && !look.attention) {
    paint(painter, target, look.fill);
    return;
  }
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  // Drawn into a layer of its own, so clearing room for the badge never
  // punches through whatever the painter already holds.
  const QRect device = painter.transform().mapRect(target).toAlignedRect();
  const qreal ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
  QImage layer(device.size() * ratio, QImage::Format_ARGB32_Premultiplied);
  layer.fill(Qt::transparent);
  layer.setDevicePixelRatio(ratio);
  {
    QPainter p(&layer);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(qreal(device.width()) / canvasSize, qreal(device.height()) / canvasSize);
    if (look.rim) strokeMark(p, *look.rim, rimWidth);
    strokeMark(p, look.fill, 0);
    if (look.attention) {
      // A clear ring around the badge keeps it apart from the arc it covers.
      p.setCompositionMode(QPainter::CompositionMode_Clear);
      p.setPen(Qt::NoPen);
      p.setBrush(Qt::black);
      p.drawEllipse(badgeCentre, badgeDiameter / 2 + 1.0, badgeDiameter / 2 + 1.0);
      p.setCompositionMode(QPainter::CompositionMode_SourceOver);
      p.setPen(QPen(badgeRim, 0.9));
      p.setBrush(badgeFill);
      p.drawEllipse(badgeCentre, badgeDiameter / 2 - 0.45, badgeDiameter / 2 - 0.45);
    }
  }
  painter.resetTransform();
  painter.drawImage(QRectF(device), layer);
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

QIcon icon(const QColor& color, const QString& themeName) {
  return icon(Look{color, std::nullopt, false}, themeName);
}

QIcon icon(const Look& look, const QString& themeName) { return QIcon(new Engine(look, themeName)); }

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
