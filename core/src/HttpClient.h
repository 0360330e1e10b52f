#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vumo/Common.h"

namespace vumo::http {

struct Exchange {
  std::string method = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;  // sent in this order
  std::string body;
  std::chrono::milliseconds idleTimeout{60000};  // also bounds the connection attempt
  std::string caFile;                            // empty: the system's CAs
  std::size_t maxBodyBytes = 4 * 1024 * 1024;
};

struct Answer {
  long status = 0;  // 0: the peer did not answer in HTTP
  std::string body;
  bool bodyComplete = true;               // false: longer than maxBodyBytes, the rest was not read
  std::optional<std::string> retryAfter;  // the Retry-After header, as the peer sent it
};

// A failed transfer, with a short Portuguese text for the user.
struct Failure {
  std::string text;
};

// Blocking; safe from any thread. Requests share one process-wide pool of
// connections, so sequential requests to one origin reuse one connection.
Expected<Answer, Failure> perform(const Exchange& exchange);

// The wait a Retry-After value asks for, counted from `now`: delay-seconds, or
// an HTTP date (a date already past asks for none). Nothing for anything else.
std::optional<std::chrono::seconds> retryAfterDelay(std::string_view value,
                                                    std::chrono::system_clock::time_point now);

// https, or http to a loopback host; no user name, password, query or fragment.
bool isAcceptableServiceURL(std::string_view url);
// http (not https) to a host that is not loopback; false for what does not parse.
bool isPlainRemote(std::string_view url);

// The URL with its query replaced by one item, percent-encoded as a query value.
std::optional<std::string> withQueryItem(const std::string& url, std::string_view name,
                                         std::string_view value);

}  // namespace vumo::http
