/*
 * Reads pass through a gate before they reach the in-memory store, while writes go straight to it.
 * One mutex guards the gate's flags, and a release is final: no later read waits again.
 */
#include "HeldDefaults.h"

namespace vumo::test {

HeldDefaults::HeldDefaults(std::string holdAfter, std::chrono::milliseconds bound)
    : holdAfter_(std::move(holdAfter)), bound_(bound), holding_(holdAfter_.empty()) {}

void HeldDefaults::waitWhileHeld() const {
  std::unique_lock lock(mutex_);
  if (!holding_ || released_) return;
  ++waiting_;
  // The wait gives up the mutex, so `release()` and the queries can run meanwhile. At the bound,
  // this reader opens the gate for all the others too.
  if (!releasedChanged_.wait_for(lock, bound_, [this] { return released_; })) {
    timedOut_ = true;
    released_ = true;
    releasedChanged_.notify_all();
  }
  --waiting_;
}

void HeldDefaults::noteRead(const std::string& key) const {
  std::lock_guard lock(mutex_);
  if (key == holdAfter_) holding_ = true;
}

std::optional<UserDefaults::Value> HeldDefaults::get(const std::string& key) const {
  waitWhileHeld();
  // Noting the key after the read lets the `holdAfter` read itself return; the next one waits.
  auto value = values.get(key);
  noteRead(key);
  return value;
}

std::vector<std::string> HeldDefaults::keys() const {
  waitWhileHeld();
  return values.keys();
}

UserDefaults::Write HeldDefaults::setSoon(const std::string& key, const Value& value) {
  return values.setSoon(key, value);
}

UserDefaults::Write HeldDefaults::removeSoon(const std::string& key) { return values.removeSoon(key); }

void HeldDefaults::release() {
  std::lock_guard lock(mutex_);
  released_ = true;
  releasedChanged_.notify_all();
}

bool HeldDefaults::readWaiting() const {
  std::lock_guard lock(mutex_);
  return waiting_ > 0;
}

bool HeldDefaults::timedOut() const {
  std::lock_guard lock(mutex_);
  return timedOut_;
}

}  // namespace vumo::test
