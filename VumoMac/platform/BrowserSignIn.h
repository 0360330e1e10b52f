#pragma once

#include <QFuture>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <chrono>
#include <memory>

#include "WebAuthOutcome.h"

namespace vumo {

class Workspace;

// The browser sign-in. The sign-in page opens in the user's default browser,
// which returns to the agent through the callback scheme (the desktop hands
// the address over the session bus, see SessionBusInstance). One object serves the
// whole run; at most one sign-in is pending at a time.
//
// Any web page in that browser can open a callback address, so the answer is
// only a candidate: the caller asks the person whose account it is, and a
// second answer while it asks (the attempt's outcome says so) spoils both.
class BrowserSignIn : public QObject {
  Q_OBJECT
 public:
  // A sign-in nobody finishes stops waiting after this long.
  static constexpr std::chrono::minutes defaultExpiry{10};
  static const QString expiredText;

  explicit BrowserSignIn(Workspace& workspace, QObject* parent = nullptr,
                         std::chrono::milliseconds expiry = defaultExpiry);
  // A sign-in still pending ends cancelled.
  ~BrowserSignIn() override;

  // Opens `url` and resolves with the first callback address of `scheme`.
  // Ends failed when the browser cannot be opened (at once, or as soon as
  // the opener says so) or when nothing came back within the expiry; a
  // sign-in still pending when another starts ends cancelled.
  QFuture<WebAuthOutcome> start(const QUrl& url, const QString& scheme);

  // Every callback address reaches this. Only the pending sign-in's scheme
  // counts; anything else (none pending, another scheme, a broken address)
  // is ignored and changes nothing. A callback after the one the last
  // sign-in returned finishes that outcome's answeredAgain. True when the
  // pending or the last sign-in took it.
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
  struct Answered;
  void finish(WebAuthOutcome outcome);

  Workspace& workspace_;
  QTimer* expiry_;
  std::unique_ptr<Session> session_;
  // The last sign-in's answer, until the next sign-in starts.
  std::unique_ptr<Answered> answered_;
  quint64 attempts_ = 0;
};

}  // namespace vumo
