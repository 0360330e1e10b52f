#pragma once

// Times, inside the process, a click's way to the window it opens: from a
// mouse press on any of the process's windows to the first paint of a
// top-level widget shown after it. One line per click, the milliseconds,
// appended to the file VUMO_PAINT_TRACE names; nothing is installed without
// it. scripts/footprint reads it for the agent's panel and, measured the
// same way, the bare tray's menu. Header-only, so that the bare tray can use
// it without linking anything of the agent.

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QFile>
#include <QMouseEvent>
#include <QSet>
#include <QTimer>
#include <QWidget>

namespace vumo {

class PaintTrace final : public QObject {
 public:
  static void installFromEnvironment(QApplication& app) {
    const QString path = qEnvironmentVariable("VUMO_PAINT_TRACE");
    if (!path.isEmpty()) app.installEventFilter(new PaintTrace(path, &app));
  }

 private:
  PaintTrace(QString path, QObject* parent) : QObject(parent), path_(std::move(path)) {}

  bool eventFilter(QObject* object, QEvent* event) override {
    switch (event->type()) {
      case QEvent::MouseButtonPress: {
        // One press reaches the window and then its widget, with one time
        // stamp; a press that opened nothing is forgotten at the next one.
        const quint64 stamp = static_cast<QInputEvent*>(event)->timestamp();
        if (stamp != pressStamp_ && shown_.isEmpty()) clock_.start();
        pressStamp_ = stamp;
        break;
      }
      case QEvent::Show:
        if (clock_.isValid() && object->isWidgetType() && static_cast<QWidget*>(object)->isWindow())
          shown_.insert(object);
        break;
      case QEvent::Paint:
        if (clock_.isValid() && shown_.contains(object)) {
          shown_.clear();
          // The window and its children are drawn and flushed in one go:
          // the time is taken once that whole first frame is done.
          QTimer::singleShot(0, this, [this] {
            QFile file(path_);
            if (file.open(QIODevice::Append | QIODevice::Text))
              file.write(QByteArray::number(double(clock_.nsecsElapsed()) / 1e6, 'f', 2) + '\n');
            clock_.invalidate();
          });
        }
        break;
      default:
        break;
    }
    return false;
  }

  QString path_;
  QElapsedTimer clock_;
  quint64 pressStamp_ = 0;
  QSet<QObject*> shown_;
};

}  // namespace vumo
