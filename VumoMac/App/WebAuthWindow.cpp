/*
 * Keeps one waiting window in step with the model's waitingForBrowser flag. Each stateChanged runs
 * refresh, which builds the window when the flag is set and none exists, and takes it down when
 * the flag clears. The user's close or cancel button only calls the model; the button's window
 * goes once the flag clears.
 */
#include "WebAuthWindow.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <functional>

#include "AppModel.h"

namespace vumo {

namespace {

// Closing the window is a cancel, like closing the sign-in sheet.
class WaitingWindow final : public QWidget {
 public:
  explicit WaitingWindow(std::function<void()> closed) : closed_(std::move(closed)) {}

  // Closing from the program is not the user's cancel.
  void dismiss() {
    closed_ = nullptr;
    hide();
  }

 protected:
  void closeEvent(QCloseEvent* event) override {
    if (closed_) {
      // Moved out first because the cancel may change the state and re-enter through dismiss,
      // which would otherwise destroy the function while it runs.
      auto closed = std::move(closed_);
      closed_ = nullptr;
      closed();
    }
    event->accept();
  }

 private:
  std::function<void()> closed_;
};

}  // namespace

WebAuthWindow::WebAuthWindow(AppModel& model, QObject* parent) : QObject(parent), model_(model) {
  connect(&model_, &AppModel::stateChanged, this, &WebAuthWindow::refresh);
  refresh();
}

// The window has no parent, so it is deleted here; the pointer is null if it has already gone.
WebAuthWindow::~WebAuthWindow() { delete window_.data(); }

void WebAuthWindow::refresh() {
  const bool waiting = model_.state().waitingForBrowser;
  if (waiting && !window_) {
    show();
  } else if (!waiting && window_) {
    hide();
  }
}

void WebAuthWindow::show() {
  auto* window = new WaitingWindow([this] { model_.cancelBrowserSignIn(); });
  window->setObjectName(QStringLiteral("webAuthWindow"));
  window->setWindowTitle(QStringLiteral("Vumo"));
  window->setAttribute(Qt::WA_DeleteOnClose);
  auto* layout = new QVBoxLayout(window);
  auto* message = new QLabel(QStringLiteral("Continue no navegador…"), window);
  message->setObjectName(QStringLiteral("webAuthMessage"));
  layout->addWidget(message);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  auto* cancelButton = new QPushButton(QStringLiteral("Cancelar"), window);
  cancelButton->setObjectName(QStringLiteral("webAuthCancel"));
  connect(cancelButton, &QPushButton::clicked, &model_, &AppModel::cancelBrowserSignIn);
  buttons->addWidget(cancelButton);
  layout->addLayout(buttons);
  window_ = window;
  window->show();
  window->raise();
  window->activateWindow();
}

void WebAuthWindow::hide() {
  if (QWidget* window = window_.data()) {
    window_ = nullptr;
    static_cast<WaitingWindow*>(window)->dismiss();
    // Deferred, since this can run inside the window's own close event or its button's click.
    window->deleteLater();
  }
}

}  // namespace vumo

#include "moc_WebAuthWindow.cpp"
