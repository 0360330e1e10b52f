#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>

namespace vumo {

class BrowserSignIn;

// The "Continue no navegador…" window, which stands in for the sign-in sheet
// while a browser sign-in is pending: closing it, or its "Cancelar", cancels.
class WebAuthWindow : public QObject {
  Q_OBJECT
 public:
  explicit WebAuthWindow(BrowserSignIn& signIn, QObject* parent = nullptr);
  ~WebAuthWindow() override;

  // The window while a sign-in is pending, else null.
  QWidget* window() const { return window_; }

 private:
  void show();
  void hide();

  BrowserSignIn& signIn_;
  QPointer<QWidget> window_;
};

}  // namespace vumo
