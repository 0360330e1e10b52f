#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>

namespace vumo::PanelPlacement {

// Where the panel's top-left corner goes: under the tray icon, or above it
// when the icon sits in the lower half of the screen (a bottom panel), kept
// inside the screen's available area. Tray hosts that speak
// StatusNotifierItem report no icon rectangle; the panel then opens at the
// cursor.
QPoint topLeft(const QRect& iconGeometry, const QSize& panel, const QRect& screen, const QPoint& cursor);

}  // namespace vumo::PanelPlacement
