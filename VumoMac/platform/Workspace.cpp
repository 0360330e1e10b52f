/*
 * Walks up from a path, one parent at a time, to the first directory it can confirm.
 */
#include "Workspace.h"

#include <system_error>

namespace vumo {

std::filesystem::path nearestExistingFolder(const std::filesystem::path& path) {
  std::filesystem::path candidate = path.lexically_normal();
  while (true) {
    std::error_code error;
    if (std::filesystem::is_directory(candidate, error)) {
      return candidate;
    }
    // Nothing is left to strip: a/b shrinks to a, then to an empty path, which becomes /.
    if (!candidate.has_relative_path()) {
      return candidate.empty() ? std::filesystem::path("/") : candidate;
    }
    candidate = candidate.parent_path();
  }
}

}  // namespace vumo
