/*
 * Finds the XDG base folders from the environment, which is read anew on each call. A variable
 * that is unset, empty or relative counts as absent; the single-folder functions then use a path
 * under the home folder, and dataDirs() uses the system's shared folders.
 */
#include "vumo/XdgPaths.h"

#include <cstdlib>
#include <optional>
#include <string_view>

#include "vumo/Common.h"

namespace vumo::XdgPaths {

namespace {

std::optional<std::filesystem::path> absoluteFromEnvironment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') {
    return std::nullopt;
  }
  std::filesystem::path path(value);
  if (!path.is_absolute()) {
    return std::nullopt;
  }
  return path;
}

std::filesystem::path fromEnvironment(const char* name, const std::filesystem::path& fallbackUnderHome) {
  if (auto path = absoluteFromEnvironment(name)) {
    return *path;
  }
  return homeFolder() / fallbackUnderHome;
}

}  // namespace

std::filesystem::path configHome() { return fromEnvironment("XDG_CONFIG_HOME", ".config"); }

std::filesystem::path stateHome() { return fromEnvironment("XDG_STATE_HOME", ".local/state"); }

std::filesystem::path dataHome() { return fromEnvironment("XDG_DATA_HOME", ".local/share"); }

std::vector<std::filesystem::path> dataDirs() {
  std::vector<std::filesystem::path> dirs;
  if (const char* value = std::getenv("XDG_DATA_DIRS"); value != nullptr) {
    std::string_view rest(value);
    while (!rest.empty()) {
      auto colon = rest.find(':');
      // With no colon left, substr() takes the whole rest. Empty and relative entries are dropped:
      // "/a::b:/c" gives /a and /c.
      std::filesystem::path dir(rest.substr(0, colon));
      if (dir.is_absolute()) {
        dirs.push_back(dir);
      }
      rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    }
  }
  // Also applies when the variable is set but holds no absolute path.
  if (dirs.empty()) {
    dirs = {"/usr/local/share", "/usr/share"};
  }
  return dirs;
}

}  // namespace vumo::XdgPaths
