#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "vumo/Http.h"

// What the service client knows about addresses and answers without the HTTP
// library: the agent checks and builds its addresses with these.
namespace vumo::http {

// The wait a Retry-After value asks for, counted from `now`: delay-seconds, or
// an HTTP date (a date already past asks for none). Nothing for anything else.
std::optional<std::chrono::seconds> retryAfterDelay(std::string_view value,
                                                    std::chrono::system_clock::time_point now);

// An absolute http or https address that parses.
bool isWebURL(std::string_view url);
// https, or http to a loopback host; no user name, password, query or fragment.
bool isAcceptableServiceURL(std::string_view url);
// http (not https) to a host that is not loopback; false for what does not parse.
bool isPlainRemote(std::string_view url);

// The URL with its query replaced by one item, percent-encoded as a query value.
std::optional<std::string> withQueryItem(const std::string& url, std::string_view name,
                                         std::string_view value);

}  // namespace vumo::http
