#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <map>

#include "WindowId.h"

namespace vumo {

// Opens the application's windows by identifier. Each
// window is created once; opening it again brings it to the front and gives
// it the keyboard focus.
class WindowRouter : public QObject {
  Q_OBJECT

 public:
  using Factory = std::function<QWidget*()>;
  using Opener = std::function<void()>;

  explicit WindowRouter(QObject* parent = nullptr);
  ~WindowRouter() override;

  // A window this router creates on first use and owns.
  void addWindow(WindowId id, Factory create);
  // A window that lives elsewhere (another process); opening calls open.
  void addOpener(WindowId id, Opener open);

  void open(WindowId id);
  // The window created for id, or null while it has not been opened.
  QWidget* window(WindowId id) const;

 Q_SIGNALS:
  void opened(WindowId id);

 private:
  std::map<WindowId, Factory> factories_;
  std::map<WindowId, Opener> openers_;
  std::map<WindowId, QPointer<QWidget>> windows_;
};

}  // namespace vumo
