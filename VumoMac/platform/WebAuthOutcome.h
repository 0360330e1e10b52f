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

  static WebAuthOutcome returned(QUrl url) { return {Kind::callback, std::move(url), {}}; }
  static WebAuthOutcome cancelledByUser() { return {Kind::cancelled, {}, {}}; }
  static WebAuthOutcome failure(QString text) { return {Kind::failed, {}, std::move(text)}; }
};

// Starts a browser sign-in at url and resolves when the browser returns to
// the given callback scheme, or when it is cancelled or fails.
using WebAuthStart = std::function<QFuture<WebAuthOutcome>(const QUrl& url, const QString& scheme)>;

}  // namespace vumo
