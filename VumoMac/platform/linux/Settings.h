#pragma once

#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "vumo/UserDefaults.h"

namespace vumo {

// The person's settings (service address, tray mark): an INI file read and
// written through QSettings, which other programs may share and fill with
// keys of their own. The file is read once, when the object is built, and
// only the values of the keys it is given stay in memory; the parse of a
// large file is dropped right after. Reads never touch the file again.
//
// A write rewrites the file through QSettings, which keeps every other key in
// it. Only the person's changes write, and the file may be large: callers on
// the interface thread write from a worker.
//
// Value types survive a restart: dates are kept as QDateTime (to the
// millisecond), flags as true/false, numbers as plain numbers, and a text that
// would read back as a flag or a number is kept as bytes.
class Settings final : public UserDefaults {
 public:
  // Which keys the object holds: these names and every key that starts with
  // one of these prefixes.
  struct Keys {
    std::vector<std::string> names;
    std::vector<std::string> prefixes;
    bool contains(const std::string& key) const;
  };

  // $XDG_CONFIG_HOME/Vumo/VumoMac.conf, default ~/.config/Vumo/VumoMac.conf
  static std::filesystem::path defaultLocation();

  Settings(std::filesystem::path file, Keys ours);

  std::optional<Value> get(const std::string& key) const override;
  // The held keys that are present.
  std::vector<std::string> keys() const override;
  bool write(const std::vector<Change>& changes) override;

  const std::filesystem::path& file() const { return file_; }

 private:
  std::filesystem::path file_;
  Keys ours_;
  // Only for the values: a read never waits behind a rewrite, which holds lock().
  mutable std::mutex valuesMutex_;
  std::map<std::string, Value> values_;
};

}  // namespace vumo
