#pragma once

#include "Workspace.h"

namespace vumo {

// Freedesktop's default handlers (xdg-open) through Qt, and the window manager's focus.
class DesktopWorkspace final : public Workspace {
 public:
  bool openURL(const QUrl& url) override;
  void activate(QWidget* window) override;
};

}  // namespace vumo
