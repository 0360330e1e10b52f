#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "vumo/UserDefaults.h"

namespace vumo {

// The sync engine's memory between runs, kept in the user's preferences:
// "lastSentDay." + device id and "lastRun", both dates.
class SyncState {
 public:
  explicit SyncState(UserDefaults& defaults);

  std::optional<Timestamp> lastSentDay(const std::string& deviceID) const;
  // Whether the store kept the record for good (see UserDefaults::set).
  bool setLastSentDay(Timestamp day, const std::string& deviceID);

  std::optional<Timestamp> lastRun() const;
  void setLastRun(std::optional<Timestamp> time);

  enum class Record { saved, notSaved, accountGone };

  // Forgets every last-sent day and the last run; other keys stay.
  void reset();

  // A sign-out during a pass must not let the pass record days for the next
  // account: reset() moves the generation on, and a pass records a day only
  // while the generation it started under is current (else accountGone).
  std::uint64_t generation() const;
  Record setLastSentDay(Timestamp day, const std::string& deviceID, std::uint64_t ifGeneration);

  UserDefaults& defaults() const { return *defaults_; }

 private:
  UserDefaults* defaults_;
};

}  // namespace vumo
