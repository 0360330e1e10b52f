#include "linux/SessionBusInstance.h"

#include <unistd.h>

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QTimer>
#include <QUrl>

#include "linux/BusNameOwner.h"

namespace vumo {

namespace {

// A callback address is a few hundred bytes; the bus would carry megabytes.
constexpr qsizetype maxAddressLength = 16 * 1024;
constexpr qsizetype maxAddresses = 8;

const QString invalidArgs = QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs");
const QString accessDenied = QStringLiteral("org.freedesktop.DBus.Error.AccessDenied");
const QString unknownMethod = QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod");

const char introspection[] = R"xml(  <interface name="org.freedesktop.Application">
    <method name="Activate">
      <arg type="a{sv}" name="platform_data" direction="in"/>
    </method>
    <method name="Open">
      <arg type="as" name="uris" direction="in"/>
      <arg type="a{sv}" name="platform_data" direction="in"/>
    </method>
    <method name="ActivateAction">
      <arg type="s" name="action_name" direction="in"/>
      <arg type="av" name="parameter" direction="in"/>
      <arg type="a{sv}" name="platform_data" direction="in"/>
    </method>
  </interface>
  <interface name="app.vumo.Agent.Status">
    <method name="Describe">
      <arg type="s" name="document" direction="out"/>
    </method>
  </interface>
)xml";

}  // namespace

// The object the bus sees. Its calls run on this thread, one at a time.
class SessionBusInstance::Exported final : public QDBusVirtualObject {
 public:
  explicit Exported(SessionBusInstance& owner) : owner_(owner) {}

  QString introspect(const QString&) const override { return QString::fromLatin1(introspection); }

  bool handleMessage(const QDBusMessage& message, const QDBusConnection&) override {
    if (message.interface() != applicationInterface && message.interface() != statusInterface) return false;
    owner_.answer(message);
    return true;
  }

 private:
  SessionBusInstance& owner_;
};

QString SessionBusInstance::objectPath(const QString& appId) {
  QString path = u'/' + appId;
  path.replace(u'.', u'/').replace(u'-', u'_');
  return path;
}

QStringList SessionBusInstance::callbackArguments(const QStringList& arguments, const QString& scheme) {
  QStringList callbacks;
  const QString prefix = scheme + u':';
  for (const QString& argument : arguments) {
    if (argument.startsWith(prefix, Qt::CaseInsensitive)) callbacks.append(argument);
  }
  return callbacks;
}

SessionBusInstance::SessionBusInstance(QDBusConnection bus, QString appId, QString callbackScheme,
                                       QObject* parent)
    : AppInstance(parent),
      bus_(std::move(bus)),
      appId_(std::move(appId)),
      scheme_(std::move(callbackScheme)),
      path_(objectPath(appId_)),
      exported_(std::make_unique<Exported>(*this)) {}

SessionBusInstance::~SessionBusInstance() {
  if (bus_.isConnected()) bus_.unregisterObject(path_);
}

AppInstance::Role SessionBusInstance::claim(const QStringList& callbacks) {
  if (!bus_.isConnected() || bus_.interface() == nullptr) return Role::alone;
  // The object is there before the name: a call the bus queued while it
  // started this process (D-Bus activation) finds it.
  if (!bus_.registerVirtualObject(path_, exported_.get())) return Role::alone;
  for (int attempt = 0; attempt < 3; ++attempt) {
    const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> taken =
        bus_.interface()->registerService(appId_, QDBusConnectionInterface::DontQueueService,
                                          QDBusConnectionInterface::DontAllowReplacement);
    if (!taken.isValid()) break;
    if (taken.value() == QDBusConnectionInterface::ServiceRegistered) return Role::agent;
    const Reach reach = callbacks.isEmpty()
                            ? call(applicationInterface, QStringLiteral("Activate"), {QVariantMap()})
                            : call(applicationInterface, QStringLiteral("Open"), {callbacks, QVariantMap()});
    // An agent that holds the name but does not answer still runs: two must not.
    if (reach == Reach::answered || reach == Reach::noAnswer) {
      bus_.unregisterObject(path_);
      return Role::handedOver;
    }
    // Another user's process holds the name: it gets no callback, and this start runs on its own.
    if (reach == Reach::foreignOwner) break;
    // The agent ended between the two calls: the name is free again.
  }
  bus_.unregisterObject(path_);
  return Role::alone;
}

AppInstance::Reach SessionBusInstance::activateAction(const QString& action) {
  return call(applicationInterface, QStringLiteral("ActivateAction"),
              {action, QVariantList(), QVariantMap()});
}

QString SessionBusInstance::status(Reach& reach) {
  QDBusMessage reply;
  reach = call(statusInterface, QStringLiteral("Describe"), {}, &reply);
  if (reach != Reach::answered) return {};
  if (reply.signature() != QLatin1String("s")) {
    reach = Reach::noAnswer;
    return {};
  }
  return reply.arguments().first().toString();
}

std::optional<QString> SessionBusInstance::agent(Reach& reach) const {
  if (!bus_.isConnected() || bus_.interface() == nullptr) {
    reach = Reach::noBus;
    return std::nullopt;
  }
  const BusNameOwner owner(bus_, appId_);
  if (owner.owner().isEmpty()) {
    reach = Reach::notRunning;
    return std::nullopt;
  }
  const QDBusReply<uint> uid = bus_.interface()->serviceUid(owner.owner());
  if (!uid.isValid()) {
    reach = Reach::notRunning;
    return std::nullopt;
  }
  if (uid.value() != ::getuid()) {
    reach = Reach::foreignOwner;
    return std::nullopt;
  }
  reach = Reach::answered;
  return owner.owner();
}

AppInstance::Reach SessionBusInstance::call(const QString& interface, const QString& method,
                                            const QVariantList& arguments, QDBusMessage* reply) {
  Reach reach = Reach::noAnswer;
  // Sent to the owner's unique name, not the well-known one: the process whose
  // user was checked is the one that gets the call.
  const std::optional<QString> owner = agent(reach);
  if (!owner) return reach;
  QDBusMessage message = QDBusMessage::createMethodCall(*owner, path_, interface, method);
  message.setArguments(arguments);
  const QDBusMessage answer = bus_.call(message, QDBus::BlockWithGui, callTimeoutMs);
  if (answer.type() != QDBusMessage::ReplyMessage) {
    // An owner that left between the look-up and the call (it crashed, say)
    // is no agent; one that still holds the name did not answer.
    Reach now = Reach::noAnswer;
    return agent(now) == owner ? Reach::noAnswer : Reach::notRunning;
  }
  if (reply != nullptr) *reply = answer;
  return Reach::answered;
}

bool SessionBusInstance::callerIsThisUser(const QDBusMessage& message) const {
  const QDBusReply<uint> uid = bus_.interface()->serviceUid(message.service());
  return uid.isValid() && uid.value() == ::getuid();
}

void SessionBusInstance::answer(const QDBusMessage& message) {
  // A session bus is this user's, but one that is reached over TCP, or that
  // a policy opens up, would let others in: only this user's calls count.
  if (!callerIsThisUser(message)) {
    bus_.send(message.createErrorReply(accessDenied, QStringLiteral("only the agent's user may call it")));
    return;
  }
  if (message.interface() == applicationInterface) {
    answerApplication(message);
  } else {
    answerStatus(message);
  }
}

void SessionBusInstance::answerApplication(const QDBusMessage& message) {
  const QString member = message.member();
  const QString signature = message.signature();
  const QList<QVariant> arguments = message.arguments();
  if (member == QLatin1String("Activate") && signature == QLatin1String("a{sv}")) {
    bus_.send(message.createReply());
    Q_EMIT activationRequested();
    return;
  }
  if (member == QLatin1String("Open") && signature == QLatin1String("asa{sv}")) {
    const QStringList uris = arguments.first().toStringList();
    bus_.send(message.createReply());
    // Only the sign-in's callback is taken; the sign-in itself decides whether it counts.
    for (const QString& uri : uris.mid(0, maxAddresses)) {
      if (uri.size() > maxAddressLength) continue;
      const QUrl url(uri, QUrl::StrictMode);
      if (url.isValid() && url.scheme().compare(scheme_, Qt::CaseInsensitive) == 0)
        Q_EMIT callbackReceived(url);
    }
    return;
  }
  if (member == QLatin1String("ActivateAction") && signature == QLatin1String("sava{sv}")) {
    const QString action = arguments.first().toString();
    const auto parameter = qdbus_cast<QVariantList>(arguments.at(1));
    if (!actions.contains(action) || !parameter.isEmpty()) {
      bus_.send(message.createErrorReply(invalidArgs, QStringLiteral("no such action: %1").arg(action)));
      return;
    }
    bus_.send(message.createReply());
    // After the reply: quitting first would leave the caller without one.
    if (action == QLatin1String("send-now")) {
      Q_EMIT sendNowRequested();
    } else {
      QTimer::singleShot(0, this, [this] { Q_EMIT quitRequested(); });
    }
    return;
  }
  bus_.send(
      message.createErrorReply(unknownMethod, QStringLiteral("no method %1(%2)").arg(member, signature)));
}

void SessionBusInstance::answerStatus(const QDBusMessage& message) {
  if (message.member() == QLatin1String("Describe") && message.signature().isEmpty()) {
    bus_.send(message.createReply(QVariant(statusDocument())));
    return;
  }
  bus_.send(message.createErrorReply(
      unknownMethod, QStringLiteral("no method %1(%2)").arg(message.member(), message.signature())));
}

QString SessionBusInstance::statusDocument() const {
  return statusSource_ ? statusSource_() : QStringLiteral("{}");
}

}  // namespace vumo

#include "moc_SessionBusInstance.cpp"
