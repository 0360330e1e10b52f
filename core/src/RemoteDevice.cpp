/*
 * Builds a device's folder path under the remote stream directory and maps its kind to and from
 * text.
 */
#include "vumo/RemoteDevice.h"

#include "vumo/ScreenTime.h"

namespace vumo {

std::filesystem::path RemoteDevice::folder(const std::filesystem::path& home) const {
  return ScreenTime::remoteStream(home) / id;
}

std::optional<RemoteDevice::Kind> RemoteDevice::kindFromRawValue(std::string_view raw) {
  // Matching against rawValue keeps both directions in step: "unknown" gives Kind::unknown, while
  // "ios" gives nullopt.
  for (Kind kind : {Kind::iOS, Kind::mac, Kind::unknown}) {
    if (raw == rawValue(kind)) {
      return kind;
    }
  }
  return std::nullopt;
}

std::string_view RemoteDevice::rawValue(Kind kind) {
  switch (kind) {
    case Kind::iOS:
      return "iOS";
    case Kind::mac:
      return "mac";
    case Kind::unknown:
      break;
  }
  return "unknown";
}

}  // namespace vumo
