#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "vumo/Http.h"

namespace vumo::http {

// Exchanges through libcurl in this process. Requests share one process-wide
// pool of connections, so sequential requests to one origin reuse one
// connection. The agent does not link this: its helper process (vumo-net) does.
class CurlChannel final : public Channel {
 public:
  // The proxies for an address, best first, as URLs ("http://host:port",
  // "socks5://…", "direct://" for none): libproxy's answer.
  using ProxyFinder = std::function<std::vector<std::string>(const std::string& url)>;

  // Without a finder, the proxies curl takes from the environment.
  CurlChannel() = default;
  // With one, each request takes the first of its proxies that can be reached.
  // Loopback addresses never go through a proxy either way.
  explicit CurlChannel(ProxyFinder proxies);

  Outcome perform(const Exchange& exchange) override;

  // One for the whole process.
  static std::shared_ptr<CurlChannel> shared();

 private:
  ProxyFinder proxies_;
};

}  // namespace vumo::http
