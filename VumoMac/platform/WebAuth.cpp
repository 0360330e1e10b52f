/*
 * Runs one browser sign-in at a time and reports its end through a future. start makes a session,
 * records it in the file-wide pending pointer, opens the browser and shows a waiting window.
 * deliver, the window and a newer start all end the session through finish, which settles the
 * promise once and schedules the session's deletion.
 */
#include "platform/WebAuth.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>
#include <functional>

#include "platform/Workspace.h"

namespace vumo {

namespace {

QPointer<WebAuth> pending;

const QString browserUnavailableText = QStringLiteral(
    "Não foi possível abrir o navegador. Verifique se há um navegador padrão e tente de novo.");

// Closing the window is a cancel, like closing the sign-in sheet.
class WaitingWindow final : public QWidget {
 public:
  explicit WaitingWindow(std::function<void()> closed) : closed_(std::move(closed)) {}

 protected:
  void closeEvent(QCloseEvent* event) override {
    if (closed_) {
      // The callback is moved out before it runs, so a second close event finds closed_ empty and
      // cannot cancel again.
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

WebAuth* WebAuth::current() { return pending.data(); }

QFuture<WebAuthOutcome> WebAuth::start(const QUrl& url, const QString& scheme, Workspace& workspace) {
  // The earlier session ends before pending is overwritten, so its starter gets a cancelled result
  // instead of a future that never resolves.
  if (WebAuth* previous = current()) {
    previous->finish(WebAuthOutcome::cancelledByUser());
  }
  auto* session = new WebAuth(scheme);
  pending = session;
  QFuture<WebAuthOutcome> future = session->promise_.future();
  if (!url.isValid() || !workspace.openURL(url)) {
    // No window exists yet on this path, and the future handed back is already finished.
    session->finish(WebAuthOutcome::failure(browserUnavailableText));
    return future;
  }
  session->showWindow();
  return future;
}

bool WebAuth::deliver(const QUrl& callback) {
  WebAuth* session = current();
  if (session == nullptr || session->finished_ || !callback.isValid() ||
      callback.scheme().compare(session->scheme_, Qt::CaseInsensitive) != 0) {
    return false;
  }
  session->finish(WebAuthOutcome::returned(callback));
  return true;
}

// The promise is started here so that finish can add a result to it at any later moment.
WebAuth::WebAuth(QString scheme) : scheme_(std::move(scheme)) { promise_.start(); }

WebAuth::~WebAuth() { delete window_.data(); }

void WebAuth::cancel() { finish(WebAuthOutcome::cancelledByUser()); }

void WebAuth::showWindow() {
  auto* window = new WaitingWindow([this] { cancel(); });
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
  connect(cancelButton, &QPushButton::clicked, this, &WebAuth::cancel);
  buttons->addWidget(cancelButton);
  layout->addLayout(buttons);
  window_ = window;
  window->show();
  window->raise();
  window->activateWindow();
}

// The first outcome wins, and later calls return at once. pending is cleared only if it still
// points here, so ending an old session cannot drop a newer one.
void WebAuth::finish(WebAuthOutcome outcome) {
  if (finished_) {
    return;
  }
  finished_ = true;
  if (pending == this) {
    pending = nullptr;
  }
  if (QWidget* window = window_.data()) {
    // Clearing window_ leaves the destructor nothing to delete. The window is hidden rather than
    // closed, since closeEvent would call cancel.
    window_ = nullptr;
    // Closing from here is not the user's cancel.
    static_cast<WaitingWindow*>(window)->hide();
    window->deleteLater();
  }
  promise_.addResult(std::move(outcome));
  promise_.finish();
  // Deletion is deferred because callers, such as the cancel button's signal, may still be running
  // on this object.
  deleteLater();
}

}  // namespace vumo

#include "moc_WebAuth.cpp"
