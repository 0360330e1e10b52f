#include "BrowserSignIn.h"

#include <QPromise>

#include "Workspace.h"

namespace vumo {

namespace {

const QString browserUnavailableText = QStringLiteral(
    "Não foi possível abrir o navegador. Verifique se há um navegador padrão e tente de novo.");

}  // namespace

struct BrowserSignIn::Session {
  QString scheme;
  quint64 attempt = 0;
  QPromise<WebAuthOutcome> promise;
};

BrowserSignIn::BrowserSignIn(Workspace& workspace, QObject* parent)
    : QObject(parent), workspace_(workspace) {}

BrowserSignIn::~BrowserSignIn() { cancel(); }

QFuture<WebAuthOutcome> BrowserSignIn::start(const QUrl& url, const QString& scheme) {
  cancel();
  session_ = std::make_unique<Session>();
  session_->scheme = scheme;
  session_->promise.start();
  QFuture<WebAuthOutcome> future = session_->promise.future();
  if (!url.isValid()) {
    finish(WebAuthOutcome::failure(browserUnavailableText));
    return future;
  }
  QFuture<bool> opening = workspace_.openInBrowser(url);
  if (opening.isFinished() && !(opening.resultCount() > 0 && opening.result())) {
    finish(WebAuthOutcome::failure(browserUnavailableText));
    return future;
  }
  // A browser that turns out not to start ends this sign-in, not a later one.
  const quint64 attempt = session_->attempt = ++attempts_;
  opening.then(this, [this, attempt](bool opened) {
    if (!opened && session_ && session_->attempt == attempt) {
      finish(WebAuthOutcome::failure(browserUnavailableText));
    }
  });
  Q_EMIT started();
  return future;
}

bool BrowserSignIn::deliver(const QUrl& callback) {
  if (!session_ || !callback.isValid() ||
      callback.scheme().compare(session_->scheme, Qt::CaseInsensitive) != 0) {
    return false;
  }
  finish(WebAuthOutcome::returned(callback));
  return true;
}

void BrowserSignIn::cancel() {
  if (session_) {
    finish(WebAuthOutcome::cancelledByUser());
  }
}

void BrowserSignIn::finish(WebAuthOutcome outcome) {
  // Taken out first: whoever the outcome reaches may start the next sign-in.
  std::unique_ptr<Session> session = std::move(session_);
  Q_EMIT ended();
  session->promise.addResult(std::move(outcome));
  session->promise.finish();
}

}  // namespace vumo

#include "moc_BrowserSignIn.cpp"
