#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "vumo/Common.h"

namespace vumo {

// A date value, kept apart from plain numbers so that a number under a date key reads as absent.
struct Date {
  Timestamp time = 0;
  friend bool operator==(const Date&, const Date&) = default;
};

// The per-user key/value preferences store. Implementations are safe to use
// from several threads at once, and a write is on disk when set/remove return.
// set and remove say whether the write was kept for good: a full or read-only
// disk refuses it, and a day whose record was refused would be sent again
// after the next start.
class UserDefaults {
 public:
  using Value = std::variant<Date, bool, std::string, double>;

  virtual ~UserDefaults() = default;
  virtual std::optional<Value> get(const std::string& key) const = 0;
  virtual bool set(const std::string& key, const Value& value) = 0;
  virtual bool remove(const std::string& key) = 0;
  virtual std::vector<std::string> keys() const = 0;

  // Holding this lock makes a read-then-write sequence atomic with respect to
  // every other holder, e.g. the sign-out's reset against a pass recording a
  // day from its own thread. It is recursive, so a holder may call get/set/
  // remove/keys, and implementations may take it inside those too. Every
  // UserDefaults object that stands for the same backing store must hand out
  // the same mutex (override this when several objects share one file).
  virtual std::unique_lock<std::recursive_mutex> lock() const { return std::unique_lock(mutex_); }

 private:
  mutable std::recursive_mutex mutex_;
};

// A store held in memory, for tests and tools.
class MemoryDefaults final : public UserDefaults {
 public:
  std::optional<Value> get(const std::string& key) const override;
  bool set(const std::string& key, const Value& value) override;
  bool remove(const std::string& key) override;
  std::vector<std::string> keys() const override;

  // From now on every write reports failure, as a full disk would; the
  // values are still kept, as the file store keeps what it could not save.
  void failWrites(bool fail);

 private:
  std::map<std::string, Value> values_;
  bool failWrites_ = false;
};

}  // namespace vumo
