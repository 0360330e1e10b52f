// vumo-inspect devices [--home DIR]: the mirrored devices in listing order.
#include "vumo/Devices.h"
#include "Inspect.h"

namespace vumo::inspect {

int devices(int argc, char** argv) {
  const auto args = Args::parse(argc, argv, {"--home"});
  if (!args) {
    return usageStatus;
  }
  const auto found = Devices::remote(args->home());
  if (!found) {
    const char* failure = "noStream";
    if (found.error() == Devices::Failure::noPermission) {
      failure = "noPermission";
    } else if (found.error() == Devices::Failure::peersUnreadable) {
      failure = "peersUnreadable";
    }
    print({{"failure", failure}});
    return failureStatus;
  }
  nlohmann::json list = nlohmann::json::array();
  for (const RemoteDevice& device : *found) {
    list.push_back(
        {{"id", device.id},
         {"kind", RemoteDevice::rawValue(device.kind)},
         {"lastSync", device.lastSync ? nlohmann::json(*device.lastSync) : nlohmann::json(nullptr)}});
  }
  print(list);
  return 0;
}

}  // namespace vumo::inspect
