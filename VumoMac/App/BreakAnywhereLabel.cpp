/*
 * Draws the label's text itself instead of leaving it to QLabel. Measuring and painting both go
 * through layOut, so the height promised to the parent's layout matches the lines drawn, provided
 * both use the width inside the margins.
 */
#include "BreakAnywhereLabel.h"

#include <QPainter>
#include <QTextLayout>
#include <cmath>

namespace vumo {

BreakAnywhereLabel::BreakAnywhereLabel(QWidget* parent) : QLabel(parent) {
  setTextFormat(Qt::PlainText);
  // An address reads left to right in a right-to-left desktop too.
  setLayoutDirection(Qt::LeftToRight);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  QSizePolicy policy = sizePolicy();
  // Makes layouts ask heightForWidth, so the label grows taller as it gets narrower.
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
}

int BreakAnywhereLabel::layOut(QTextLayout& layout, int width) const {
  layout.setText(text());
  layout.setFont(font());
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  option.setTextDirection(Qt::LeftToRight);
  layout.setTextOption(option);
  const qreal leading = fontMetrics().leading();
  qreal y = 0;
  layout.beginLayout();
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    // Margins can use up the whole width or more; one pixel is the least a line gets.
    line.setLineWidth(std::max(1, width));
    line.setPosition(QPointF(0, y));
    y += line.height() + leading;
  }
  layout.endLayout();
  // Rounded up so the last line is not clipped: 47.2 becomes 48.
  return int(std::ceil(y));
}

int BreakAnywhereLabel::heightForWidth(int width) const {
  const QMargins margins = contentsMargins();
  QTextLayout layout;
  return layOut(layout, width - margins.left() - margins.right()) + margins.top() + margins.bottom();
}

QSize BreakAnywhereLabel::sizeHint() const {
  const QMargins margins = contentsMargins();
  // The spare pixel covers the advance being rounded to an integer; without it, text a fraction
  // wider would wrap at its own preferred width.
  const int width = fontMetrics().horizontalAdvance(text()) + 1 + margins.left() + margins.right();
  return {width, heightForWidth(width)};
}

QSize BreakAnywhereLabel::minimumSizeHint() const {
  // Any width will do, as the text breaks to fit it; the height follows the
  // width the layout gives (heightForWidth), not this narrow one.
  const QMargins margins = contentsMargins();
  return {fontMetrics().averageCharWidth() * 8 + margins.left() + margins.right(),
          fontMetrics().height() + margins.top() + margins.bottom()};
}

void BreakAnywhereLabel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setPen(palette().color(foregroundRole()));
  const QRect area = contentsRect();
  QTextLayout layout;
  layOut(layout, area.width());
  layout.draw(&painter, area.topLeft());
}

}  // namespace vumo
