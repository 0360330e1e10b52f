#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "vumo/Config.h"

// The bearer token, as one Secret Service item {service, account "api_token"}.
// Every failure is silent (save only says whether it kept the token), and there is no fallback of any kind:
// the token is stored in the secret store or not at all.
namespace vumo::SecretStore {

std::optional<std::string> load(std::string_view service = appId);
// True when the secret store holds the token afterwards: a missing store, a
// locked one whose unlock prompt was dismissed, or any other refusal is false.
bool save(std::string_view token, std::string_view service = appId);
// Spelled remove because delete is a keyword.
void remove(std::string_view service = appId);

}  // namespace vumo::SecretStore
