#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>

#include "PlatformServices.h"

class QLocalServer;
class QLocalSocket;

namespace vumo {

// Keeps the agent single-instance and carries the browser's sign-in callback
// to it. The browser starts a second agent with the callback address; that
// process hands the address to the running agent over a per-user local
// socket and exits. A second start without an address asks the running agent
// to show itself.
class InstanceRelay final : public AppInstance {
  Q_OBJECT
 public:
  // A message longer than this is dropped with its connection.
  static constexpr qsizetype maxMessageBytes = 16 * 1024;

  // <folder>/<appId>.socket in $XDG_RUNTIME_DIR when that is a private folder of
  // this user, else in $XDG_STATE_HOME/Vumo/run (made 0700). Never in a shared
  // folder such as /tmp: anyone who could bind there first would receive the
  // user's sign-in tokens. Empty when no usable folder exists.
  static QString defaultSocketPath(const QString& appId);

  // The lock file next to the socket that serialises starts.
  static QString lockPath(const QString& socketPath);

  // The arguments of a start that are callback addresses of `scheme`.
  static QStringList callbackArguments(const QStringList& arguments, const QString& scheme);

  explicit InstanceRelay(QString socketPath, QObject* parent = nullptr);
  ~InstanceRelay() override;

  // Hands `callbacks` (or, when empty, a request to show itself) to a running
  // agent. Without one, removes a socket left by a crash and listens. Starts
  // at the same moment take turns, so exactly one of them becomes the agent.
  Role claim(const QStringList& callbacks) override;

  const QString& socketPath() const { return socketPath_; }

 private:
  bool handOver(const QStringList& callbacks);
  bool listen();
  void accept();
  void read(QLocalSocket* socket);

  QString socketPath_;
  QLocalServer* server_ = nullptr;
};

}  // namespace vumo
