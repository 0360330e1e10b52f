#pragma once

#include <QIcon>
#include <QPainter>
#include <algorithm>

#include "DrawnIconEngine.h"
#include "MenuBarIcon.h"

namespace vumo::AppIcon {

// The application's icon, painted when a window asks for it, at the size it
// asks for. A bitmap made at start (256 px) would stay in an idle agent's
// memory for the whole run, for windows that are mostly closed.
class Engine final : public DrawnIconEngine {
 public:
  void paint(QPainter* painter, const QRect& rect, QIcon::Mode, QIcon::State) override {
    painter->save();
    painter->translate(rect.topLeft());
    MenuBarIcon::paintAppIcon(*painter, std::min(rect.width(), rect.height()));
    painter->restore();
  }
  QIconEngine* clone() const override { return new Engine; }
};

inline QIcon drawn() { return QIcon(new Engine); }

}  // namespace vumo::AppIcon
