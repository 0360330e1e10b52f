#pragma once

#include <cstddef>
#include <filesystem>
#include <map>

#include "vumo/UserDefaults.h"

namespace vumo {

// The agent's own bookkeeping (the last day sent per phone, the last run, the
// sync generation, when passes began to fail, whether launch at login was
// offered): a small JSON file under $XDG_STATE_HOME/Vumo that only the agent
// writes. It is read whole when the object is built and held in memory; every
// write replaces the file whole (write, fsync, rename, fsync of the folder),
// so a kill at any moment leaves the old file or the new one, and a recorded
// day is on disk before the write returns.
class StateFile final : public UserDefaults {
 public:
  // A file larger than this is not one the agent wrote, and a write that
  // would make it larger is refused.
  static constexpr std::size_t maxBytes = 64 * 1024;

  // $XDG_STATE_HOME/Vumo/state.json, default ~/.local/state/Vumo/state.json
  static std::filesystem::path defaultLocation();

  explicit StateFile(std::filesystem::path file);

  std::optional<Value> get(const std::string& key) const override;
  std::vector<std::string> keys() const override;
  bool write(const std::vector<Change>& changes) override;

  // Whether the file was there when the object was built.
  bool found() const { return found_; }
  const std::filesystem::path& file() const { return file_; }

 private:
  std::filesystem::path file_;
  bool found_ = false;
  std::map<std::string, Value> values_;
};

}  // namespace vumo
