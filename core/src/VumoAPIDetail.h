#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "HttpClient.h"
#include "vumo/VumoAPI.h"

// Pieces of the service client shared by its source files.
namespace vumo::detail {

// Exactly one "/" between the base and the path.
std::string joinedURL(std::string_view base, std::string_view path);

Expected<VumoAPI::Request, VumoAPI::Error> postRequest(const VumoAPI& api, std::string_view path,
                                                       const nlohmann::json& json, VumoAPI::Auth auth);

// Sends the request; a 2xx answer comes back, anything else as its error.
Expected<http::Answer, VumoAPI::APIError> exchange(const VumoAPI& api, const VumoAPI::Request& request);

// The sign-in answer's body: a token, and a user whose name and email are text or absent.
Expected<VumoAPI::Session, VumoAPI::CodingError> decodeSession(const std::string& body);

// The most containers around any value of an answer the client keeps.
constexpr int maxAnswerDepth = 128;

// The top-level object of a body, or {} for anything else, including a body nested deeper than
// maxAnswerDepth.
nlohmann::json objectOrEmpty(const std::string& body);

// The account summary's "user": its name and email when they are text; none
// when the summary has no user object.
std::optional<VumoAPI::User> decodeSummaryUser(const nlohmann::json& summary);

}  // namespace vumo::detail
