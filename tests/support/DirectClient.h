#pragma once

#include <optional>
#include <string>

#include "vumo/CurlChannel.h"
#include "vumo/VumoAPI.h"

namespace vumo::test {

// The service client over libcurl in the test's own process, as the tools use
// it (the agent sends through its helper process instead).
inline VumoAPI directClient(std::string base, std::optional<std::string> token, std::string agent) {
  VumoAPI api(std::move(base), std::move(token), std::move(agent));
  api.transport.channel = http::CurlChannel::shared();
  return api;
}

}  // namespace vumo::test
