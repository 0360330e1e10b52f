#pragma once

#include <array>
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>

namespace vumo {

// Bundle identifier -> display name: a table, then a derivation from the identifier.
struct AppNames {
  using Table = std::unordered_map<std::string, std::string>;

  Table table;

  explicit AppNames(Table table);

  static const Table& builtIn();
  static constexpr std::array<std::string_view, 6> genericSuffixes = {"app",    "ios",  "iphone",
                                                                      "mobile", "prod", "client"};
  // Where the user keeps their own names: on Linux
  // $XDG_CONFIG_HOME/Vumo/app_names.json, default ~/.config/Vumo/app_names.json;
  // on macOS ~/Library/Application Support/Vumo/app_names.json.
  static std::filesystem::path userFile();

  // The built-in table overlaid with the user file (or the given file). Never fails.
  static AppNames load();
  static AppNames load(const std::filesystem::path& file);

  std::string name(std::string_view bundleID) const;
};

}  // namespace vumo
