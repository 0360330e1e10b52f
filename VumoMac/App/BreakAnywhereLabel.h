#pragma once

#include <QLabel>

class QTextLayout;

namespace vumo {

// Text from outside shown whole: an e-mail address, or a name, may hold no
// space to break at, so a line wider than the label breaks anywhere. It reads
// left to right whatever it holds (an address always does). Plain text.
class BreakAnywhereLabel : public QLabel {
  Q_OBJECT

 public:
  explicit BreakAnywhereLabel(QWidget* parent = nullptr);

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

  // Lays the text out as it is drawn, `width` pixels wide; returns the height.
  int layOut(QTextLayout& layout, int width) const;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace vumo
