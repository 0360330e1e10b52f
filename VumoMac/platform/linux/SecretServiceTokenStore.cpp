#include "linux/SecretServiceTokenStore.h"

#include <QDBusMessage>
#include <QtConcurrent/QtConcurrentRun>

#include "linux/BusNameOwner.h"
#include "linux/SecretStore.h"

namespace vumo {

namespace {

const QString secretsName = QStringLiteral("org.freedesktop.secrets");
const QString secretsPath = QStringLiteral("/org/freedesktop/secrets");
const QString serviceInterface = QStringLiteral("org.freedesktop.Secret.Service");
const QString collectionInterface = QStringLiteral("org.freedesktop.Secret.Collection");

TokenStore::Failure failureOf(SecretStore::Failure failure) {
  switch (failure) {
    case SecretStore::Failure::locked:
      return TokenStore::Failure::locked;
    case SecretStore::Failure::noService:
      break;
  }
  return TokenStore::Failure::noService;
}

}  // namespace

SecretServiceTokenStore::SecretServiceTokenStore(std::string service, const QDBusConnection& bus,
                                                 QObject* parent)
    : TokenStore(parent), service_(std::move(service)), bus_(bus) {
  prompts_.setMaxThreadCount(1);
  if (!bus_.isConnected()) {
    return;
  }
  owner_ = new BusNameOwner(bus_, secretsName, this);
  connect(owner_, &BusNameOwner::ownerChanged, this, &TokenStore::changed);
  // Subscribed for any sender, and the sender checked against the owner here.
  // The slots take the message alone: a parameter type Qt has not met yet by
  // name (QDBusObjectPath) would make the subscription fail.
  bus_.connect(QString(), secretsPath, serviceInterface, QStringLiteral("CollectionChanged"), this,
               SLOT(collectionChanged(QDBusMessage)));
  // Only the collections' property changes: the first argument names the interface.
  bus_.connect(QString(), QString(), QStringLiteral("org.freedesktop.DBus.Properties"),
               QStringLiteral("PropertiesChanged"), {collectionInterface}, QString(), this,
               SLOT(propertiesChanged(QDBusMessage)));
}

SecretServiceTokenStore::~SecretServiceTokenStore() {
  stop_.request_stop();
  prompts_.waitForDone();
}

TokenStore::Loaded SecretServiceTokenStore::load(std::stop_token stop) {
  auto loaded = SecretStore::load(service_, std::move(stop));
  if (!loaded) {
    return unexpected(failureOf(loaded.error()));
  }
  return *loaded;
}

bool SecretServiceTokenStore::save(const std::string& token, std::stop_token stop) {
  return SecretStore::save(token, service_, std::move(stop));
}

void SecretServiceTokenStore::remove(std::stop_token stop) { SecretStore::remove(service_, std::move(stop)); }

QFuture<bool> SecretServiceTokenStore::unlock() {
  return QtConcurrent::run(&prompts_, [service = service_, stop = stop_.get_token()] {
    return SecretStore::unlock(service, stop);
  });
}

void SecretServiceTokenStore::collectionChanged(const QDBusMessage& message) {
  if (owner_ != nullptr && owner_->sent(message)) {
    Q_EMIT changed();
  }
}

void SecretServiceTokenStore::propertiesChanged(const QDBusMessage& message) {
  // The subscription matches the interface already; the sender is checked here.
  if (owner_ != nullptr && owner_->sent(message)) {
    Q_EMIT changed();
  }
}

}  // namespace vumo

#include "moc_SecretServiceTokenStore.cpp"
