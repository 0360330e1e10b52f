#include "linux/DesktopWorkspace.h"

#include <QDesktopServices>
#include <QWidget>

namespace vumo {

bool DesktopWorkspace::openURL(const QUrl& url) { return QDesktopServices::openUrl(url); }

void DesktopWorkspace::activate(QWidget* window) {
  if (window == nullptr) {
    return;
  }
  window->show();
  window->raise();
  window->activateWindow();
}

}  // namespace vumo
