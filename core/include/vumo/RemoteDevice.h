#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "vumo/Common.h"

namespace vumo {

// A device that mirrors its app-in-focus stream onto this computer.
struct RemoteDevice {
  enum class Kind { iOS, mac, unknown };

  std::string id;  // the device folder's name, 36 characters
  Kind kind = Kind::unknown;
  std::optional<Timestamp> lastSync;
  std::optional<Timestamp> lastEvent;  // filled in by the sync engine

  // home / Library/Biome/streams/restricted/App.InFocus/remote / id
  std::filesystem::path folder(const std::filesystem::path& home = homeFolder()) const;

  static std::optional<Kind> kindFromRawValue(std::string_view raw);
  static std::string_view rawValue(Kind kind);

  friend bool operator==(const RemoteDevice&, const RemoteDevice&) = default;
};

}  // namespace vumo
