#pragma once

#include <QCursor>
#include <QEvent>
#include <QGuiApplication>
#include <QObject>
#include <QPointer>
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

// Whether the window system has framed the window: until then Qt places the
// window itself and the frame goes around it, and after that pos() and
// move() are the frame's corner.
inline bool framed(const QWidget* window) {
  const QWindow* handle = window->windowHandle();
  return handle && !handle->frameMargins().isNull();
}

// The window's frame as it stands, or as it will with a title bar's allowance.
inline QRect frameRect(const QWidget* window) {
  const QMargins frame = frameMargins(window);
  const QPoint corner = framed(window) ? window->pos() : window->pos() - QPoint(frame.left(), frame.top());
  return {corner, window->size().grownBy(frame)};
}

inline void moveFrameTo(QWidget* window, const QPoint& corner) {
  const QMargins frame = frameMargins(window);
  window->move(framed(window) ? corner : corner + QPoint(frame.left(), frame.top()));
}

// Centres the window, at its size now, on `on` (the pointer's screen when null).
inline void centre(QWidget* window, const QScreen* on = nullptr) {
  if (!on) on = pointerScreen(window);
  moveFrameTo(window, centred(frameRect(window).size(), on->availableGeometry()));
}

// Brings a window whose size changed back inside its screen's available area.
inline void keepInside(QWidget* window) {
  const QScreen* on = window->screen();
  if (!on) return;
  const QRect frame = frameRect(window);
  const QPoint corner = inside(frame, on->availableGeometry());
  if (corner != frame.topLeft()) moveFrameTo(window, corner);
}

namespace detail {

// Until a window is framed its frame is a guess, and a window manager may
// place a new window where it likes: once the window is framed (its first
// move, resize or exposure after that), it is centred again with the real
// frame.
class CentreWhenFramed final : public QObject {
 public:
  CentreWhenFramed(QWidget* window, const QScreen* on) : QObject(window), window_(window), on_(on) {
    window->installEventFilter(this);
    watchHandle();
  }

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    switch (event->type()) {
      case QEvent::Show:
        watchHandle();
        break;
      case QEvent::Hide:
        finish();
        break;
      case QEvent::Move:
      case QEvent::Resize:
      case QEvent::Expose:
        if (framed(window_)) {
          finish();
          if (on_) centre(window_, on_);
        }
        break;
      default:
        break;
    }
    return false;
  }

 private:
  void watchHandle() {
    if (QWindow* handle = window_->windowHandle(); handle && handle != handle_) {
      handle_ = handle;
      handle->installEventFilter(this);
    }
  }
  void finish() {
    window_->removeEventFilter(this);
    if (handle_) handle_->removeEventFilter(this);
    deleteLater();
  }

  QWidget* window_;
  QPointer<QWindow> handle_;
  QPointer<const QScreen> on_;
};

}  // namespace detail

// Centres a window on `on` now, and again once it is framed (a window just shown).
inline void centreOpening(QWidget* window, const QScreen* on) {
  centre(window, on);
  if (!framed(window)) new detail::CentreWhenFramed(window, on);
}

}  // namespace vumo::WindowPlacement
