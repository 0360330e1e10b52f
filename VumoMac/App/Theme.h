#pragma once

#include <QColor>
#include <QFont>
#include <QPalette>

class QLabel;
class QWidget;

// The type ramp and colours of the panel and the setup window, scaled from the
// desktop's own font so they follow the user's size settings.
namespace vumo::Theme {

QFont body();
QFont headline();  // body size, bold
QFont callout();   // a step smaller than body
QFont caption();   // two steps smaller
QFont title2();    // larger, for the setup window's title

// Colours that read on the given palette's window background.
QColor secondary(const QPalette& palette);
QColor orange(const QPalette& palette);
QColor green(const QPalette& palette);
QColor red(const QPalette& palette);  // destructive commands
bool isDark(const QPalette& palette);

// Sets the text colour of a label (QPalette::WindowText and Text).
void setTextColor(QWidget* widget, const QColor& color);
// A label that never interprets markup: tokens, names and errors come from outside.
QLabel* plainLabel(const QString& text, const QFont& font, QWidget* parent = nullptr);
// The same, wrapping to the width it is given and always at full height.
QLabel* wrappingLabel(const QString& text, const QFont& font, QWidget* parent = nullptr);

}  // namespace vumo::Theme
