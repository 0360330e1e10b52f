// The account summary's body: the top-level object as it stands, or {} for
// any other body (one nested too deep to copy safely included). The account name is then read the way the app
// reads it.
#include <algorithm>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "../core/src/VumoAPIDetail.h"

using nlohmann::json;

namespace {

// The most containers around any value, counted without recursion.
int nesting(const json& document) {
  int deepest = 0;
  std::vector<std::pair<const json*, int>> pending{{&document, 0}};
  while (!pending.empty()) {
    const auto [value, depth] = pending.back();
    pending.pop_back();
    deepest = std::max(deepest, depth);
    if (value->is_structured()) {
      for (const json& child : *value) {
        pending.emplace_back(&child, depth + 1);
      }
    }
  }
  return deepest;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string body(reinterpret_cast<const char*>(data), size);
  const json summary = vumo::detail::objectOrEmpty(body);
  if (!summary.is_object()) {
    std::abort();
  }
  const json document = json::parse(body, nullptr, false);
  const bool object =
      !document.is_discarded() && document.is_object() && nesting(document) <= vumo::detail::maxAnswerDepth;
  if (object ? summary != document : !summary.empty()) {
    std::abort();
  }
  if (const auto user = vumo::detail::decodeSummaryUser(summary)) {
    for (const auto& field : {user->name, user->email}) {
      if (field) {
        // Parsed text is valid UTF-8, so it can always be written back.
        (void)json(*field).dump();
      }
    }
  }
  return 0;
}
