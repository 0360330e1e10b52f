#include "DesktopProxies.h"

#include <proxy.h>

namespace vumo::net {

DesktopProxies::DesktopProxies() = default;

DesktopProxies::~DesktopProxies() {
  if (factory_ != nullptr) {
    px_proxy_factory_free(factory_);
  }
}

std::vector<std::string> DesktopProxies::forURL(const std::string& url) {
  std::vector<std::string> proxies;
  // At the first address that may take a proxy: libproxy loads its modules then.
  if (factory_ == nullptr) {
    factory_ = px_proxy_factory_new();
  }
  if (factory_ == nullptr) {
    return proxies;
  }
  char** answer = px_proxy_factory_get_proxies(factory_, url.c_str());
  for (char** proxy = answer; proxy != nullptr && *proxy != nullptr; ++proxy) {
    proxies.emplace_back(*proxy);
  }
  px_proxy_factory_free_proxies(answer);
  return proxies;
}

}  // namespace vumo::net
