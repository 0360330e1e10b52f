// Measures how well the docked icon reads on its panel from a screenshot of
// it: the panel's colour is the one most pixels of the picture's edge have,
// and the figure is the contrast with it that at least 20 pixels reach; the
// body's is that of the mark itself, not of an edge drawn round it.
// Prints "panel=#rrggbb contrast=N.NN body=N.NN".
// Usage: vumo-test-mark-contrast PICTURE.png
#include <QHash>
#include <QImage>
#include <cstdio>
#include <tuple>

#include "Contrast.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: vumo-test-mark-contrast PICTURE.png\n");
    return 2;
  }
  const QImage picture = QImage(QString::fromLocal8Bit(argv[1])).convertToFormat(QImage::Format_RGB32);
  if (picture.isNull() || picture.width() < 3 || picture.height() < 3) {
    std::fprintf(stderr, "cannot read %s\n", argv[1]);
    return 1;
  }
  QHash<QRgb, int> edge;
  for (int x = 0; x < picture.width(); ++x) {
    ++edge[picture.pixel(x, 0)];
    ++edge[picture.pixel(x, picture.height() - 1)];
  }
  for (int y = 1; y < picture.height() - 1; ++y) {
    ++edge[picture.pixel(0, y)];
    ++edge[picture.pixel(picture.width() - 1, y)];
  }
  QRgb panel = 0;
  int most = 0;
  for (auto it = edge.cbegin(); it != edge.cend(); ++it)
    if (it.value() > most) std::tie(panel, most) = std::pair{it.key(), it.value()};
  const QColor colour = QColor::fromRgb(panel);
  std::printf("panel=%s contrast=%.2f body=%.2f\n", qPrintable(colour.name()),
              vumo::test::markContrast(picture, colour), vumo::test::markBodyContrast(picture, colour));
  return 0;
}
