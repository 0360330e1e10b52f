#pragma once

#include <QColor>
#include <QIcon>
#include <QString>

// The small symbols of the panel and the setup window. Each comes from the
// desktop's icon theme when it has one, with a drawn stand-in so that a
// missing theme never leaves a blank where a symbol belongs.
namespace vumo::Symbols {

// Names: "exclamationmark.triangle", "arrow.up.circle", "rectangle.grid.2x2",
// "gearshape", "power", "globe", "checkmark.circle.fill" and "N.circle" for a
// step number N.
QIcon icon(const QString& name, const QColor& color);
// The drawn stand-in alone, in the given colour.
QIcon drawn(const QString& name, const QColor& color);
// The freedesktop icon name tried first; empty when the theme has none.
QString themeName(const QString& name);

}  // namespace vumo::Symbols
