#pragma once

#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vumo::test {

// An HTTP proxy on 127.0.0.1 that only opens tunnels (CONNECT), as the
// proxies of offices and schools do. It resolves the names it is given itself
// (`routes`: "host:port" to a loopback port), so a request for one of them
// can only have come through it; any other target gets 502. Refusing, it
// answers every CONNECT with 407. It records each CONNECT's request head.
class ConnectProxy {
 public:
  explicit ConnectProxy(std::map<std::string, int> routes = {});
  ~ConnectProxy();
  ConnectProxy(const ConnectProxy&) = delete;
  ConnectProxy& operator=(const ConnectProxy&) = delete;

  int port() const { return port_; }
  void setRefusing(bool refusing);

  // The "host:port" of every CONNECT so far, and their whole request heads.
  std::vector<std::string> targets() const;
  std::vector<std::string> heads() const;

 private:
  void accept();
  void serve(int client);

  std::map<std::string, int> routes_;
  int listener_ = -1;
  int port_ = 0;
  mutable std::mutex mutex_;
  bool refusing_ = false;
  bool stopping_ = false;
  std::vector<std::string> targets_;
  std::vector<std::string> heads_;
  std::vector<int> open_;
  std::vector<std::thread> tunnels_;
  std::thread acceptor_;
};

}  // namespace vumo::test
