/*
 * Keeps sync progress in a UserDefaults store: a last sent day per device, the time of the last
 * run, and a counter that reset raises. A caller that notes the counter first and passes it back
 * when recording a day has that day turned away if a reset came in between.
 */
#include "vumo/SyncState.h"

namespace vumo {

namespace {

std::string lastSentDayKey(const std::string& deviceID) {
  return std::string(SyncState::lastSentDayPrefix) + deviceID;
}

// A stored value of another type reads like an absent one.
std::optional<Timestamp> readDate(const UserDefaults& defaults, std::string_view key) {
  auto value = defaults.get(std::string(key));
  if (!value) {
    return std::nullopt;
  }
  if (const Date* date = std::get_if<Date>(&*value)) {
    return date->time;
  }
  return std::nullopt;
}

}  // namespace

SyncState::SyncState(UserDefaults& defaults) : defaults_(&defaults) {}

std::optional<Timestamp> SyncState::lastSentDay(const std::string& deviceID) const {
  return readDate(*defaults_, lastSentDayKey(deviceID));
}

bool SyncState::setLastSentDay(Timestamp day, const std::string& deviceID) {
  return defaults_->set(lastSentDayKey(deviceID), Date{day});
}

std::optional<Timestamp> SyncState::lastRun() const { return readDate(*defaults_, lastRunKey); }

bool SyncState::setLastRun(std::optional<Timestamp> time) {
  if (time) {
    return defaults_->set(std::string(lastRunKey), Date{*time});
  }
  return defaults_->remove(std::string(lastRunKey));
}

bool SyncState::reset() {
  auto guard = defaults_->lock();
  // With 4 stored, this writes 5, so a record still carrying 4 gets accountGone.
  std::vector<UserDefaults::Change> changes{
      {std::string(generationKey), static_cast<double>(generation() + 1)}};
  for (const std::string& key : defaults_->keys()) {
    if (key.starts_with(lastSentDayPrefix) || key == lastRunKey) {
      changes.emplace_back(key, std::nullopt);
    }
  }
  return defaults_->write(changes);
}

std::uint64_t SyncState::generation() const {
  auto value = defaults_->get(std::string(generationKey));
  if (!value) {
    return 0;
  }
  // The negated comparison below also catches NaN, and the range is tested before the cast because
  // converting an out-of-range double is undefined. 2.5 casts to 2, differs, and reads as 0.
  const double* number = std::get_if<double>(&*value);
  // Anything but a whole, non-negative count is foreign data; start over from 0.
  if (number == nullptr || !(*number >= 0) || *number > 9007199254740992.0 ||
      *number != static_cast<double>(static_cast<std::uint64_t>(*number))) {
    return 0;
  }
  return static_cast<std::uint64_t>(*number);
}

SyncState::Record SyncState::setLastSentDay(Timestamp day, const std::string& deviceID,
                                            std::uint64_t ifGeneration) {
  // Held across both check and write, so a reset, which takes the same lock, cannot fall between
  // them.
  auto guard = defaults_->lock();
  if (generation() != ifGeneration) {
    return Record::accountGone;
  }
  return defaults_->set(lastSentDayKey(deviceID), Date{day}) ? Record::saved : Record::notSaved;
}

}  // namespace vumo
