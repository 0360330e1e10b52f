#pragma once

// A settings store in memory whose reads wait while it is held, as the
// first read of a large settings file keeps its reader waiting. Writes are
// not held. A read waits at most a bounded time, so a model that reads on
// its own thread fails the test instead of hanging it.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

#include "vumo/UserDefaults.h"

namespace vumo::test {

class HeldDefaults final : public UserDefaults {
 public:
  // Holds from the first read on, or only once `holdAfter` has been read:
  // the reader then has that value in hand while it waits.
  explicit HeldDefaults(std::string holdAfter = {},
                        std::chrono::milliseconds bound = std::chrono::seconds(5));

  std::optional<Value> get(const std::string& key) const override;
  Write setSoon(const std::string& key, const Value& value) override;
  Write removeSoon(const std::string& key) override;
  std::vector<std::string> keys() const override;

  // Lets every waiting and later read through.
  void release();
  // A read is waiting for the release.
  bool readWaiting() const;
  // A read waited out the bound: its reader did not wait for the release
  // (the hold then ends).
  bool timedOut() const;

  // What the store holds; the test fills it before the model reads it.
  MemoryDefaults values;

 private:
  void waitWhileHeld() const;
  void noteRead(const std::string& key) const;

  const std::string holdAfter_;
  const std::chrono::milliseconds bound_;
  mutable std::mutex mutex_;
  mutable std::condition_variable releasedChanged_;
  mutable bool holding_;
  mutable bool released_ = false;
  mutable int waiting_ = 0;
  mutable bool timedOut_ = false;
};

}  // namespace vumo::test
