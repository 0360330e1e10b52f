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
// The store is used from the pass's thread as well as the main thread, and a
// QSettings is a QObject that belongs to the thread that made it and posts
// itself events there. So each call makes its own view of the file, uses it
// and deletes it on the calling thread, under the file's lock. The views share
// one parse of the file, which one view of no thread keeps alive; the file is
// read again only when another writer has changed it.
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
  // False when the write did not reach the disk. A write that failed is still
  // seen by this process, so the running session behaves the same, and it is
  // written again with the next write that succeeds.
  bool set(const std::string& key, const Value& value) override;
  bool remove(const std::string& key) override;
  std::vector<std::string> keys() const override;
  // Every Settings object over the same file hands out the same lock.
  std::unique_lock<std::recursive_mutex> lock() const override;

  const std::filesystem::path& file() const { return file_; }

  struct Shared;  // what every object over one file shares

 private:
  // A view of the file for this call; the caller holds the lock.
  std::unique_ptr<QSettings> view() const;
  bool write(const std::string& key, const std::optional<Value>& value);

  std::filesystem::path file_;
  Shared* shared_;
};

}  // namespace vumo
