#pragma once

#include <QDBusConnection>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

#include "PlatformServices.h"

class QDBusMessage;

namespace vumo {

// The agent as a desktop application on the session bus, as GApplication and
// KDE's KDBusService are: it owns its app id there and answers
// org.freedesktop.Application at the object path that desktops derive
// from that id (dots become slashes). The desktop (with DBusActivatable=true) then hands a
// callback address over the bus, never on a command line, and a second start
// forwards to the agent and exits. The commands a shell sends are the
// application's actions (ActivateAction). The status is an answer, which no
// method of org.freedesktop.Application gives, so it is the one method of the
// agent's own interface.
//
// The bus name is taken without queueing, so of two starts at one moment the
// bus makes exactly one the agent. Anyone on the bus may call, so the agent
// answers only callers of this user, and a caller only talks to an owner of
// this user.
class SessionBusInstance final : public AppInstance {
  Q_OBJECT
 public:
  static constexpr int callTimeoutMs = 5000;
  static inline const QString applicationInterface = QStringLiteral("org.freedesktop.Application");
  // Describe() -> s: the status document.
  static inline const QString statusInterface = QStringLiteral("app.vumo.Agent.Status");
  // The actions a caller may activate.
  static inline const QStringList actions = {QStringLiteral("send-now"), QStringLiteral("quit")};

  // "/app/vumo/Agent" for "app.vumo.Agent": dots become slashes, and a dash,
  // which no path element may hold, an underscore.
  static QString objectPath(const QString& appId);

  // The arguments of a start that are callback addresses of `scheme`.
  static QStringList callbackArguments(const QStringList& arguments, const QString& scheme);

  SessionBusInstance(QDBusConnection bus, QString appId, QString callbackScheme, QObject* parent = nullptr);
  ~SessionBusInstance() override;

  Role claim(const QStringList& callbacks) override;
  Reach activateAction(const QString& action) override;
  QString status(Reach& reach) override;
  void setStatusSource(std::function<QString()> source) override { statusSource_ = std::move(source); }

  const QString& path() const { return path_; }

 private:
  class Exported;
  friend class Exported;

  bool callerIsThisUser(const QDBusMessage& message) const;
  void answer(const QDBusMessage& message);
  void answerApplication(const QDBusMessage& message);
  void answerStatus(const QDBusMessage& message);
  QString statusDocument() const;
  // The running agent's unique name on the bus, when it is this user's.
  std::optional<QString> agent(Reach& reach) const;
  Reach call(const QString& interface, const QString& method, const QVariantList& arguments,
             QDBusMessage* reply = nullptr);

  QDBusConnection bus_;
  QString appId_;
  QString scheme_;
  QString path_;
  std::unique_ptr<Exported> exported_;
  std::function<QString()> statusSource_;
};

}  // namespace vumo
