#pragma once

#include "linux/Settings.h"

namespace vumo {

// The keys the agent keeps in its settings file: the app's own and the sync
// state's. Made by the factory (LinuxServices.cpp).
Settings::Keys agentSettingsKeys();

}  // namespace vumo
