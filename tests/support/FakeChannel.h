#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "vumo/Http.h"
#include "vumo/VumoAPI.h"

namespace vumo::test {

// An http::Channel that answers every exchange with the answer it was given
// and keeps what it was asked, so that the client's decoding runs in
// microseconds, with no server. Transport behaviour (the wire, time-outs,
// redirects, bounds) is tested against real servers instead.
class FakeChannel final : public http::Channel {
 public:
  explicit FakeChannel(http::Outcome answer = http::Answer{200, "{}", true, std::nullopt})
      : answer_(std::move(answer)) {}

  static http::Answer answer(long status, std::string body, std::optional<std::string> retryAfter = {}) {
    return http::Answer{status, std::move(body), true, std::move(retryAfter)};
  }

  http::Outcome perform(const http::Exchange& exchange) override {
    std::lock_guard guard(mutex_);
    exchanges_.push_back(exchange);
    return answer_;
  }

  std::vector<http::Exchange> exchanges() const {
    std::lock_guard guard(mutex_);
    return exchanges_;
  }

 private:
  mutable std::mutex mutex_;
  http::Outcome answer_;
  std::vector<http::Exchange> exchanges_;
};

// A client of a made-up origin whose every request the channel answers.
inline VumoAPI fakeClient(std::shared_ptr<FakeChannel> channel, std::optional<std::string> token,
                          std::string agent = "VumoApp/mac") {
  VumoAPI api("https://vumo.example", std::move(token), std::move(agent));
  api.transport.channel = std::move(channel);
  return api;
}

inline VumoAPI fakeClient(http::Answer answer, std::optional<std::string> token) {
  return fakeClient(std::make_shared<FakeChannel>(std::move(answer)), std::move(token));
}

}  // namespace vumo::test
