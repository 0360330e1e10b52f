#pragma once

#include "Workspace.h"

namespace vumo {

// Freedesktop's default handlers (xdg-open) through Qt, and the window manager's focus.
class DesktopWorkspace final : public Workspace {
 public:
  bool openURL(const QUrl& url) override;
  // xdg-open itself, with its exit status: Qt's openUrl reports success
  // whenever xdg-open could be started, even when it then finds no browser.
  QFuture<bool> openInBrowser(const QUrl& url) override;
  void activate(QWidget* window) override;
};

}  // namespace vumo
