#pragma once

#include <memory>

#include "vumo/Http.h"

namespace vumo::test {

// The channel the agent's requests take: its network helper, the built
// vumo-net. One for the test program, as the agent has one.
std::shared_ptr<http::Channel> agentChannel();

}  // namespace vumo::test
