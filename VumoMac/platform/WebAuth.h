#pragma once

#include <QFuture>
#include <QObject>
#include <QPointer>
#include <QPromise>
#include <QString>
#include <QUrl>
#include <QWidget>

#include "WebAuthOutcome.h"

namespace vumo {

class Workspace;

// The browser sign-in. The sign-in page opens in the user's default browser,
// which returns to the agent through the callback scheme (a second start of
// the agent hands the address over, see InstanceRelay). A small window stands
// in for the sign-in sheet: closing it, or its "Cancelar", cancels.
class WebAuth : public QObject {
  Q_OBJECT
 public:
  // The sign-in in progress, or null; cleared on every way out.
  static WebAuth* current();

  // Opens `url` and resolves with the first callback address of `scheme`.
  // Ends at once, failed, when the browser cannot be opened; a sign-in still
  // pending when another starts ends cancelled.
  static QFuture<WebAuthOutcome> start(const QUrl& url, const QString& scheme, Workspace& workspace);

  // Every callback address reaches this. Only the pending sign-in's scheme
  // counts; anything else (none pending, another scheme, a broken address)
  // is ignored and changes nothing, so no other program can sign the user in
  // to an account of its choosing. True when a sign-in took it.
  static bool deliver(const QUrl& callback);

  void cancel();
  // The "Continue no navegador…" window.
  QWidget* window() const { return window_; }

 private:
  explicit WebAuth(QString scheme);
  ~WebAuth() override;
  void showWindow();
  void finish(WebAuthOutcome outcome);

  QString scheme_;
  QPromise<WebAuthOutcome> promise_;
  QPointer<QWidget> window_;
  bool finished_ = false;
};

}  // namespace vumo
