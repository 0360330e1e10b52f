#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vumo::devservice {

struct Account {
  std::string email;
  std::string password;
  std::string name;
};

struct Options {
  // SQLite file, or ":memory:".
  std::string database = ":memory:";
  // 0 picks a free port.
  int port = 0;
  std::vector<Account> accounts;
  // Enables the fault switches and the record of what was received under /_admin/.
  bool admin = false;
  // Both set: serve HTTPS with this PEM certificate chain and key.
  std::string certFile;
  std::string keyFile;
  // Sign-in throttling: this many failures for one e-mail within the window give 429.
  int throttleFailures = 5;
  std::chrono::seconds throttleWindow{300};
  // Kept alive the way a real front end does, so a client's reuse shows.
  std::chrono::seconds keepAliveTimeout{75};
  std::size_t keepAliveMaxCount = 100000;
  std::size_t workerThreads = 64;
};

// The running server. Start it, talk to it over HTTP on 127.0.0.1, stop it.
class DevService {
 public:
  // Binds and starts serving on a background thread; nullopt and a reason on failure.
  static std::unique_ptr<DevService> start(const Options& options, std::string* error = nullptr);
  ~DevService();
  DevService(const DevService&) = delete;
  DevService& operator=(const DevService&) = delete;

  int port() const;
  bool tls() const;
  // "http://127.0.0.1:PORT" (or https), no trailing slash.
  std::string origin() const;
  // Stops accepting, closes idle kept-alive connections and waits for the workers.
  void stop();

  struct Impl;

 private:
  explicit DevService(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// "email:password:name"; the name may itself hold colons, the e-mail may not.
std::optional<Account> parseAccount(const std::string& text);

}  // namespace vumo::devservice
