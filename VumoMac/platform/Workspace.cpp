#include "platform/Workspace.h"

#include <QDesktopServices>
#include <QWidget>
#include <system_error>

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

std::filesystem::path nearestExistingFolder(const std::filesystem::path& path) {
  std::filesystem::path candidate = path.lexically_normal();
  while (true) {
    std::error_code error;
    if (std::filesystem::is_directory(candidate, error)) {
      return candidate;
    }
    if (!candidate.has_relative_path()) {
      return candidate.empty() ? std::filesystem::path("/") : candidate;
    }
    candidate = candidate.parent_path();
  }
}

}  // namespace vumo
