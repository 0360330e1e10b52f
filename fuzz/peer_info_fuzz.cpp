// Devices::peerInfo on a sync database made of the input bytes. Whatever the
// file holds, the reader must not crash, must leave the phone's files as they
// were and must remove its private working copy.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "../core/src/UnicodeText.h"
#include "vumo/Devices.h"

namespace fs = std::filesystem;

namespace {

fs::path makeFolder(const fs::path& parent, const char* stem) {
  std::string pattern = (parent / (std::string(stem) + "-XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    std::abort();
  }
  return pattern;
}

// Working copies go to a temporary folder of our own, so a leftover copy is
// ours to see and never another process's.
const fs::path& privateTemp() {
  static const fs::path temp = [] {
    fs::path folder = makeFolder(fs::temp_directory_path(), "vumo-fuzz-peer-tmp");
    ::setenv("TMPDIR", folder.c_str(), 1);
    return folder;
  }();
  return temp;
}

bool leftWorkingCopy(const fs::path& temp) {
  for (const auto& entry : fs::directory_iterator(temp)) {
    if (entry.path().filename().string().starts_with("vumomac-sync-")) {
      return true;
    }
  }
  return false;
}

std::string contents(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fs::path& temp = privateTemp();
  const fs::path home = makeFolder(temp, "home");
  const fs::path sync = home / "Library/Biome/sync";
  fs::create_directories(sync);
  const std::string input(reinterpret_cast<const char*>(data), size);
  {
    std::ofstream out(sync / "sync.db", std::ios::binary);
    out.write(input.data(), static_cast<std::streamsize>(input.size()));
  }

  const auto found = vumo::Devices::peerInfo(home);
  if (!found) {
    std::abort();  // a file this small is copied, and a copy's failures give an empty map
  }
  for (const auto& [id, peer] : *found) {
    if (vumo::unicode::canonicalUTF8(id) != id) {
      std::abort();  // identifiers are compared as canonical text
    }
  }
  if (leftWorkingCopy(temp)) {
    std::abort();
  }
  // Only the copy is opened: the phone's database stays as it was, with no
  // journal or WAL file added beside it.
  if (contents(sync / "sync.db") != input) {
    std::abort();
  }
  for (const auto& entry : fs::directory_iterator(sync)) {
    if (entry.path().filename() != "sync.db") {
      std::abort();
    }
  }
  fs::remove_all(home);
  return 0;
}
