#include "BrowserSignIn.h"

#include <QPromise>
#include <QTimer>

#include "Workspace.h"

namespace vumo {

namespace {

const QString browserUnavailableText = QStringLiteral(
    "Não foi possível abrir o navegador. Verifique se há um navegador padrão e tente de novo.");

bool sameScheme(const QUrl& callback, const QString& scheme) {
  return callback.isValid() && callback.scheme().compare(scheme, Qt::CaseInsensitive) == 0;
}

}  // namespace

const QString BrowserSignIn::expiredText =
    QStringLiteral("O login pelo navegador expirou depois de 10 minutos. Tente de novo.");

struct BrowserSignIn::Session {
  QString scheme;
  quint64 attempt = 0;
  QPromise<WebAuthOutcome> promise;
};

struct BrowserSignIn::Answered {
  QString scheme;
  QPromise<void> again;
};

BrowserSignIn::BrowserSignIn(Workspace& workspace, QObject* parent, std::chrono::milliseconds expiry)
    : QObject(parent), workspace_(workspace), expiry_(new QTimer(this)) {
  // A sign-in left open would take a stranger's answer hours later.
  expiry_->setSingleShot(true);
  expiry_->setInterval(expiry);
  connect(expiry_, &QTimer::timeout, this, [this] {
    if (session_) finish(WebAuthOutcome::failure(expiredText));
  });
}

BrowserSignIn::~BrowserSignIn() { cancel(); }

QFuture<WebAuthOutcome> BrowserSignIn::start(const QUrl& url, const QString& scheme) {
  cancel();
  // The answer before this one is no longer anyone's question.
  answered_.reset();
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
  expiry_->start();
  Q_EMIT started();
  return future;
}

bool BrowserSignIn::deliver(const QUrl& callback) {
  if (session_ && sameScheme(callback, session_->scheme)) {
    answered_ = std::make_unique<Answered>();
    answered_->scheme = session_->scheme;
    answered_->again.start();
    finish(WebAuthOutcome::returned(callback, answered_->again.future()));
    return true;
  }
  if (answered_ && sameScheme(callback, answered_->scheme)) {
    // Two answers to one sign-in: at least one is not the person's.
    std::unique_ptr<Answered> answered = std::move(answered_);
    answered->again.finish();
    return true;
  }
  return false;
}

void BrowserSignIn::cancel() {
  if (session_) {
    finish(WebAuthOutcome::cancelledByUser());
  }
}

void BrowserSignIn::finish(WebAuthOutcome outcome) {
  // Taken out first: whoever the outcome reaches may start the next sign-in.
  std::unique_ptr<Session> session = std::move(session_);
  expiry_->stop();
  Q_EMIT ended();
  session->promise.addResult(std::move(outcome));
  session->promise.finish();
}

}  // namespace vumo

#include "moc_BrowserSignIn.cpp"
