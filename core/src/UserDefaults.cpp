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

bool MemoryDefaults::set(const std::string& key, const Value& value) {
  auto guard = lock();
  values_.insert_or_assign(key, value);
  return !failWrites_;
}

bool MemoryDefaults::remove(const std::string& key) {
  auto guard = lock();
  values_.erase(key);
  return !failWrites_;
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
