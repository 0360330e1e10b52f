#pragma once

#include <QDBusConnection>
#include <QThreadPool>
#include <stop_token>
#include <string>

#include "TokenStore.h"

class QDBusMessage;

namespace vumo {

class BusNameOwner;

// The token as one Secret Service item, under a service text of its own.
// The Secret Service tells of a collection locked or unlocked with its
// CollectionChanged signal (GNOME Keyring) or the collection's
// PropertiesChanged (KeePassXC and others); either, believed only from the
// owner of org.freedesktop.secrets, and a new owner of that name, say changed.
class SecretServiceTokenStore final : public TokenStore {
  Q_OBJECT
 public:
  explicit SecretServiceTokenStore(std::string service,
                                   const QDBusConnection& bus = QDBusConnection::sessionBus(),
                                   QObject* parent = nullptr);
  // Dismisses an unlock prompt still open and waits for its thread.
  ~SecretServiceTokenStore() override;

  Loaded load(std::stop_token stop) override;
  bool save(const std::string& token, std::stop_token stop) override;
  void remove(std::stop_token stop) override;
  QFuture<bool> unlock() override;

 private Q_SLOTS:
  void collectionChanged(const QDBusMessage& message);
  void propertiesChanged(const QDBusMessage& message);

 private:
  std::string service_;
  QDBusConnection bus_;
  BusNameOwner* owner_ = nullptr;
  std::stop_source stop_;
  // The prompt waits for the user as long as they take, so it has a thread of its own.
  QThreadPool prompts_;
};

}  // namespace vumo
