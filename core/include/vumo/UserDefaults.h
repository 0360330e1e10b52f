#pragma once

#include <future>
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
// from several threads at once.
//
// A write starts at once (setSoon/removeSoon) and every get sees it from then
// on, in any thread; its outcome comes later: settled() waits for it and says
// whether the write was kept for good. A full or read-only disk refuses it,
// and a day whose record was refused would be sent again after the next
// start. A refused write is still seen by this process and is written again
// with the next write. set and remove start a write and wait for its outcome.
class UserDefaults {
 public:
  using Value = std::variant<Date, bool, std::string, double>;
  // A started write's outcome: true once it is on disk, false if the disk refused it.
  using Write = std::shared_future<bool>;

  virtual ~UserDefaults() = default;
  virtual std::optional<Value> get(const std::string& key) const = 0;
  virtual Write setSoon(const std::string& key, const Value& value) = 0;
  virtual Write removeSoon(const std::string& key) = 0;
  virtual std::vector<std::string> keys() const = 0;

  static bool settled(const Write& write) { return write.get(); }
  bool set(const std::string& key, const Value& value) { return settled(setSoon(key, value)); }
  bool remove(const std::string& key) { return settled(removeSoon(key)); }

  // Holding this lock makes a read-then-write sequence atomic with respect to
  // every other holder, e.g. the sign-out's reset against a pass recording a
  // day from its own thread. It is recursive, so a holder may call get/set/
  // remove/keys, and implementations may take it inside those too. Hold it
  // while starting writes, not while waiting for them to settle. Every
  // UserDefaults object that stands for the same backing store must hand out
  // the same mutex (override this when several objects share one file).
  virtual std::unique_lock<std::recursive_mutex> lock() const { return std::unique_lock(mutex_); }

 protected:
  // The outcome of a write that is settled as soon as it starts.
  static Write settledAlready(bool kept);

 private:
  mutable std::recursive_mutex mutex_;
};

// A store held in memory, for tests and tools.
class MemoryDefaults final : public UserDefaults {
 public:
  std::optional<Value> get(const std::string& key) const override;
  Write setSoon(const std::string& key, const Value& value) override;
  Write removeSoon(const std::string& key) override;
  std::vector<std::string> keys() const override;

  // From now on every write reports failure, as a full disk would; the
  // values are still kept, as the file store keeps what it could not save.
  void failWrites(bool fail);

 private:
  std::map<std::string, Value> values_;
  bool failWrites_ = false;
};

}  // namespace vumo
