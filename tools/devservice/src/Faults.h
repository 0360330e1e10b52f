#pragma once

#include <chrono>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace vumo::devservice {

// A switch set through the admin endpoints; it acts on requests matching its method and path.
struct Fault {
  enum class Kind { fail, delay, close, closeMidway, redirect, trickle };
  Kind kind = Kind::fail;
  // Empty matches any.
  std::string method;
  std::string path;
  // Requests left to act on; below 0 acts on every match until cleared.
  long long remaining = 1;
  // Matching requests to let through untouched first.
  long long after = 0;
  int status = 500;
  std::string body;
  std::string contentType = "application/json";
  // delay: the pause; trickle: the pause before each byte.
  std::chrono::milliseconds delay{0};
  // trickle: the body length the headers promise.
  std::size_t length = 10000000;
  std::string location;
  // fail: the Retry-After header to send with the answer (delay-seconds or an HTTP date), if any.
  std::optional<std::string> retryAfter;
};

// What applies to one request: an optional pause, then at most one answer-changing fault.
struct FaultPlan {
  std::chrono::milliseconds delay{0};
  std::optional<Fault> action;
};

class Faults {
 public:
  void add(Fault fault);
  void clear();
  // Consumes one use of each matching fault.
  FaultPlan take(const std::string& method, const std::string& path);
  nlohmann::json describe() const;

 private:
  mutable std::mutex mutex_;
  std::vector<Fault> faults_;
};

// Reads a fault from an admin request body; nullopt and a reason when it is wrong.
std::optional<Fault> parseFault(Fault::Kind kind, const nlohmann::json& body, std::string& error);

}  // namespace vumo::devservice
