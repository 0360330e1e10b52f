#pragma once

#include <optional>
#include <string>

// The service pages the windows open, from the service client. Kept apart
// from Qt code: the client's headers use names that Qt defines as macros.
namespace vumo::ServicePages {

std::string googleLoginURL(const std::string& baseURL, const std::optional<std::string>& token);
std::optional<std::string> dashboardURL(const std::string& baseURL, const std::optional<std::string>& token);

}  // namespace vumo::ServicePages
