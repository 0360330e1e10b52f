#pragma once

#include <QColor>
#include <algorithm>
#include <cmath>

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

}  // namespace vumo::test
