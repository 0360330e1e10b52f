#include "vumo/UserDefaults.h"

namespace vumo {

UserDefaults::Write UserDefaults::settledAlready(bool kept) {
  std::promise<bool> outcome;
  outcome.set_value(kept);
  return outcome.get_future().share();
}

std::optional<UserDefaults::Value> MemoryDefaults::get(const std::string& key) const {
  auto guard = lock();
  auto found = values_.find(key);
  if (found == values_.end()) {
    return std::nullopt;
  }
  return found->second;
}

UserDefaults::Write MemoryDefaults::setSoon(const std::string& key, const Value& value) {
  auto guard = lock();
  values_.insert_or_assign(key, value);
  return settledAlready(!failWrites_);
}

UserDefaults::Write MemoryDefaults::removeSoon(const std::string& key) {
  auto guard = lock();
  values_.erase(key);
  return settledAlready(!failWrites_);
}

void MemoryDefaults::failWrites(bool fail) {
  auto guard = lock();
  failWrites_ = fail;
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

}  // namespace vumo
