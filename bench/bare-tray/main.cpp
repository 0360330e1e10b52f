// The footprint's yardstick: the least a Qt Widgets tray agent can be, a tray
// icon with a drawn pixmap and a one-item menu, measured in the same session
// as the agent (scripts/footprint).

#include <QApplication>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QSystemTrayIcon>

#include "PaintTrace.h"

namespace {

QPixmap mark() {
  QPixmap pixmap(22, 22);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(QColor(0x2f, 0x6f, 0xeb), 2.6, Qt::SolidLine, Qt::RoundCap));
  painter.drawArc(QRectF(4, 4, 14, 14), 30 * 16, 300 * 16);
  return pixmap;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  vumo::PaintTrace::installFromEnvironment(app);
  QApplication::setApplicationName(QStringLiteral("BareTray"));
  QApplication::setQuitOnLastWindowClosed(false);
  QMenu menu;
  menu.addAction(QStringLiteral("Sair"), &app, &QApplication::quit);
  QSystemTrayIcon icon{QIcon(mark())};
  icon.setContextMenu(&menu);
  icon.show();
  return QApplication::exec();
}
