#pragma once

#include <QString>
#include <filesystem>
#include <memory>
#include <mutex>

#include "vumo/UserDefaults.h"

class QSettings;

namespace vumo {

// The app's preferences store: an INI file read and written through QSettings,
// shared by the sync state and the app's own keys. Every write is flushed to
// disk before it returns, because a pass thread has no event loop to flush a
// lazy write, and a recorded day must be on disk before the next upload.
//
// Value types survive a restart: dates are kept as QDateTime (to the
// millisecond), flags as true/false, numbers as plain numbers, and a text that
// would read back as a flag or a number is kept as bytes.
class Settings final : public UserDefaults {
 public:
  // $XDG_CONFIG_HOME/Vumo/VumoMac.conf, default ~/.config/Vumo/VumoMac.conf
  static std::filesystem::path defaultLocation();

  explicit Settings(std::filesystem::path file = defaultLocation());
  ~Settings() override;

  std::optional<Value> get(const std::string& key) const override;
  void set(const std::string& key, const Value& value) override;
  void remove(const std::string& key) override;
  std::vector<std::string> keys() const override;
  // Every Settings object over the same file hands out the same lock.
  std::unique_lock<std::recursive_mutex> lock() const override;

  const std::filesystem::path& file() const { return file_; }
  // Whether the last set or remove reached the disk. A failed write is still
  // seen by this process, so the running session behaves the same.
  bool lastWriteSucceeded() const;

 private:
  void commit();

  std::filesystem::path file_;
  std::recursive_mutex* mutex_;
  std::unique_ptr<QSettings> settings_;
  bool damagedOnOpen_ = false;
  bool lastWriteSucceeded_ = true;
};

}  // namespace vumo
