#pragma once

#include <memory>
#include <string>

#include "vumo/Http.h"

namespace vumo::test {

// The channel the agent's requests take: its network helper, the built
// vumo-net. One for the test program, as the agent has one.
std::shared_ptr<http::Channel> agentChannel();

// The built vumo-net, for a channel of a test's own.
std::string netHelperProgram();

}  // namespace vumo::test
