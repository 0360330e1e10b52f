/*
 * Forwards each call to the wrapped store; only set() adds a step, comparing generations before it
 * writes a day record.
 */
#include "PassDefaults.h"

#include "vumo/SyncState.h"

namespace vumo {

PassDefaults::PassDefaults(std::shared_ptr<UserDefaults> store, std::uint64_t generation)
    : store_(std::move(store)), generation_(generation) {}

std::optional<UserDefaults::Value> PassDefaults::get(const std::string& key) const {
  return store_->get(key);
}

bool PassDefaults::set(const std::string& key, const Value& value) {
  // The mutex is recursive, so code called below can lock it again on this thread while check and
  // write stay one step.
  auto guard = store_->lock();
  if (key.starts_with("lastSentDay.") && SyncState(*store_).generation() != generation_) {
    return true;  // the record belongs to an account that is gone: nothing to keep
  }
  return store_->set(key, value);
}

bool PassDefaults::remove(const std::string& key) { return store_->remove(key); }

std::vector<std::string> PassDefaults::keys() const { return store_->keys(); }

std::unique_lock<std::recursive_mutex> PassDefaults::lock() const { return store_->lock(); }

}  // namespace vumo
