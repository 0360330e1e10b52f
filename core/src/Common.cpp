/*
 * Finds the home folder: a non-empty HOME wins, then the password database, then the root folder.
 */
#include "vumo/Common.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace vumo {

std::filesystem::path homeFolder() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
    return home;
  }
  if (const passwd* entry = getpwuid(getuid()); entry != nullptr && entry->pw_dir != nullptr) {
    return entry->pw_dir;
  }
  return "/";
}

}  // namespace vumo
