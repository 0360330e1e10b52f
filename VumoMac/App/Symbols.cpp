#include "Symbols.h"

#include "DrawnIconEngine.h"

#include <QFont>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QtMath>
#include <functional>

namespace vumo::Symbols {

namespace {

// Paints into a 16 x 16 box; the engine scales it to the requested size.
using Painter = std::function<void(QPainter&, const QColor&)>;

class DrawnEngine : public DrawnIconEngine {
 public:
  DrawnEngine(Painter painter, QColor color) : painter_(std::move(painter)), color_(color) {}

  void paint(QPainter* p, const QRect& rect, QIcon::Mode mode, QIcon::State) override {
    const QColor color = forMode(color_, mode);
    const qreal side = qMin(rect.width(), rect.height());
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    p->translate(rect.x() + (rect.width() - side) / 2, rect.y() + (rect.height() - side) / 2);
    p->scale(side / 16.0, side / 16.0);
    painter_(*p, color);
    p->restore();
  }

  QIconEngine* clone() const override { return new DrawnEngine(painter_, color_); }
  QString key() const override { return QStringLiteral("VumoSymbol"); }

 private:
  Painter painter_;
  QColor color_;
};

QPen strokePen(const QColor& color, qreal width = 1.4) {
  return QPen(color, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

void circle(QPainter& p, const QColor& color) {
  p.setPen(strokePen(color));
  p.setBrush(Qt::NoBrush);
  p.drawEllipse(QPointF(8, 8), 6.6, 6.6);
}

void numbered(QPainter& p, const QColor& color, const QString& number) {
  circle(p, color);
  QFont font;
  font.setPixelSize(9);
  font.setBold(true);
  p.setFont(font);
  p.setPen(color);
  p.drawText(QRectF(0, 0, 16, 16), Qt::AlignCenter, number);
}

void checkFilled(QPainter& p, const QColor& color) {
  p.setPen(Qt::NoPen);
  p.setBrush(color);
  p.drawEllipse(QPointF(8, 8), 7.3, 7.3);
  // The check is cut out of the disc, as the filled symbol is.
  p.setCompositionMode(QPainter::CompositionMode_Clear);
  p.setPen(strokePen(Qt::black, 1.8));
  p.setBrush(Qt::NoBrush);
  p.drawPolyline(QPolygonF({QPointF(4.8, 8.3), QPointF(7.0, 10.5), QPointF(11.2, 5.8)}));
  p.setCompositionMode(QPainter::CompositionMode_SourceOver);
}

void warning(QPainter& p, const QColor& color) {
  p.setPen(strokePen(color));
  p.setBrush(Qt::NoBrush);
  p.drawPolygon(QPolygonF({QPointF(8, 1.8), QPointF(14.8, 14), QPointF(1.2, 14)}));
  p.drawLine(QPointF(8, 6.2), QPointF(8, 9.6));
  p.setPen(Qt::NoPen);
  p.setBrush(color);
  p.drawEllipse(QPointF(8, 11.9), 0.9, 0.9);
}

void arrowUp(QPainter& p, const QColor& color) {
  circle(p, color);
  p.drawLine(QPointF(8, 11.5), QPointF(8, 4.8));
  p.drawPolyline(QPolygonF({QPointF(5.2, 7.4), QPointF(8, 4.6), QPointF(10.8, 7.4)}));
}

void grid(QPainter& p, const QColor& color) {
  p.setPen(strokePen(color, 1.3));
  p.setBrush(Qt::NoBrush);
  for (qreal x : {2.0, 9.0})
    for (qreal y : {2.0, 9.0}) p.drawRoundedRect(QRectF(x, y, 5, 5), 1.2, 1.2);
}

void gear(QPainter& p, const QColor& color) {
  QPainterPath teeth;
  for (int i = 0; i < 8; ++i) {
    QPainterPath tooth;
    tooth.addRoundedRect(QRectF(-1.5, -7.4, 3, 4), 0.6, 0.6);
    QTransform turn;
    turn.translate(8, 8);
    turn.rotate(i * 45);
    teeth = teeth.united(turn.map(tooth));
  }
  QPainterPath body;
  body.addEllipse(QPointF(8, 8), 5.2, 5.2);
  QPainterPath hole;
  hole.addEllipse(QPointF(8, 8), 2.2, 2.2);
  p.setPen(Qt::NoPen);
  p.setBrush(color);
  p.drawPath(teeth.united(body).subtracted(hole));
}

void power(QPainter& p, const QColor& color) {
  p.setPen(strokePen(color, 1.6));
  p.setBrush(Qt::NoBrush);
  QPainterPath ring;
  const QRectF bounds(2.2, 2.8, 11.6, 11.6);
  ring.arcMoveTo(bounds, 125);
  ring.arcTo(bounds, 125, 290);
  p.drawPath(ring);
  p.drawLine(QPointF(8, 1.4), QPointF(8, 7.6));
}

void globe(QPainter& p, const QColor& color) {
  circle(p, color);
  p.setPen(strokePen(color, 1.1));
  p.drawEllipse(QPointF(8, 8), 2.9, 6.6);
  p.drawLine(QPointF(1.4, 8), QPointF(14.6, 8));
  p.drawLine(QPointF(2.6, 4.6), QPointF(13.4, 4.6));
  p.drawLine(QPointF(2.6, 11.4), QPointF(13.4, 11.4));
}

void info(QPainter& p, const QColor& color) {
  circle(p, color);
  p.setPen(strokePen(color, 1.6));
  p.drawLine(QPointF(8, 7.2), QPointF(8, 11.6));
  p.setPen(Qt::NoPen);
  p.setBrush(color);
  p.drawEllipse(QPointF(8, 4.7), 1.0, 1.0);
}

Painter painterFor(const QString& name) {
  if (name == QLatin1String("checkmark.circle.fill")) return checkFilled;
  if (name == QLatin1String("exclamationmark.triangle")) return warning;
  if (name == QLatin1String("arrow.up.circle")) return arrowUp;
  if (name == QLatin1String("rectangle.grid.2x2")) return grid;
  if (name == QLatin1String("gearshape")) return gear;
  if (name == QLatin1String("power")) return power;
  if (name == QLatin1String("globe")) return globe;
  if (name == QLatin1String("info.circle")) return info;
  if (name.endsWith(QLatin1String(".circle"))) {
    const QString number = name.chopped(int(qstrlen(".circle")));
    return [number](QPainter& p, const QColor& color) { numbered(p, color, number); };
  }
  // An unknown name still draws something the eye can see.
  return circle;
}

}  // namespace

QIcon icon(const QString& name, const QColor& color) {
  return QIcon(new DrawnEngine(painterFor(name), color));
}

}  // namespace vumo::Symbols
