#pragma once

#include "AppModel.h"
#include "PlatformServices.h"

namespace vumo {

// The model's services on this computer: the operating system's pieces from
// its factory, and this user's files.
AppModel::Services standardServices(const PlatformServices& platform);

}  // namespace vumo
