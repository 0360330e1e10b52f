#pragma once

#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "vumo/Common.h"
#include "vumo/Config.h"

// The bearer token, as one Secret Service item {service, account "api_token"}.
// There is no fallback of any kind: the token is stored in the secret store or
// not at all.
namespace vumo::SecretStore {

// Why the store could not say whether it holds the token.
enum class Failure {
  noService,  // nothing on the session bus serves secrets (or there is no bus)
  locked,     // the item is there, in a collection that is locked
};

// Every call blocks until the store answers. A stop request ends the wait:
// the call then gives up (noService, false, nothing removed), dismissing a
// prompt it opened. The calls speak over the process's QtDBus session
// connection and wait in an event loop of the calling thread, so they need a
// QCoreApplication and belong on a worker: on the interface thread that loop
// would run the interface's own events meanwhile.

// The token, or absent when no item holds a usable one. Never asks to unlock:
// a locked item is reported as such, so the caller can wait for it.
Expected<std::optional<std::string>, Failure> load(std::string_view service = appId,
                                                   std::stop_token stop = {});
// True when the secret store holds the token afterwards: a missing store, a
// locked one whose unlock prompt was dismissed, or any other refusal is false.
// The old item goes first, so a locked one asks to be unlocked.
bool save(std::string_view token, std::string_view service = appId, std::stop_token stop = {});
// Spelled remove because delete is a keyword. Silent; a locked item asks to be unlocked.
void remove(std::string_view service = appId, std::stop_token stop = {});
// Asks the Secret Service to unlock whatever holds the item, with its own
// prompt, and waits for the answer, however long the user takes: true when
// nothing of it is locked afterwards. A stop request dismisses the prompt.
bool unlock(std::string_view service = appId, std::stop_token stop = {});

}  // namespace vumo::SecretStore
