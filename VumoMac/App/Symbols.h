#pragma once

#include <QColor>
#include <QIcon>
#include <QString>

// The small symbols of the panel and the setup window, always drawn here in
// the colour given. Icon themes are not asked: their symbolic icons come out
// in the theme's own text colour, dark on a dark window when the app's palette
// and the desktop's theme disagree, and never green for a step that is done.
namespace vumo::Symbols {

// Names: "exclamationmark.triangle", "arrow.up.circle", "rectangle.grid.2x2",
// "gearshape", "power", "globe", "checkmark.circle.fill" and "N.circle" for a
// step number N.
QIcon icon(const QString& name, const QColor& color);

}  // namespace vumo::Symbols
