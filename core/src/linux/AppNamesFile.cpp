/*
 * Places the user's app names file under the XDG config folder.
 */
#include "vumo/AppNames.h"
#include "vumo/XdgPaths.h"

namespace vumo {

std::filesystem::path AppNames::userFile() { return XdgPaths::configHome() / "Vumo" / "app_names.json"; }

}  // namespace vumo
