#pragma once

#include <QColor>
#include <QIconEngine>
#include <QPainter>
#include <QPixmap>

namespace vumo {

// An icon painted on demand at whatever size and ratio is asked for, never
// scaled from one bitmap. Subclasses paint into the rectangle they are given.
class DrawnIconEngine : public QIconEngine {
 public:
  QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
    return scaledPixmap(size, mode, state, 1.0);
  }

  // QIcon asks in device pixels and names the ratio they are drawn at.
  QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state, qreal scale) override {
    QPixmap pixmap(size);
    pixmap.fill(Qt::transparent);
    pixmap.setDevicePixelRatio(scale);
    QPainter painter(&pixmap);
    paint(&painter, QRect(QPoint(0, 0), (QSizeF(size) / scale).toSize()), mode, state);
    return pixmap;
  }

  QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override { return size; }

 protected:
  static QColor forMode(QColor color, QIcon::Mode mode) {
    if (mode == QIcon::Disabled) color.setAlphaF(color.alphaF() * 0.4);
    return color;
  }
};

}  // namespace vumo
