/*
 * Starts the service in process and talks to it over HTTP, using its admin paths to steer it and
 * to read back what it received. Each query makes a new client and fetches the record afresh, so
 * results are snapshots that do not follow later uploads. Failed requests come back as null or
 * empty values, which callers must check.
 */
#include "ServiceRig.h"

#include <httplib.h>

#include <algorithm>

namespace vumo::test {

ServiceRig::ServiceRig(std::optional<Tls> tls) {
  devservice::Options options;
  if (tls) {
    options.certFile = tls->certFile;
    options.keyFile = tls->keyFile;
    // Kept for `client()`; an empty path means no certificate authority is set.
    caFile_ = tls->caFile;
  }
  options.admin = true;
  options.accounts = {{ana, password, "Ana Lima"}, {bruno, password, "Bruno"}};
  options.workerThreads = 8;
  // A null result is what `running()` reports; `origin()` and `port()` then give an empty string
  // and 0.
  service_ = devservice::DevService::start(options);
}

std::string ServiceRig::origin() const { return service_ ? service_->origin() : std::string(); }

int ServiceRig::port() const { return service_ ? service_->port() : 0; }

std::unique_ptr<httplib::Client> ServiceRig::client() const {
  auto client = std::make_unique<httplib::Client>(origin());
  if (!caFile_.empty()) {
    client->set_ca_cert_path(caFile_.c_str());
  }
  // Both limits are in seconds, so an unresponsive service cannot block a test for good.
  client->set_connection_timeout(5);
  client->set_read_timeout(10);
  return client;
}

nlohmann::json ServiceRig::admin(const std::string& path, const nlohmann::json& body) const {
  auto answer = client()->Post("/_admin/" + path, body.dump(), "application/json");
  if (!answer) {
    return nullptr;
  }
  // Parsing without exceptions turns malformed JSON into a discarded value, which is neither null
  // nor an object. Callers therefore test `is_object()`.
  return nlohmann::json::parse(answer->body, nullptr, false);
}

std::string ServiceRig::tokenFor(const std::string& email) const {
  auto answer = admin("token", {{"email", email}});
  // An empty string stands for a failed request as well as an answer that holds no token.
  return answer.is_object() && answer.contains("token") ? answer["token"].get<std::string>() : std::string();
}

nlohmann::json ServiceRig::requests() const {
  auto answer = client()->Get("/_admin/received");
  if (!answer) {
    return nullptr;
  }
  auto received = nlohmann::json::parse(answer->body, nullptr, false);
  return received.is_object() ? received["requests"] : nlohmann::json();
}

std::map<std::string, int> ServiceRig::timesReceived(const std::string& email) const {
  std::map<std::string, int> times;
  auto answer = client()->Get("/_admin/received");
  if (!answer) {
    // A failed request looks the same as an account with no uploads, so an empty map alone does
    // not prove that nothing was sent.
    return times;
  }
  auto received = nlohmann::json::parse(answer->body, nullptr, false);
  if (!received.is_object()) {
    return times;
  }
  // A missing list reads as null, which the loop passes over without a step.
  for (const auto& upload : received["uploads"]) {
    if (upload.value("email", "") == email) {
      // Assignment keeps one count per date; a second entry for the same date would replace the
      // first, not add to it.
      times[upload.value("date", "")] = upload.value("received", 0);
    }
  }
  return times;
}

std::map<std::string, std::string> ServiceRig::bodiesReceived(const std::string& email) const {
  std::map<std::string, std::string> bodies;
  auto answer = client()->Get("/_admin/received");
  if (!answer) {
    return bodies;
  }
  auto received = nlohmann::json::parse(answer->body, nullptr, false);
  if (!received.is_object()) {
    return bodies;
  }
  for (const auto& upload : received["uploads"]) {
    if (upload.value("email", "") == email) {
      bodies[upload.value("date", "")] = upload.value("body", "");
    }
  }
  return bodies;
}

std::vector<std::string> ServiceRig::daysReceived(const std::string& email) const {
  std::vector<std::string> days;
  // The map is sorted by key, and year-month-day text sorts by date: "2025-03-05" comes before
  // "2025-03-07".
  for (const auto& [day, times] : timesReceived(email)) {
    days.push_back(day);
  }
  return days;
}

fixture::Manifest writePhone(const std::filesystem::path& home, double now, int days) {
  fixture::Options options;
  options.home = home;
  options.days = days;
  options.now = now;
  // Matches the UTC calendar of `ModelInputs`, so the phone's days and the model's days start at
  // the same instant.
  options.zone = "UTC";
  options.seed = 7;
  return fixture::generate(options);
}

}  // namespace vumo::test
