#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "devservice/DevService.h"

struct sqlite3;

namespace vumo::devservice {

// The service's data in SQLite: accounts, tokens, browser sessions, sign-in failures and uploads.
// Every statement is prepared with bound parameters; one connection, behind one lock.
class Store {
 public:
  struct User {
    long long id = 0;
    std::string email;
    std::string name;
  };
  struct Upload {
    std::string email;
    std::string device;
    std::string date;
    std::string document;
    long long received = 0;
    double firstReceived = 0;
    double lastReceived = 0;
  };

  // Throws std::runtime_error when the database cannot be opened.
  explicit Store(const std::string& path);
  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // Creates or replaces the account with this e-mail.
  void putAccount(const Account& account);
  std::optional<User> userForEmail(const std::string& email);
  std::optional<User> checkPassword(const std::string& email, const std::string& password);

  int failuresSince(const std::string& email, double since);
  void addFailure(const std::string& email, double at);
  void clearFailures(const std::string& email);

  std::string issueToken(long long accountId, double now);
  std::optional<User> userForToken(const std::string& token);
  bool expireToken(const std::string& token);
  int expireTokensOf(const std::string& email);

  std::string openWebSession(long long accountId, double now);
  std::optional<User> userForWebSession(const std::string& id);

  // Upsert per (account, device, date); returns how many times that day has now been received.
  long long putUpload(long long accountId, const std::string& device, const std::string& date,
                      const std::string& document, double now);
  // All uploads, or one account's, newest day first.
  std::vector<Upload> uploads(std::optional<long long> accountId = std::nullopt);

  // Forgets everything the service received; accounts stay.
  void reset();

 private:
  std::optional<User> userWhere(const char* sql, const std::string& key);

  std::mutex mutex_;
  sqlite3* db_ = nullptr;
};

}  // namespace vumo::devservice
