#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "vumo/UserDefaults.h"

namespace vumo {

// The sync engine's memory between runs, kept in the agent's own store:
// "lastSentDay." + device id and "lastRun", both dates.
class SyncState {
 public:
  // The keys it keeps: every one is a name or starts with the prefix.
  static constexpr std::string_view lastSentDayPrefix = "lastSentDay.";
  static constexpr std::string_view lastRunKey = "lastRun";
  // Never removed by reset(): it is what tells a pass that started before a
  // sign-out that its account is gone.
  static constexpr std::string_view generationKey = "syncGeneration";

  explicit SyncState(UserDefaults& defaults);

  std::optional<Timestamp> lastSentDay(const std::string& deviceID) const;
  // Whether the store kept the record for good (see UserDefaults::write).
  bool setLastSentDay(Timestamp day, const std::string& deviceID);

  std::optional<Timestamp> lastRun() const;
  bool setLastRun(std::optional<Timestamp> time);

  enum class Record { saved, notSaved, accountGone };

  // Forgets every last-sent day and the last run, and moves the generation
  // on, in one write; other keys stay.
  bool reset();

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
