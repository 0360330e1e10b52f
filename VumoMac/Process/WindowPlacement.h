#pragma once

#include <QCursor>
#include <QGuiApplication>
#include <QRect>
#include <QScreen>
#include <QWidget>
#include <QWindow>
#include <algorithm>

// Where the agent's windows open and stay: centred on the screen the pointer
// is on, where the person is looking, and inside that screen's available
// area (the desktop's panels left out), so no part of a window is out of
// reach whatever it shows. The agent and the dashboard helper place their
// windows alike.
namespace vumo::WindowPlacement {

// Room for a title bar until the window system has framed a window.
inline constexpr int titleBarAllowance = 40;

// The screen under the pointer, else the window's own, else the primary one.
inline QScreen* pointerScreen(const QWidget* window) {
  if (QScreen* under = QGuiApplication::screenAt(QCursor::pos())) return under;
  if (QScreen* own = window->screen()) return own;
  return QGuiApplication::primaryScreen();
}

// The frame around a top-level window: what the window system says once it
// has framed it, and until then at least a title bar's height.
inline QMargins frameMargins(const QWidget* window) {
  const QWindow* handle = window->windowHandle();
  QMargins frame = handle ? handle->frameMargins() : QMargins();
  if (frame.top() + frame.bottom() < titleBarAllowance) frame.setTop(titleBarAllowance - frame.bottom());
  return frame;
}

// The largest size the window itself may have so that it and its frame fit `on`.
inline QSize largest(const QWidget* window, const QScreen* on) {
  return on->availableGeometry().size().shrunkBy(frameMargins(window));
}

// `frame` moved up and left as little as it takes to stand inside `area`;
// never above or left of it, where a title bar could not be reached.
inline QPoint inside(QRect frame, const QRect& area) {
  frame.moveRight(std::min(frame.right(), area.right()));
  frame.moveBottom(std::min(frame.bottom(), area.bottom()));
  frame.moveLeft(std::max(frame.left(), area.left()));
  frame.moveTop(std::max(frame.top(), area.top()));
  return frame.topLeft();
}

inline QPoint centred(const QSize& frame, const QRect& area) {
  QRect placed(QPoint(), frame);
  placed.moveCenter(area.center());
  return inside(placed, area);
}

// A top-level window's pos() is its frame's corner.
inline QRect frameAt(const QWidget* window, const QPoint& corner) {
  return {corner, window->size().grownBy(frameMargins(window))};
}

// Centres the window, at its size now, on `on` (the pointer's screen when null).
inline void centre(QWidget* window, const QScreen* on = nullptr) {
  if (!on) on = pointerScreen(window);
  window->move(centred(frameAt(window, QPoint()).size(), on->availableGeometry()));
}

// Brings a window whose size changed back inside its screen's available area.
inline void keepInside(QWidget* window) {
  const QScreen* on = window->screen();
  if (!on) return;
  const QPoint corner = inside(frameAt(window, window->pos()), on->availableGeometry());
  if (corner != window->pos()) window->move(corner);
}

}  // namespace vumo::WindowPlacement
