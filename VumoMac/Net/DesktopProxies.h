#pragma once

#include <string>
#include <vector>

struct pxProxyFactory_;

namespace vumo::net {

// The proxies the desktop names for an address, through libproxy: GNOME's or
// KDE's settings (manual, a PAC address, WPAD), then the environment's
// variables, as the browser and the desktop's other programs take them. One
// per helper process; it lives for the helper's pass, and the settings are
// read again for each request.
class DesktopProxies {
 public:
  DesktopProxies();
  ~DesktopProxies();
  DesktopProxies(const DesktopProxies&) = delete;
  DesktopProxies& operator=(const DesktopProxies&) = delete;

  // Best first; "direct://" is none. Nothing when libproxy could not tell.
  std::vector<std::string> forURL(const std::string& url);

 private:
  pxProxyFactory_* factory_ = nullptr;
};

}  // namespace vumo::net
