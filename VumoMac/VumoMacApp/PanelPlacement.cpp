#include "PanelPlacement.h"

#include <algorithm>

namespace vumo::PanelPlacement {

QPoint topLeft(const QRect& iconGeometry, const QSize& panel, const QRect& screen, const QPoint& cursor) {
  const QRect anchor = iconGeometry.isEmpty() ? QRect(cursor, QSize(1, 1)) : iconGeometry;
  const bool bottomPanel = anchor.center().y() > screen.center().y();
  int x = anchor.center().x() - panel.width() / 2;
  int y = bottomPanel ? anchor.top() - panel.height() : anchor.bottom() + 1;
  // A screen narrower or shorter than the panel keeps its top-left corner visible.
  x = std::max(screen.left(), std::min(x, screen.right() + 1 - panel.width()));
  y = std::max(screen.top(), std::min(y, screen.bottom() + 1 - panel.height()));
  return {x, y};
}

}  // namespace vumo::PanelPlacement
