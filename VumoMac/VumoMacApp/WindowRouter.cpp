#include "WindowRouter.h"

namespace vumo {

WindowRouter::WindowRouter(QObject* parent) : QObject(parent) {}

WindowRouter::~WindowRouter() {
  for (const QPointer<QWidget>& window : std::as_const(windows_)) delete window.data();
}

void WindowRouter::addWindow(const QString& id, Factory create) { factories_.insert(id, std::move(create)); }

void WindowRouter::addOpener(const QString& id, Opener open) { openers_.insert(id, std::move(open)); }

QWidget* WindowRouter::window(const QString& id) const { return windows_.value(id).data(); }

void WindowRouter::open(const QString& id) {
  if (const auto opener = openers_.find(id); opener != openers_.end()) {
    (*opener)();
    Q_EMIT opened(id);
    return;
  }
  const auto factory = factories_.find(id);
  if (factory == factories_.end()) return;
  QPointer<QWidget>& slot = windows_[id];
  if (!slot) slot = (*factory)();
  if (!slot) return;
  if (slot->isMinimized()) slot->showNormal();
  slot->show();
  slot->raise();
  slot->activateWindow();
  Q_EMIT opened(id);
}

}  // namespace vumo
