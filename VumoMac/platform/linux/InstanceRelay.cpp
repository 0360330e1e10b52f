#include "linux/InstanceRelay.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QTimer>

#include "vumo/XdgPaths.h"

namespace vumo {

namespace {

constexpr int connectWaitMs = 1000;
constexpr int answerWaitMs = 3000;
constexpr int idleConnectionMs = 5000;
// Longer than a claim can take: a hand-over waits at most connectWaitMs + 2 * answerWaitMs.
constexpr int claimLockWaitMs = 10000;

const QByteArray showCommand = "show";
const QByteArray openPrefix = "open ";
const QByteArray acknowledgement = "ok\n";

// A folder only this user can reach: owned by us, a real directory, no access for group or others.
bool isPrivateFolder(const QString& folder) {
  struct stat info {};
  if (::lstat(QFile::encodeName(folder).constData(), &info) != 0) {
    return false;
  }
  return S_ISDIR(info.st_mode) && info.st_uid == ::getuid() && (info.st_mode & (S_IRWXG | S_IRWXO)) == 0;
}

QString privateFallbackFolder() {
  QString folder = QString::fromStdString((XdgPaths::stateHome() / "Vumo" / "run").string());
  QDir().mkpath(folder);
  ::chmod(QFile::encodeName(folder).constData(), S_IRWXU);
  return isPrivateFolder(folder) ? folder : QString();
}

bool fitsSocketAddress(const QString& path) {
  return QFile::encodeName(path).size() < static_cast<qsizetype>(sizeof(sockaddr_un::sun_path));
}

bool peerIsThisUser(const QLocalSocket* socket) {
  ucred credentials{};
  socklen_t length = sizeof(credentials);
  auto fd = static_cast<int>(socket->socketDescriptor());
  if (fd < 0 || ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) {
    return false;
  }
  return credentials.uid == ::getuid();
}

}  // namespace

QString InstanceRelay::defaultSocketPath(const QString& appId) {
  QString name = appId + QStringLiteral(".socket");
  QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
  if (!runtime.isEmpty() && QDir::isAbsolutePath(runtime) && isPrivateFolder(runtime)) {
    QString path = QDir(runtime).filePath(name);
    if (fitsSocketAddress(path)) {
      return path;
    }
  }
  QString folder = privateFallbackFolder();
  if (folder.isEmpty()) {
    return {};
  }
  QString path = QDir(folder).filePath(name);
  return fitsSocketAddress(path) ? path : QString();
}

QStringList InstanceRelay::callbackArguments(const QStringList& arguments, const QString& scheme) {
  QStringList callbacks;
  QString prefix = scheme + u':';
  for (const QString& argument : arguments) {
    if (argument.startsWith(prefix, Qt::CaseInsensitive)) {
      callbacks.append(argument);
    }
  }
  return callbacks;
}

QString InstanceRelay::lockPath(const QString& socketPath) { return socketPath + QStringLiteral(".lock"); }

InstanceRelay::InstanceRelay(QString socketPath, QObject* parent)
    : AppInstance(parent), socketPath_(std::move(socketPath)) {}

InstanceRelay::~InstanceRelay() {
  if (server_ != nullptr) {
    server_->close();
  }
}

InstanceRelay::Role InstanceRelay::claim(const QStringList& callbacks) {
  if (socketPath_.isEmpty()) {
    return Role::alone;
  }
  // Two starts at once (autostart and a click, say) would both find no agent
  // and both become one; holding the lock from looking to listening makes the
  // later start find the earlier one. A lock that cannot be had, or one a dead
  // process left, does not stop the start.
  QLockFile lock(lockPath(socketPath_));
  lock.tryLock(claimLockWaitMs);
  if (handOver(callbacks)) {
    return Role::handedOver;
  }
  return listen() ? Role::agent : Role::alone;
}

bool InstanceRelay::handOver(const QStringList& callbacks) {
  QLocalSocket socket;
  socket.connectToServer(socketPath_);
  if (!socket.waitForConnected(connectWaitMs)) {
    return false;
  }
  QByteArray message;
  if (callbacks.isEmpty()) {
    message = showCommand + '\n';
  }
  for (const QString& callback : callbacks) {
    QByteArray line = openPrefix + callback.toUtf8();
    // A line feed would split the message; too long a line would be dropped anyway.
    if (line.contains('\n') || line.contains('\r') || line.size() >= maxMessageBytes) {
      continue;
    }
    message += line + '\n';
  }
  if (message.size() > maxMessageBytes) {
    message.truncate(message.lastIndexOf('\n', maxMessageBytes - 1) + 1);
  }
  if (message.isEmpty()) {
    return true;
  }
  socket.write(message);
  socket.waitForBytesWritten(answerWaitMs);
  // Waiting for the answer lets the agent read everything before this process goes.
  // A running agent that does not answer still counts: two agents must not run.
  socket.waitForReadyRead(answerWaitMs);
  socket.disconnectFromServer();
  return true;
}

bool InstanceRelay::listen() {
  server_ = new QLocalServer(this);
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  connect(server_, &QLocalServer::newConnection, this, &InstanceRelay::accept);
  if (server_->listen(socketPath_)) {
    return true;
  }
  // Nobody answered on the socket, so it is left over from an agent that crashed.
  QLocalServer::removeServer(socketPath_);
  return server_->listen(socketPath_);
}

void InstanceRelay::accept() {
  while (QLocalSocket* socket = server_->nextPendingConnection()) {
    if (!peerIsThisUser(socket)) {
      socket->abort();
      socket->deleteLater();
      continue;
    }
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QLocalSocket::readyRead, this, [this, socket] { read(socket); });
    QTimer::singleShot(idleConnectionMs, socket, [socket] { socket->abort(); });
    read(socket);
  }
}

void InstanceRelay::read(QLocalSocket* socket) {
  while (socket->canReadLine()) {
    QByteArray line = socket->readLine(maxMessageBytes + 1);
    if (!line.endsWith('\n')) {
      socket->abort();
      return;
    }
    line.chop(1);
    if (line == showCommand) {
      Q_EMIT activationRequested();
    } else if (line.startsWith(openPrefix)) {
      QUrl url(QString::fromUtf8(line.mid(openPrefix.size())), QUrl::StrictMode);
      if (url.isValid() && !url.scheme().isEmpty()) {
        Q_EMIT callbackReceived(url);
      }
    }
    socket->write(acknowledgement);
  }
  if (socket->bytesAvailable() > maxMessageBytes) {
    socket->abort();
  }
}

}  // namespace vumo

// Kept in this object so the second start links only the relay.
#include "moc_InstanceRelay.cpp"
