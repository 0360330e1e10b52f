#pragma once

#include <QFuture>
#include <QString>
#include <QUrl>
#include <functional>

namespace vumo {

// How a browser sign-in ended, as the setup window needs to tell it apart:
// the callback address came back, the user cancelled, or something failed.
struct WebAuthOutcome {
  enum class Kind { callback, cancelled, failed };
  Kind kind = Kind::cancelled;
  QUrl callback;
  QString error;  // the failure's text, for Kind::failed
  // For Kind::callback: finishes when another callback arrives after this
  // one, while the person is still asked whose account it is; the next
  // sign-in cancels it. Empty (cancelled) when the starter tracks none.
  QFuture<void> answeredAgain;

  static WebAuthOutcome returned(QUrl url, QFuture<void> again = {}) {
    return {Kind::callback, std::move(url), {}, std::move(again)};
  }
  static WebAuthOutcome cancelledByUser() { return {Kind::cancelled, {}, {}, {}}; }
  static WebAuthOutcome failure(QString text) { return {Kind::failed, {}, std::move(text), {}}; }

  // Whether answeredAgain has already finished.
  bool wasAnsweredAgain() const { return answeredAgain.isFinished() && !answeredAgain.isCanceled(); }
};

// Starts a browser sign-in at url and resolves when the browser returns to
// the given callback scheme, or when it is cancelled or fails.
using WebAuthStart = std::function<QFuture<WebAuthOutcome>(const QUrl& url, const QString& scheme)>;

}  // namespace vumo
