#pragma once

#include <QColor>
#include <QImage>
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

}  // namespace vumo::test
