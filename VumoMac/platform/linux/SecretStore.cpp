#include "linux/SecretStore.h"

#include <dbus/dbus.h>

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QEventLoop>
#include <QMap>
#include <QObject>
#include <QStringDecoder>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <limits>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

namespace vumo::SecretStore::wire {

// A secret as the Secret Service hands it over, (oayays): the session it is
// encoded for, the encoding's parameters, the bytes and their content type.
struct Secret {
  QDBusObjectPath session;
  QByteArray parameters;
  QByteArray value;
  QString contentType;
};

QDBusArgument& operator<<(QDBusArgument& argument, const Secret& secret) {
  argument.beginStructure();
  argument << secret.session << secret.parameters << secret.value << secret.contentType;
  argument.endStructure();
  return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, Secret& secret) {
  argument.beginStructure();
  argument >> secret.session >> secret.parameters >> secret.value >> secret.contentType;
  argument.endStructure();
  return argument;
}

using Attributes = QMap<QString, QString>;

}  // namespace vumo::SecretStore::wire

Q_DECLARE_METATYPE(vumo::SecretStore::wire::Secret)

namespace vumo::SecretStore {

namespace {

using wire::Attributes;

const QString secretsName = QStringLiteral("org.freedesktop.secrets");
const QString servicePath = QStringLiteral("/org/freedesktop/secrets");
const QString serviceInterface = QStringLiteral("org.freedesktop.Secret.Service");
const QString collectionInterface = QStringLiteral("org.freedesktop.Secret.Collection");
const QString itemInterface = QStringLiteral("org.freedesktop.Secret.Item");
const QString sessionInterface = QStringLiteral("org.freedesktop.Secret.Session");
const QString promptInterface = QStringLiteral("org.freedesktop.Secret.Prompt");
// "/" stands for no object: no prompt needed, no such alias.
const QString noObject = QStringLiteral("/");
const QString account = QStringLiteral("api_token");
const QString label = QStringLiteral("Vumo");
// The label of a default keyring we have to make, as desktops name theirs.
const QString defaultCollectionLabel = QStringLiteral("Chaveiro padrão");
// Only for reaching the bus and the questions we ask the bus daemon itself;
// they are answered at once or never.
constexpr std::chrono::milliseconds busQueryTimeout{1000};

// Without a session bus address, libdbus would autolaunch a private bus
// daemon, which then outlives us; without a bus there is no secret store to reach.
bool sessionBusKnown() {
  if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address != nullptr && *address != '\0') {
    return true;
  }
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::error_code ignored;
  return runtime != nullptr && *runtime != '\0' &&
         std::filesystem::is_socket(std::filesystem::path(runtime) / "bus", ignored);
}

// QtDBus waits for a bus's handshake without a bound, and at exit waits for
// its connection thread, which would still be waiting: a bus socket that
// accepts and never speaks would hold us twice. So the bus is first reached
// through libdbus on a thread of its own, which such a bus keeps and nobody
// waits for; once it has answered, Qt's connection to it is safe to take.
bool sessionBusAnswers() {
  static std::mutex mutex;
  static std::shared_future<bool> probe;
  std::shared_future<bool> current;
  {
    const std::lock_guard lock(mutex);
    const bool failed =
        probe.valid() && probe.wait_for(std::chrono::seconds(0)) == std::future_status::ready && !probe.get();
    if (!probe.valid() || failed) {
      std::promise<bool> answered;
      probe = answered.get_future().share();
      std::thread([answered = std::move(answered)]() mutable {
        DBusError error;
        dbus_error_init(&error);
        DBusConnection* connection = dbus_bus_get_private(DBUS_BUS_SESSION, &error);
        dbus_error_free(&error);
        if (connection != nullptr) {
          dbus_connection_set_exit_on_disconnect(connection, FALSE);
          dbus_connection_close(connection);
          dbus_connection_unref(connection);
        }
        answered.set_value(connection != nullptr);
      }).detach();
    }
    current = probe;
  }
  return current.wait_for(busQueryTimeout) == std::future_status::ready && current.get();
}

void registerTypes() {
  static std::once_flag once;
  std::call_once(once, [] {
    qDBusRegisterMetaType<wire::Secret>();
    qDBusRegisterMetaType<Attributes>();
  });
}

// Waits in the calling thread's own event loop, so that a stop request, from
// any thread, ends the wait.
class StoppableWait {
 public:
  explicit StoppableWait(const std::stop_token& stop)
      : onStop_(stop, [this] { QMetaObject::invokeMethod(&loop_, &QEventLoop::quit, Qt::QueuedConnection); }),
        stop_(stop) {}
  QEventLoop& loop() { return loop_; }
  // Returns once `done` holds or a stop was requested.
  template <class Done>
  void until(Done done) {
    while (!done() && !stop_.stop_requested()) {
      loop_.exec();
    }
  }

 private:
  QEventLoop loop_;
  std::stop_callback<std::function<void()>> onStop_;
  std::stop_token stop_;
};

// Receives a prompt's Completed signal; a slot, since QtDBus delivers bus
// signals only to slots.
class PromptAnswer final : public QObject {
  Q_OBJECT
 public:
  explicit PromptAnswer(QEventLoop& loop) : loop_(loop) {}
  bool completed = false;
  bool dismissed = true;
  QVariant result;

 public Q_SLOTS:
  void complete(const QDBusMessage& message) {
    const QList<QVariant> arguments = message.arguments();
    completed = true;
    dismissed = arguments.value(0).toBool();
    result = arguments.value(1).value<QDBusVariant>().variant();
    loop_.quit();
  }

 private:
  QEventLoop& loop_;
};

// A method call's answer (an error is an answer too), or absent when a stop came first.
std::optional<QDBusMessage> ask(const QDBusConnection& bus, const QDBusMessage& call,
                                const std::stop_token& stop, int timeoutMs = -1) {
  if (stop.stop_requested()) {
    return std::nullopt;
  }
  StoppableWait wait(stop);
  QDBusPendingCallWatcher watcher(bus.asyncCall(call, timeoutMs));
  QObject::connect(&watcher, &QDBusPendingCallWatcher::finished, &wait.loop(), &QEventLoop::quit);
  wait.until([&watcher] { return watcher.isFinished(); });
  if (!watcher.isFinished()) {
    return std::nullopt;
  }
  return watcher.reply();
}

// The reply's arguments when the call succeeded.
std::optional<QList<QVariant>> answered(const std::optional<QDBusMessage>& reply, qsizetype count) {
  if (!reply || reply->type() != QDBusMessage::ReplyMessage || reply->arguments().size() < count) {
    return std::nullopt;
  }
  return reply->arguments();
}

QDBusMessage secretsCall(const QString& path, const QString& interface, const QString& method,
                         const QList<QVariant>& arguments = {}) {
  QDBusMessage call = QDBusMessage::createMethodCall(secretsName, path, interface, method);
  call.setArguments(arguments);
  return call;
}

QDBusObjectPath pathOf(const QVariant& value) { return value.value<QDBusObjectPath>(); }

QList<QDBusObjectPath> pathsOf(const QVariant& value) {
  if (value.metaType() == QMetaType::fromType<QDBusArgument>()) {
    return qdbus_cast<QList<QDBusObjectPath>>(value.value<QDBusArgument>());
  }
  return value.value<QList<QDBusObjectPath>>();
}

// A bearer token is text: bytes that are not UTF-8 (or hold a NUL) are no token.
bool isToken(const QByteArray& bytes) {
  if (bytes.contains('\0')) {
    return false;
  }
  QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  [[maybe_unused]] const QString text = decoder(bytes);
  return !decoder.hasError();
}

struct Found {
  QList<QDBusObjectPath> unlocked;
  QList<QDBusObjectPath> locked;
};

// One operation's conversation with the Secret Service, over the session
// connection the agent already has. The secret travels with the "plain"
// algorithm: the session bus is this user's own, and anyone it lets listen
// could as well ask the service for the item.
class Conversation {
 public:
  explicit Conversation(std::stop_token stop) : stop_(std::move(stop)) {
    if (!sessionBusKnown() || !sessionBusAnswers()) {
      return;
    }
    registerTypes();
    bus_ = QDBusConnection::sessionBus();
    if (!bus_->isConnected() || !reachable()) {
      return;
    }
    const auto opened =
        answered(ask(*bus_,
                     secretsCall(servicePath, serviceInterface, QStringLiteral("OpenSession"),
                                 {QStringLiteral("plain"), QVariant::fromValue(QDBusVariant(QString()))}),
                     stop_),
                 2);
    if (opened) {
      session_ = pathOf(opened->at(1));
    }
  }
  ~Conversation() {
    if (!session_.path().isEmpty()) {
      bus_->send(secretsCall(session_.path(), sessionInterface, QStringLiteral("Close")));
    }
  }
  Conversation(const Conversation&) = delete;
  Conversation& operator=(const Conversation&) = delete;

  bool opened() const { return !session_.path().isEmpty(); }

  // Every item under the attributes, locked or not, without unlocking any;
  // absent when the service did not answer.
  std::optional<Found> search(const Attributes& attributes) {
    const auto found = answered(
        call(servicePath, serviceInterface, QStringLiteral("SearchItems"), {QVariant::fromValue(attributes)}),
        2);
    if (!found) {
      return std::nullopt;
    }
    return Found{pathsOf(found->at(0)), pathsOf(found->at(1))};
  }

  // The item's secret when it is a token.
  std::optional<std::string> tokenOf(const QDBusObjectPath& item) {
    const auto got = answered(
        call(item.path(), itemInterface, QStringLiteral("GetSecret"), {QVariant::fromValue(session_)}), 1);
    if (!got) {
      return std::nullopt;
    }
    const auto secret = qdbus_cast<wire::Secret>(got->at(0).value<QDBusArgument>());
    if (!isToken(secret.value)) {
      return std::nullopt;
    }
    return secret.value.toStdString();
  }

  // True when the service says every object is unlocked, after its prompt
  // if it needs one. The prompt waits for the user as long as they take.
  bool unlock(const QList<QDBusObjectPath>& objects) {
    const auto unlocked = answered(
        call(servicePath, serviceInterface, QStringLiteral("Unlock"), {QVariant::fromValue(objects)}), 2);
    return unlocked && prompt(pathOf(unlocked->at(1))).has_value();
  }

  // Deletes every item under the attributes, unlocking locked ones first:
  // left behind, they would turn into a second item. False when a locked one stayed locked.
  bool removeAll(const Attributes& attributes) {
    const auto found = search(attributes);
    if (!found) {
      return false;
    }
    const bool unlocked = found->locked.isEmpty() || unlock(found->locked);
    QList<QDBusObjectPath> items = found->unlocked;
    if (unlocked) {
      items += found->locked;
    }
    for (const QDBusObjectPath& item : items) {
      if (const auto deleted = answered(call(item.path(), itemInterface, QStringLiteral("Delete")), 1)) {
        prompt(pathOf(deleted->at(0)));
      }
    }
    return unlocked;
  }

  // The collection behind the "default" alias, made when there is none (the
  // service may ask the user for its password).
  std::optional<QDBusObjectPath> defaultCollection() {
    const auto alias = answered(
        call(servicePath, serviceInterface, QStringLiteral("ReadAlias"), {QStringLiteral("default")}), 1);
    if (!alias) {
      return std::nullopt;
    }
    if (const QDBusObjectPath collection = pathOf(alias->at(0)); collection.path() != noObject) {
      return collection;
    }
    const QVariantMap properties{{collectionInterface + QStringLiteral(".Label"), defaultCollectionLabel}};
    const auto made = answered(call(servicePath, serviceInterface, QStringLiteral("CreateCollection"),
                                    {properties, QStringLiteral("default")}),
                               2);
    if (!made) {
      return std::nullopt;
    }
    if (const QDBusObjectPath collection = pathOf(made->at(0)); collection.path() != noObject) {
      return collection;
    }
    const auto prompted = prompt(pathOf(made->at(1)));
    if (!prompted || pathOf(*prompted).path().isEmpty() || pathOf(*prompted).path() == noObject) {
      return std::nullopt;
    }
    return pathOf(*prompted);
  }

  // Creates the item in the collection, replacing one with the same attributes.
  bool store(const QDBusObjectPath& collection, const Attributes& attributes, std::string_view token) {
    const QVariantMap properties{
        {itemInterface + QStringLiteral(".Label"), label},
        {itemInterface + QStringLiteral(".Attributes"), QVariant::fromValue(attributes)}};
    const wire::Secret secret{session_,
                              {},
                              QByteArray(token.data(), static_cast<qsizetype>(token.size())),
                              QStringLiteral("text/plain")};
    const auto created = answered(call(collection.path(), collectionInterface, QStringLiteral("CreateItem"),
                                       {properties, QVariant::fromValue(secret), true}),
                                  2);
    if (!created) {
      return false;
    }
    if (pathOf(created->at(0)).path() != noObject) {
      return true;
    }
    const auto prompted = prompt(pathOf(created->at(1)));
    return prompted && !pathOf(*prompted).path().isEmpty() && pathOf(*prompted).path() != noObject;
  }

 private:
  std::optional<QDBusMessage> call(const QString& path, const QString& interface, const QString& method,
                                   const QList<QVariant>& arguments = {}) {
    return ask(*bus_, secretsCall(path, interface, method, arguments), stop_);
  }

  // Whether anyone owns, or could be started for, the secrets name: the bus
  // daemon answers that at once, where a call to the name would wait for an
  // activation that never comes.
  bool reachable() {
    const auto busCall = [](const QString& method, const QList<QVariant>& arguments) {
      QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
                                                         QStringLiteral("/org/freedesktop/DBus"),
                                                         QStringLiteral("org.freedesktop.DBus"), method);
      call.setArguments(arguments);
      return call;
    };
    const int timeoutMs = static_cast<int>(busQueryTimeout.count());
    if (const auto owned =
            answered(ask(*bus_, busCall(QStringLiteral("NameHasOwner"), {secretsName}), stop_, timeoutMs), 1);
        owned && owned->at(0).toBool()) {
      return true;
    }
    const auto activatable =
        answered(ask(*bus_, busCall(QStringLiteral("ListActivatableNames"), {}), stop_, timeoutMs), 1);
    return activatable && activatable->at(0).toStringList().contains(secretsName);
  }

  // Runs the prompt the service asked for ("/" is none) and waits for its
  // answer: its result, or absent when it was dismissed, failed or a stop came
  // first, in which case the prompt is dismissed.
  std::optional<QVariant> prompt(const QDBusObjectPath& path) {
    if (path.path() == noObject) {
      return QVariant();
    }
    StoppableWait wait(stop_);
    PromptAnswer answer(wait.loop());
    // Subscribed through the secrets name, so only its owner's signal counts.
    if (!bus_->connect(secretsName, path.path(), promptInterface, QStringLiteral("Completed"), &answer,
                       SLOT(complete(QDBusMessage)))) {
      return std::nullopt;
    }
    // A service may answer the call itself only once the person has: no bound but the stop.
    const auto shown =
        answered(ask(*bus_, secretsCall(path.path(), promptInterface, QStringLiteral("Prompt"), {QString()}),
                     stop_, std::numeric_limits<int>::max()),
                 0);
    if (shown) {
      wait.until([&answer] { return answer.completed; });
    }
    bus_->disconnect(secretsName, path.path(), promptInterface, QStringLiteral("Completed"), &answer,
                     SLOT(complete(QDBusMessage)));
    if (!answer.completed) {
      bus_->send(secretsCall(path.path(), promptInterface, QStringLiteral("Dismiss")));
      return std::nullopt;
    }
    if (answer.dismissed) {
      return std::nullopt;
    }
    return answer.result;
  }

  std::stop_token stop_;
  std::optional<QDBusConnection> bus_;
  QDBusObjectPath session_;
};

Attributes attributesOf(std::string_view service) {
  return {
      {QStringLiteral("service"), QString::fromUtf8(service.data(), static_cast<qsizetype>(service.size()))},
      {QStringLiteral("account"), account}};
}

}  // namespace

Expected<std::optional<std::string>, Failure> load(std::string_view service, std::stop_token stop) {
  Conversation secrets(std::move(stop));
  if (!secrets.opened()) {
    return unexpected(Failure::noService);
  }
  const auto found = secrets.search(attributesOf(service));
  if (!found) {
    return unexpected(Failure::noService);
  }
  for (const QDBusObjectPath& item : found->unlocked) {
    if (auto token = secrets.tokenOf(item)) {
      return token;
    }
  }
  if (!found->locked.isEmpty()) {
    return unexpected(Failure::locked);
  }
  return std::nullopt;
}

bool save(std::string_view token, std::string_view service, std::stop_token stop) {
  Conversation secrets(std::move(stop));
  if (!secrets.opened()) {
    return false;
  }
  const Attributes attributes = attributesOf(service);
  if (!secrets.removeAll(attributes)) {
    return false;
  }
  const auto collection = secrets.defaultCollection();
  return collection && secrets.unlock({*collection}) && secrets.store(*collection, attributes, token);
}

void remove(std::string_view service, std::stop_token stop) {
  Conversation secrets(std::move(stop));
  if (secrets.opened()) {
    secrets.removeAll(attributesOf(service));
  }
}

bool unlock(std::string_view service, std::stop_token stop) {
  Conversation secrets(std::move(stop));
  if (!secrets.opened()) {
    return false;
  }
  const Attributes attributes = attributesOf(service);
  const auto found = secrets.search(attributes);
  if (!found) {
    return false;
  }
  if (found->locked.isEmpty()) {
    return true;
  }
  // The service unlocks the collection an item is in; what counts is that
  // nothing of it is locked afterwards.
  if (!secrets.unlock(found->locked)) {
    return false;
  }
  const auto after = secrets.search(attributes);
  return after && after->locked.isEmpty();
}

}  // namespace vumo::SecretStore

#include "SecretStore.moc"
