/*
 * Places the user's app names file under the home folder's Application Support.
 */
#include "vumo/AppNames.h"
#include "vumo/Common.h"

namespace vumo {

std::filesystem::path AppNames::userFile() {
  return homeFolder() / "Library/Application Support/Vumo/app_names.json";
}

}  // namespace vumo
