#pragma once

#include <array>
#include <string_view>

// The app's own keys, beside the sync state's.
namespace vumo::AppKeys {

// The person's settings.
inline constexpr std::string_view serviceURL = "serviceURL";
inline constexpr std::string_view trayIcon = "trayIcon";

// The agent's bookkeeping, kept with the sync state.
inline constexpr std::string_view askedLaunchAtLogin = "askedLaunchAtLogin";
// When the passes began to fail, kept across restarts: the user is told
// after days of failures, not after days of one run.
inline constexpr std::string_view failingSince = "failingSince";

// The service refused the token and the person has not signed in since: the
// next start still says why they are signed out.
inline constexpr std::string_view sessionExpired = "sessionExpired";

inline constexpr std::array settings = {serviceURL, trayIcon};
inline constexpr std::array state = {askedLaunchAtLogin, failingSince, sessionExpired};

}  // namespace vumo::AppKeys
