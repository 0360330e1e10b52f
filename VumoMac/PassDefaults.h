#pragma once

#include <cstdint>
#include <memory>

#include "vumo/UserDefaults.h"

namespace vumo {

// The preferences store as one sync pass sees it. The pass may still be
// running, or still waiting for a thread, when the user signs out and in to
// another account; a day it records after that would make the new account
// skip it for good. So day records land only while the sync state is in the
// generation that was current when the pass was started, checked and written
// under the store's lock, atomically against the sign-out's reset.
class PassDefaults final : public UserDefaults {
 public:
  PassDefaults(std::shared_ptr<UserDefaults> store, std::uint64_t generation);

  std::optional<Value> get(const std::string& key) const override;
  bool set(const std::string& key, const Value& value) override;
  bool remove(const std::string& key) override;
  std::vector<std::string> keys() const override;
  std::unique_lock<std::recursive_mutex> lock() const override;

 private:
  std::shared_ptr<UserDefaults> store_;
  std::uint64_t generation_;
};

}  // namespace vumo
