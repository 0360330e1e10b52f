/*
 * Key-value store held in memory; its methods here take the guard from lock() before they touch
 * the map or the failure switch. A batch of changes is applied under a single guard.
 */
#include "vumo/UserDefaults.h"

namespace vumo {

std::optional<UserDefaults::Value> MemoryDefaults::get(const std::string& key) const {
  auto guard = lock();
  auto found = values_.find(key);
  if (found == values_.end()) {
    return std::nullopt;
  }
  return found->second;
}

std::vector<std::string> MemoryDefaults::keys() const {
  auto guard = lock();
  std::vector<std::string> result;
  result.reserve(values_.size());
  for (const auto& [key, value] : values_) {
    result.push_back(key);
  }
  return result;
}

bool MemoryDefaults::write(const std::vector<Change>& changes) {
  auto guard = lock();
  for (const auto& [key, value] : changes) {
    // A change without a value removes the key; for a repeated key the last change wins.
    if (value) {
      values_.insert_or_assign(key, *value);
    } else {
      values_.erase(key);
    }
  }
  // The switch affects only the result: the changes above stay applied.
  return !failWrites_;
}

void MemoryDefaults::failWrites(bool fail) {
  auto guard = lock();
  failWrites_ = fail;
}

}  // namespace vumo
