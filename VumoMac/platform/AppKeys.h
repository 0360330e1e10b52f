#pragma once

#include <array>
#include <string_view>

// The settings keys of the app itself, beside the sync state's. The store
// holds these in memory; any other key in the file is another program's.
namespace vumo::AppKeys {

inline constexpr std::string_view askedLaunchAtLogin = "askedLaunchAtLogin";
inline constexpr std::string_view serviceURL = "serviceURL";
inline constexpr std::string_view trayIcon = "trayIcon";
// When the passes began to fail, kept across restarts: the user is told
// after days of failures, not after days of one run.
inline constexpr std::string_view failingSince = "failingSince";

// The service refused the token and the person has not signed in since: the
// next start still says why they are signed out.
inline constexpr std::string_view sessionExpired = "sessionExpired";

inline constexpr std::array all = {askedLaunchAtLogin, serviceURL, trayIcon, failingSince, sessionExpired};

}  // namespace vumo::AppKeys
