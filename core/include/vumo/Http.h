#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "vumo/Common.h"

namespace vumo::http {

// Answers are read up to this. The service's documents are a few kilobytes.
inline constexpr std::size_t bodyBound = 4 * 1024 * 1024;

// The service's documents are small: a day's upload is tens of kilobytes and
// its answers are smaller still, so even a 64 kbit/s link moves one in well
// under half a minute, handshakes included. Two minutes leave a slow link that
// room, and still end a request whose peer sends a byte now and then (each
// byte restarts the idle time-out) or never answers, so a pass cannot be held
// for good.
inline constexpr std::chrono::milliseconds defaultDeadline{120000};

struct Exchange {
  std::string method = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;  // sent in this order
  std::string body;
  std::chrono::milliseconds idleTimeout{60000};          // also bounds the connection attempt
  std::chrono::milliseconds deadline = defaultDeadline;  // the whole exchange, redirects included
  std::string caFile;                                    // empty: the system's CAs
  std::size_t maxBodyBytes = bodyBound;                  // at most bodyBound
  friend bool operator==(const Exchange&, const Exchange&) = default;
};

struct Answer {
  long status = 0;  // 0: the peer did not answer in HTTP
  std::string body;
  bool bodyComplete = true;               // false: longer than maxBodyBytes, the rest was not read
  std::optional<std::string> retryAfter;  // the Retry-After header, as the peer sent it
  friend bool operator==(const Answer&, const Answer&) = default;
};

// A failed transfer, with a short Portuguese text for the user.
struct Failure {
  Failure() = default;
  Failure(std::string text, std::optional<std::string> refusingProxy = std::nullopt)
      : text(std::move(text)), refusingProxy(std::move(refusingProxy)) {}

  std::string text;
  // The host of the proxy that refused to carry the request (a 407, a failed
  // CONNECT); its credentials are never part of it.
  std::optional<std::string> refusingProxy;
  friend bool operator==(const Failure&, const Failure&) = default;
};

using Outcome = Expected<Answer, Failure>;

// What carries an exchange to the peer and back: the HTTP library in this
// process (the tools and tests), or a helper process (the agent, which thus
// never loads the HTTP and TLS libraries).
class Channel {
 public:
  Channel() = default;
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;
  virtual ~Channel() = default;

  // Blocking; safe from any thread. Redirects are followed within the
  // request's origin only.
  virtual Outcome perform(const Exchange& exchange) = 0;
};

}  // namespace vumo::http
