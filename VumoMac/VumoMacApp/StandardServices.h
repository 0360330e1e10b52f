#pragma once

#include "AppModel.h"

namespace vumo {

// The real services the agent runs on: settings, autostart, logind, the
// desktop, this user's files. The one place that picks the Linux classes.
AppModel::Services standardServices();

}  // namespace vumo
