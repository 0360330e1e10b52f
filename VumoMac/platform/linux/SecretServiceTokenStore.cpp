#include "linux/SecretServiceTokenStore.h"

#include "vumo/SecretStore.h"

namespace vumo {

SecretServiceTokenStore::SecretServiceTokenStore(std::string service) : service_(std::move(service)) {}

std::optional<std::string> SecretServiceTokenStore::load() { return SecretStore::load(service_); }

bool SecretServiceTokenStore::save(const std::string& token) { return SecretStore::save(token, service_); }

void SecretServiceTokenStore::remove() { SecretStore::remove(service_); }

}  // namespace vumo
