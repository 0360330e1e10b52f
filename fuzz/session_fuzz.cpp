// The sign-in answer's body decoded into a session. It succeeds exactly for an
// object with a text token and a user that is absent, null, or an object whose
// name and email are text, null or absent; a decoded session written back as
// JSON decodes to itself.
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>

#include "../core/src/VumoAPIDetail.h"

using nlohmann::json;
using vumo::VumoAPI;

namespace {

bool textOrAbsent(const json& object, const char* key) {
  const auto found = object.find(key);
  return found == object.end() || found->is_null() || found->is_string();
}

bool acceptable(const json& document) {
  if (document.is_discarded() || !document.is_object()) {
    return false;
  }
  const auto token = document.find("token");
  if (token == document.end() || !token->is_string()) {
    return false;
  }
  const auto user = document.find("user");
  if (user == document.end() || user->is_null()) {
    return true;
  }
  return user->is_object() && textOrAbsent(*user, "name") && textOrAbsent(*user, "email");
}

json written(const VumoAPI::Session& session) {
  json body = {{"token", session.token}};
  if (session.user) {
    json user = json::object();
    if (session.user->name) {
      user["name"] = *session.user->name;
    }
    if (session.user->email) {
      user["email"] = *session.user->email;
    }
    body["user"] = user;
  }
  return body;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string body(reinterpret_cast<const char*>(data), size);
  const auto session = vumo::detail::decodeSession(body);
  const json document = json::parse(body, nullptr, false);
  if (session.has_value() != acceptable(document)) {
    std::abort();
  }
  if (!session) {
    if (session.error().description.empty()) {
      std::abort();
    }
    return 0;
  }
  if (session->token != document["token"].get<std::string>()) {
    std::abort();
  }
  const auto again = vumo::detail::decodeSession(written(*session).dump());
  if (!again || *again != *session) {
    std::abort();
  }
  return 0;
}
