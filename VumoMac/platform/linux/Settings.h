#pragma once

#include <QString>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "vumo/UserDefaults.h"

namespace vumo {

// The app's preferences store: an INI file read and written through QSettings,
// shared by the sync state and the app's own keys.
//
// Other programs may keep any number of keys in the same file, so the store
// holds only the keys it is told are its own: one read of the file fills them
// (present or known absent), and the parse is dropped right after. A key
// outside them is read from the file when asked for. The file is read again
// only when another writer has changed it.
//
// A write starts at once and every get sees it; the file is rewritten on a
// thread of the store, one rewrite for all the writes that arrived while the
// last one ran. Reads never wait for a rewrite. A write that the disk refused
// is kept, seen by this process, and written again with the next write.
//
// Value types survive a restart: dates are kept as QDateTime (to the
// millisecond), flags as true/false, numbers as plain numbers, and a text that
// would read back as a flag or a number is kept as bytes.
class Settings final : public UserDefaults {
 public:
  // Which keys the store holds: these names and every key that starts with
  // one of these prefixes.
  struct Keys {
    std::vector<std::string> names;
    std::vector<std::string> prefixes;
    bool contains(const std::string& key) const;
  };

  // $XDG_CONFIG_HOME/Vumo/VumoMac.conf, default ~/.config/Vumo/VumoMac.conf
  static std::filesystem::path defaultLocation();

  // Holds every key of the file (tests and tools).
  explicit Settings(std::filesystem::path file = defaultLocation());
  Settings(std::filesystem::path file, Keys ours);
  // Waits for the writes started on the file, so none is lost at exit.
  ~Settings() override;

  std::optional<Value> get(const std::string& key) const override;
  Write setSoon(const std::string& key, const Value& value) override;
  Write removeSoon(const std::string& key) override;
  // The held keys that are present.
  std::vector<std::string> keys() const override;
  // Every Settings object over the same file hands out the same lock.
  std::unique_lock<std::recursive_mutex> lock() const override;

  // Waits until every write started on the file has settled.
  void waitForWrites() const;
  // For tests: called on the store's thread before each rewrite of this file.
  void beforeEachRewrite(std::function<void()> hook);

  const std::filesystem::path& file() const { return file_; }

  struct Shared;  // what every object over one file shares

 private:
  Write start(const std::string& key, std::optional<Value> value);
  // Reads the held keys again when the file is not the one they came from.
  void refresh() const;

  std::filesystem::path file_;
  Shared* shared_;
};

}  // namespace vumo
