#pragma once

#include <optional>
#include <string>
#include <vector>

#include "Store.h"

namespace vumo::devservice {

// Text made safe for HTML and SVG text and attribute values.
std::string escapeHtml(const std::string& text);

// "2 h 05 min", "12 min", "45 s".
std::string formatDuration(long long seconds);

std::string loginPage(const std::string& error, const std::string& email);
// `selectedDate`/`selectedDevice` pick the day whose apps are charted; the newest when absent.
std::string dashboardPage(const Store::User& user, const std::vector<Store::Upload>& uploads,
                          const std::optional<std::string>& selectedDate,
                          const std::optional<std::string>& selectedDevice);
std::string messagePage(const std::string& title, const std::string& text);

}  // namespace vumo::devservice
