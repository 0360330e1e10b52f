/*
 * Maps each id to an opener callback or a lazily built widget, and open() runs the one or shows
 * the other.
 */
#include "WindowRouter.h"

namespace vumo {

WindowRouter::WindowRouter(QObject* parent) : QObject(parent) {}

WindowRouter::~WindowRouter() {
  // A window already destroyed elsewhere has a null QPointer, so deleting it does nothing.
  for (const auto& [id, window] : windows_) delete window.data();
}

void WindowRouter::addWindow(WindowId id, Factory create) {
  factories_.insert_or_assign(id, std::move(create));
}

void WindowRouter::addOpener(WindowId id, Opener open) { openers_.insert_or_assign(id, std::move(open)); }

QWidget* WindowRouter::window(WindowId id) const {
  const auto found = windows_.find(id);
  return found == windows_.end() ? nullptr : found->second.data();
}

void WindowRouter::open(WindowId id) {
  // An opener wins over a factory with the same id, and window(id) gets no entry from it.
  if (const auto opener = openers_.find(id); opener != openers_.end()) {
    opener->second();
    Q_EMIT opened(id);
    return;
  }
  const auto factory = factories_.find(id);
  if (factory == factories_.end()) return;
  QPointer<QWidget>& slot = windows_[id];
  // Null on first use and again once the widget is destroyed; a merely hidden one is reused.
  if (!slot) slot = factory->second();
  if (!slot) return;
  // show() alone would leave a minimized window minimized.
  if (slot->isMinimized()) slot->showNormal();
  slot->show();
  slot->raise();
  slot->activateWindow();
  Q_EMIT opened(id);
}

}  // namespace vumo
