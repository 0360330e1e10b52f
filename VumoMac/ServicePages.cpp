/*
 * Builds a service client for each call and lets it go afterwards, so no address or token is kept
 * here; callers get only the finished URL.
 */
#include "ServicePages.h"

#include "vumo/VumoAPI.h"

namespace vumo::ServicePages {

namespace {

VumoAPI client(const std::string& baseURL, const std::optional<std::string>& token) {
  return VumoAPI(baseURL, token, "VumoApp/mac");
}

}  // namespace

std::string googleLoginURL(const std::string& baseURL, const std::optional<std::string>& token) {
  return client(baseURL, token).googleLoginURL();
}

std::optional<std::string> dashboardURL(const std::string& baseURL, const std::optional<std::string>& token) {
  return client(baseURL, token).dashboardURL();
}

}  // namespace vumo::ServicePages
