// Writes the application icon into an icon-theme tree:
//   OUT/hicolor/scalable/apps/ID.svg and OUT/hicolor/NxN/apps/ID.png per size,
// and the tray mark as OUT/hicolor/scalable/apps/ID-symbolic.svg for tray
// hosts that recolour symbolic icons to suit their panel.
// Usage: vumo-render-icons OUT ID SIZE...
#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QSaveFile>
#include <QSvgGenerator>
#include <cstdio>

#include "MenuBarIcon.h"

namespace {

// The SVG's own coordinate space; it scales to any size when drawn.
constexpr int svgSide = 128;

bool save(const QString& path, const QByteArray& bytes) {
  if (!QDir().mkpath(QFileInfo(path).absolutePath())) return false;
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return false;
  file.write(bytes);
  return file.commit();
}

QByteArray svg() {
  QBuffer buffer;
  QSvgGenerator generator;
  generator.setOutputDevice(&buffer);
  generator.setSize(QSize(svgSide, svgSide));
  generator.setViewBox(QRect(0, 0, svgSide, svgSide));
  generator.setTitle(QStringLiteral("Vumo"));
  QPainter painter(&generator);
  vumo::MenuBarIcon::paintAppIcon(painter, svgSide);
  painter.end();
  return buffer.data();
}

QByteArray png(int side) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  vumo::MenuBarIcon::appIcon(side, 1.0).save(&buffer, "PNG");
  return bytes;
}

}  // namespace

int main(int argc, char** argv) {
  // Paths and gradients need no application object, and so no display.
  QStringList args;
  for (int i = 0; i < argc; ++i) args.append(QString::fromLocal8Bit(argv[i]));
  if (args.size() < 4) {
    std::fprintf(stderr, "usage: vumo-render-icons OUT ID SIZE...\n");
    return 64;
  }
  const QString out = args[1] + QStringLiteral("/hicolor");
  const QString id = args[2];
  if (!save(out + QStringLiteral("/scalable/apps/") + id + QStringLiteral(".svg"), svg())) {
    std::fprintf(stderr, "vumo-render-icons: cannot write the SVG icon under %s\n", qPrintable(out));
    return 1;
  }
  const QString symbolic =
      out + QStringLiteral("/scalable/apps/") + vumo::MenuBarIcon::symbolicName(id) + QStringLiteral(".svg");
  if (!save(symbolic, vumo::MenuBarIcon::symbolicSvg())) {
    std::fprintf(stderr, "vumo-render-icons: cannot write %s\n", qPrintable(symbolic));
    return 1;
  }
  for (qsizetype i = 3; i < args.size(); ++i) {
    bool ok = false;
    const int side = args[i].toInt(&ok);
    if (!ok || side <= 0 || side > 1024) {
      std::fprintf(stderr, "vumo-render-icons: not a size: %s\n", qPrintable(args[i]));
      return 64;
    }
    const QString folder = QStringLiteral("%1/%2x%2/apps/").arg(out).arg(side);
    if (!save(folder + id + QStringLiteral(".png"), png(side))) {
      std::fprintf(stderr, "vumo-render-icons: cannot write %s\n", qPrintable(folder));
      return 1;
    }
  }
  return 0;
}
