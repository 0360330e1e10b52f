#pragma once

// The local stand-in for the Vumo service, in process on 127.0.0.1, with two
// accounts and its admin switches on, plus a generated phone stream.

#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "biome/Fixture.h"
#include "devservice/DevService.h"

namespace httplib {
class Client;
}

namespace vumo::test {

class ServiceRig {
 public:
  static constexpr const char* ana = "ana@example.com";
  static constexpr const char* bruno = "bruno@example.com";
  static constexpr const char* password = "segredo-123";

  // Served over TLS with this certificate and key; the admin calls trust caFile.
  struct Tls {
    std::string certFile;
    std::string keyFile;
    std::string caFile;
  };

  explicit ServiceRig(std::optional<Tls> tls = std::nullopt);
  bool running() const { return service_ != nullptr; }
  std::string origin() const;
  int port() const;

  // POST /_admin/<path> with `body`; the answer's JSON, or null when the request failed.
  nlohmann::json admin(const std::string& path, const nlohmann::json& body = nlohmann::json::object()) const;
  // A fresh valid token of the account.
  std::string tokenFor(const std::string& email) const;
  // The day keys the service holds for the account, ascending.
  std::vector<std::string> daysReceived(const std::string& email) const;
  // How many times the service received each of the account's days.
  std::map<std::string, int> timesReceived(const std::string& email) const;
  // The last upload body of each of the account's days, byte for byte.
  std::map<std::string, std::string> bodiesReceived(const std::string& email) const;
  // Every request the service saw, as its admin view lists them.
  nlohmann::json requests() const;

 private:
  std::unique_ptr<httplib::Client> client() const;

  std::string caFile_;
  std::unique_ptr<devservice::DevService> service_;
};

// Writes a phone (and nothing else) whose usage covers `days` UTC days up to `now`.
fixture::Manifest writePhone(const std::filesystem::path& home, double now, int days);

}  // namespace vumo::test
