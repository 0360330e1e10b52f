// vumo-inspect events --device ID [--home DIR]: one device's focus events in
// order, as [time, bundleID, isStart]. Times are written so that they read
// back as the same double.
#include "Inspect.h"
#include "vumo/RemoteDevice.h"
#include "vumo/ScreenTime.h"

namespace vumo::inspect {

int events(int argc, char** argv) {
  const auto args = Args::parse(argc, argv, {"--home", "--device"});
  if (!args) {
    return usageStatus;
  }
  const std::optional<std::string> id = args->value("--device");
  // A device is a folder name; anything that walks elsewhere is not one.
  if (!id || id->empty() || *id == "." || *id == ".." || id->find('/') != std::string::npos) {
    print({{"failure", "badDevice"}});
    return failureStatus;
  }
  RemoteDevice device;
  device.id = *id;
  const auto found = ScreenTime::events(device.folder(args->home()));
  if (!found) {
    print(readFailure(found.error()));
    return failureStatus;
  }
  nlohmann::json list = nlohmann::json::array();
  for (const FocusEvent& event : *found) {
    list.push_back({event.time, event.bundleID, event.isStart});
  }
  print(list);
  return 0;
}

}  // namespace vumo::inspect
