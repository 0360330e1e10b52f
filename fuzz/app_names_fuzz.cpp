// AppNames::load on a user file made of the input bytes, then name() of a few
// identifiers. A file that is one JSON object of strings overrides the
// built-in table; anything else is ignored as a whole.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "../core/src/UnicodeText.h"
#include "vumo/AppNames.h"

namespace fs = std::filesystem;
using vumo::AppNames;
using vumo::unicode::canonicalUTF8;

namespace {

const fs::path& userFile() {
  static const fs::path file = [] {
    std::string pattern = (fs::temp_directory_path() / "vumo-fuzz-names-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      std::abort();
    }
    return fs::path(pattern) / "app_names.json";
  }();
  return file;
}

const char* const fixedIDs[] = {"com.apple.mobilesafari", "br.com.nubank.nu", "com.nu.iphone", "", "...",
                                "com.example.e\xCC\x81",  "com.example.\xFF"};

enum class Verdict { rejected, table, ambiguous };

// The user table as the file describes it: NFC key -> NFC name. A file that is
// not one object of strings is rejected. When two keys become the same after
// normalisation, which one wins depends on their order in the file: ambiguous.
Verdict expectedTable(const std::string& input, std::map<std::string, std::string>& table) {
  const auto document = nlohmann::json::parse(input, nullptr, false);
  if (document.is_discarded() || !document.is_object()) {
    return Verdict::rejected;
  }
  for (const auto& [key, value] : document.items()) {
    if (!value.is_string()) {
      return Verdict::rejected;
    }
    if (!table.emplace(canonicalUTF8(key), canonicalUTF8(value.get<std::string>())).second) {
      return Verdict::ambiguous;
    }
  }
  return Verdict::table;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  {
    std::ofstream out(userFile(), std::ios::binary | std::ios::trunc);
    out.write(input.data(), static_cast<std::streamsize>(input.size()));
  }
  const AppNames names = AppNames::load(userFile());
  static const AppNames builtIn = AppNames::load(userFile().parent_path() / "missing.json");

  std::vector<std::string> ids(std::begin(fixedIDs), std::end(fixedIDs));
  ids.push_back(input.substr(0, 64));  // raw bytes, valid UTF-8 or not
  std::map<std::string, std::string> table;
  const Verdict verdict = expectedTable(input, table);
  for (const auto& entry : table) {
    if (ids.size() >= 16) {
      break;
    }
    ids.push_back(entry.first);
  }

  for (const std::string& id : ids) {
    const std::string name = names.name(id);
    if (canonicalUTF8(name) != name) {
      std::abort();  // names leave as canonical text
    }
    if (verdict == Verdict::ambiguous) {
      continue;
    }
    const auto own = table.find(canonicalUTF8(id));
    // The user's entry, else the built-in table or the derived name.
    const std::string expected =
        verdict == Verdict::table && own != table.end() ? own->second : builtIn.name(id);
    if (name != expected) {
      std::abort();
    }
  }
  return 0;
}
