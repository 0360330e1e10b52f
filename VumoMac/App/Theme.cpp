#include "Theme.h"

#include <QApplication>
#include <QLabel>

namespace vumo::Theme {

namespace {

QFont scaled(qreal factor, bool bold = false) {
  QFont font = QApplication::font();
  if (font.pointSizeF() > 0) {
    font.setPointSizeF(font.pointSizeF() * factor);
  } else if (font.pixelSize() > 0) {
    font.setPixelSize(qRound(font.pixelSize() * factor));
  }
  font.setBold(bold);
  return font;
}

// A wrapping label whose height always comes from its real width. QLabel's
// own minimum assumes a narrow width, which leaves blank bands around
// wrapped text in the fixed-width panel and window.
class WrappingLabel : public QLabel {
 public:
  using QLabel::QLabel;
  QSize minimumSizeHint() const override { return {0, 0}; }
  QSize sizeHint() const override { return {QLabel::sizeHint().width(), heightForWidth(width())}; }
};

}  // namespace

// The ramp follows the desktop one of 13, 12 and 10 points against a 13-point body.
QFont body() { return scaled(1.0); }
QFont headline() { return scaled(1.0, true); }
QFont callout() { return scaled(12.0 / 13.0); }
QFont caption() { return scaled(10.0 / 13.0); }
QFont title2() { return scaled(17.0 / 13.0, true); }

bool isDark(const QPalette& palette) { return palette.color(QPalette::Window).lightnessF() < 0.5; }

QColor secondary(const QPalette& palette) {
  QColor color = palette.color(QPalette::WindowText);
  color.setAlphaF(0.6);
  return color;
}

QColor orange(const QPalette& palette) {
  return isDark(palette) ? QColor(0xff, 0x9f, 0x0a) : QColor(0xc9, 0x5f, 0x00);
}

QColor green(const QPalette& palette) {
  return isDark(palette) ? QColor(0x30, 0xd1, 0x58) : QColor(0x1e, 0x8e, 0x3e);
}

QColor red(const QPalette& palette) {
  return isDark(palette) ? QColor(0xff, 0x45, 0x3a) : QColor(0xc5, 0x22, 0x1f);
}

void setTextColor(QWidget* widget, const QColor& color) {
  QPalette palette = widget->palette();
  palette.setColor(QPalette::WindowText, color);
  palette.setColor(QPalette::Text, color);
  palette.setColor(QPalette::ButtonText, color);
  widget->setPalette(palette);
}

QLabel* wrappingLabel(const QString& text, const QFont& font, QWidget* parent) {
  auto* label = new WrappingLabel(parent);
  label->setTextFormat(Qt::PlainText);
  label->setText(text);
  label->setFont(font);
  label->setWordWrap(true);
  return label;
}

QLabel* plainLabel(const QString& text, const QFont& font, QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setTextFormat(Qt::PlainText);
  label->setText(text);
  label->setFont(font);
  return label;
}

}  // namespace vumo::Theme
