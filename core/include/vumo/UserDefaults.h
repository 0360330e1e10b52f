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
class UserDefaults {
 public:
  using Value = std::variant<Date, bool, std::string, double>;

  virtual ~UserDefaults() = default;
  virtual std::optional<Value> get(const std::string& key) const = 0;
  virtual void set(const std::string& key, const Value& value) = 0;
  virtual void remove(const std::string& key) = 0;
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
  void set(const std::string& key, const Value& value) override;
  void remove(const std::string& key) override;
  std::vector<std::string> keys() const override;

 private:
  std::map<std::string, Value> values_;
};

}  // namespace vumo
