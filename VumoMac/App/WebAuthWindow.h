#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>

namespace vumo {

class AppModel;

// The "Continue no navegador…" window, which stands in for the sign-in sheet
// while the model's browser sign-in waits for the browser: closing it, or its
// "Cancelar", cancels.
class WebAuthWindow : public QObject {
  Q_OBJECT
 public:
  explicit WebAuthWindow(AppModel& model, QObject* parent = nullptr);
  ~WebAuthWindow() override;

  // The window while the browser is waited for, else null.
  QWidget* window() const { return window_; }

 private:
  void refresh();
  void show();
  void hide();

  AppModel& model_;
  QPointer<QWidget> window_;
};

}  // namespace vumo
