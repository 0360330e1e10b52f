#pragma once

#include <QColor>
#include <QImage>
#include <QtMath>
#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

// How well a colour reads on another: the WCAG contrast ratio, from 1 (none)
// to 21 (black on white). Marks and symbols want 3 or more; text 4.5.
namespace vumo::test {

inline qreal luminance(const QColor& color) {
  const auto channel = [](qreal c) { return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
  return 0.2126 * channel(color.redF()) + 0.7152 * channel(color.greenF()) + 0.0722 * channel(color.blueF());
}

inline qreal contrast(const QColor& a, const QColor& b) {
  const qreal la = luminance(a), lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// How well a mark reads in a picture of it on a panel: the contrast with the
// panel that at least `pixels` of the picture's pixels reach, so a few stray
// pixels cannot make a mark read that the eye would miss.
inline qreal markContrast(const QImage& picture, const QColor& panel, int pixels = 20) {
  std::vector<qreal> ratios;
  ratios.reserve(std::size_t(picture.width()) * std::size_t(picture.height()));
  for (int y = 0; y < picture.height(); ++y)
    for (int x = 0; x < picture.width(); ++x) ratios.push_back(contrast(picture.pixelColor(x, y), panel));
  if (ratios.size() < std::size_t(pixels)) return 1;
  std::nth_element(ratios.begin(), ratios.begin() + (pixels - 1), ratios.end(), std::greater<>());
  return ratios[std::size_t(pixels - 1)];
}

// How well the mark's body reads, not an edge drawn round it: the median
// contrast with the panel of the pixels on the centre lines of its four arcs,
// away from their round ends, the mark being its 18 x 18 drawing scaled to
// the picture's centred square.
inline qreal markBodyContrast(const QImage& picture, const QColor& panel) {
  const qreal scale = std::min(picture.width(), picture.height()) / 18.0;
  const QPointF centre(picture.width() / 2.0, picture.height() / 2.0);
  std::vector<qreal> body;
  for (const qreal from : {20.0, 110.0, 200.0, 290.0}) {
    for (qreal degrees = from + 10; degrees <= from + 46; degrees += 4) {
      const qreal a = qDegreesToRadians(degrees);
      const QPoint at = (centre + QPointF(qCos(a), -qSin(a)) * 6.2 * scale).toPoint();
      if (picture.rect().contains(at)) body.push_back(contrast(picture.pixelColor(at), panel));
    }
  }
  if (body.empty()) return 1;
  std::nth_element(body.begin(), body.begin() + std::ptrdiff_t(body.size() / 2), body.end());
  return body[body.size() / 2];
}

}  // namespace vumo::test
