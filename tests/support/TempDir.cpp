#include "TempDir.h"

#include <stdlib.h>

#include <stdexcept>
#include <system_error>

namespace vumo::test {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "vumo-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("mkdtemp failed");
  }
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // Tests may leave folders without permissions behind; give them back first.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ignored);
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace vumo::test
