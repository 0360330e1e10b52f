#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

class QLocalServer;
class QLocalSocket;

namespace vumo {

// Keeps the agent single-instance and carries the browser's sign-in callback
// to it. The browser starts a second agent with the callback address; that
// process hands the address to the running agent over a per-user local
// socket and exits. A second start without an address asks the running agent
// to show itself.
class InstanceRelay : public QObject {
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

  enum class Role {
    handedOver,  // another agent runs and has the message: this process should exit
    agent,       // this process is the agent and listens for later starts
    alone,       // no socket could be set up; this process runs without one
  };

  // Hands `callbacks` (or, when empty, a request to show itself) to a running
  // agent. Without one, removes a socket left by a crash and listens. Starts
  // at the same moment take turns, so exactly one of them becomes the agent.
  Role claim(const QStringList& callbacks);

  const QString& socketPath() const { return socketPath_; }

 Q_SIGNALS:
  void activationRequested();
  void callbackReceived(const QUrl& url);

 private:
  bool handOver(const QStringList& callbacks);
  bool listen();
  void accept();
  void read(QLocalSocket* socket);

  QString socketPath_;
  QLocalServer* server_ = nullptr;
};

}  // namespace vumo
