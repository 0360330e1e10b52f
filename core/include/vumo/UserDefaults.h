#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "vumo/Common.h"

namespace vumo {

// A date value, kept apart from plain numbers so that a number under a date key reads as absent.
struct Date {
  Timestamp time = 0;
  friend bool operator==(const Date&, const Date&) = default;
};

// A per-user key/value store: the agent's own bookkeeping, or the person's
// settings. Implementations are safe to use from several threads at once.
//
// A write returns once its outcome is known: true when it is kept for good,
// false when the disk refused it (full, read-only). A day whose record was
// refused would be sent again after the next start. A refused value is still
// seen by this process.
class UserDefaults {
 public:
  using Value = std::variant<Date, bool, std::string, double>;
  // One key's new value; absent removes the key.
  using Change = std::pair<std::string, std::optional<Value>>;

  virtual ~UserDefaults() = default;
  virtual std::optional<Value> get(const std::string& key) const = 0;
  virtual std::vector<std::string> keys() const = 0;
  // Every change is kept, or none is.
  virtual bool write(const std::vector<Change>& changes) = 0;

  bool set(const std::string& key, const Value& value) { return write({{key, value}}); }
  bool remove(const std::string& key) { return write({{key, std::nullopt}}); }

  // Holding this lock makes a read-then-write sequence atomic with respect to
  // every other holder, e.g. the sign-out's reset against a pass recording a
  // day from its own thread. It is recursive, so a holder may call get/keys/
  // write, and implementations take it inside those too. A store that wraps
  // another hands out the other's lock.
  virtual std::unique_lock<std::recursive_mutex> lock() const { return std::unique_lock(mutex_); }

 private:
  mutable std::recursive_mutex mutex_;
};

// A store held in memory, for tests and tools.
class MemoryDefaults final : public UserDefaults {
 public:
  std::optional<Value> get(const std::string& key) const override;
  std::vector<std::string> keys() const override;
  bool write(const std::vector<Change>& changes) override;

  // From now on every write reports failure, as a full disk would; the
  // values are still kept, as the file stores keep what they could not save.
  void failWrites(bool fail);

 private:
  std::map<std::string, Value> values_;
  bool failWrites_ = false;
};

}  // namespace vumo
