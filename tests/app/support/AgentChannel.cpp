/*
 * Builds one helper channel on the first call and shares it with every later caller.
 */
#include "AgentChannel.h"

#include "NetHelperChannel.h"

namespace vumo::test {

std::shared_ptr<http::Channel> agentChannel() {
  static const auto channel = std::make_shared<NetHelperChannel>(VUMO_NET_HELPER);
  return channel;
}

std::string netHelperProgram() { return VUMO_NET_HELPER; }

}  // namespace vumo::test
