#pragma once

#include <QFuture>
#include <QObject>
#include <QString>
#include <QUrl>
#include <memory>

#include "WebAuthOutcome.h"

namespace vumo {

class Workspace;

// The browser sign-in. The sign-in page opens in the user's default browser,
// which returns to the agent through the callback scheme (a second start of
// the agent hands the address over, see InstanceRelay). One object serves the
// whole run; at most one sign-in is pending at a time.
class BrowserSignIn : public QObject {
  Q_OBJECT
 public:
  explicit BrowserSignIn(Workspace& workspace, QObject* parent = nullptr);
  // A sign-in still pending ends cancelled.
  ~BrowserSignIn() override;

  // Opens `url` and resolves with the first callback address of `scheme`.
  // Ends failed when the browser cannot be opened (at once, or as soon as
  // the opener says so); a sign-in still pending when another starts ends
  // cancelled.
  QFuture<WebAuthOutcome> start(const QUrl& url, const QString& scheme);

  // Every callback address reaches this. Only the pending sign-in's scheme
  // counts; anything else (none pending, another scheme, a broken address)
  // is ignored and changes nothing, so no other program can sign the user in
  // to an account of its choosing. True when the pending sign-in took it.
  bool deliver(const QUrl& callback);

  // Ends the pending sign-in, if any, as cancelled by the user.
  void cancel();

  bool pending() const { return session_ != nullptr; }

 Q_SIGNALS:
  // The browser was opened and the sign-in waits for its callback.
  void started();
  // The pending sign-in ended, whichever way.
  void ended();

 private:
  struct Session;
  void finish(WebAuthOutcome outcome);

  Workspace& workspace_;
  std::unique_ptr<Session> session_;
  quint64 attempts_ = 0;
};

}  // namespace vumo
