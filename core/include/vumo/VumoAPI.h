#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "vumo/Common.h"
#include "vumo/DayReport.h"
#include "vumo/Http.h"

namespace vumo {

// The client of the Vumo web service: a small value, copied freely.
class VumoAPI {
 public:
  struct APIError {
    enum class Case { server, network, invalidCredentials, unauthorized, tooManyAttempts, proxyRefused };
    Case kind = Case::server;
    int statusCode = 0;  // server
    // server: body excerpt (first 300 bytes); network: the failure's text; proxyRefused: the proxy's host
    std::string text;
    // tooManyAttempts: how long the service asked to wait (its Retry-After), when it said.
    std::optional<std::chrono::seconds> retryAfter;

    static APIError server(int status, std::string excerpt);
    static APIError network(std::string text);
    static APIError invalidCredentials();
    static APIError unauthorized();
    static APIError tooManyAttempts(std::optional<std::chrono::seconds> retryAfter = std::nullopt);
    // The proxy the desktop names would not carry the request: a passing failure, not the service's.
    static APIError proxyRefused(std::string proxyHost);

    std::string errorDescription() const;
    friend bool operator==(const APIError&, const APIError&) = default;
  };

  // A body that could not be written or read; its description is Portuguese.
  struct CodingError {
    std::string description;
    friend bool operator==(const CodingError&, const CodingError&) = default;
  };

  using Error = std::variant<APIError, CodingError>;

  struct User {
    std::optional<std::string> name;
    std::optional<std::string> email;
    friend bool operator==(const User&, const User&) = default;
  };

  struct Session {
    std::string token;
    std::optional<User> user;
    friend bool operator==(const Session&, const Session&) = default;
  };

  struct Request {
    std::string method = "GET";
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;  // in the order they are sent
    std::string body;
    std::chrono::milliseconds timeout{60000};  // idle time-out
  };

  // Internal transport options; users get no switch to turn TLS verification off.
  struct Transport {
    std::chrono::milliseconds postTimeout{30000};  // idle time-outs, also bounding the connection attempt
    std::chrono::milliseconds getTimeout{60000};
    std::chrono::milliseconds deadline = http::defaultDeadline;  // each request's whole time
    std::string caFile;  // an extra CA bundle, for tests only; the system's CAs stay trusted
    std::size_t maxAnswerBytes = http::bodyBound;  // answer bodies are read up to this bound
    // What carries the requests: the HTTP library in this process, or the
    // agent's helper process. Without one every request fails.
    std::shared_ptr<http::Channel> channel;
  };

  std::string baseURL;
  std::optional<std::string> token;
  std::string userAgent;
  Transport transport;

  VumoAPI(std::string baseURL, std::optional<std::string> token, std::string userAgent);

  static const std::string& defaultBaseURL();
  // https, or http on a loopback host only.
  static bool isAcceptableBaseURL(std::string_view url);

  // Whether a request carries the account's token.
  enum class Auth { none, bearer };
  // Where a day's usage is uploaded.
  static constexpr std::string_view usagePath = "api/usage";

  Expected<std::string, Error> post(std::string_view path, const nlohmann::json& json, Auth auth) const;
  // The exact bytes post sends for json.
  static Expected<std::string, Error> body(const nlohmann::json& json);
  Expected<std::string, APIError> send(const Request& request) const;

  Expected<Session, Error> signIn(const std::string& email, const std::string& password) const;
  // The account the token belongs to; no user when the answer names none (the
  // summary is read leniently: a field that is not text counts as absent).
  Expected<std::optional<User>, APIError> whoAmI() const;
  // One day's usage, as the pass sends it.
  Expected<nlohmann::json, Error> upload(const DayReport& report, std::string_view device) const;
  std::optional<std::string> dashboardURL() const;
  std::string googleLoginURL() const;
};

std::string errorDescription(const VumoAPI::Error& error);

}  // namespace vumo
