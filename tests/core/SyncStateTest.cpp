#include "vumo/SyncState.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace vumo {
namespace {

using Value = UserDefaults::Value;

TEST(SyncState, LastSentDayIsPerDevice) {
  MemoryDefaults defaults;
  SyncState state(defaults);
  EXPECT_EQ(state.lastSentDay("X"), std::nullopt);

  state.setLastSentDay(760000000.123456, "X");
  EXPECT_EQ(state.lastSentDay("X"), 760000000.123456);  // full precision
  EXPECT_EQ(state.lastSentDay("Y"), std::nullopt);
  EXPECT_EQ(defaults.get("lastSentDay.X"), Value(Date{760000000.123456}));

  state.setLastSentDay(760086400, "X");
  EXPECT_EQ(state.lastSentDay("X"), 760086400);
}

// Someone else's value under one of our keys must not be taken for a date.
TEST(SyncState, ValuesOfAnotherTypeReadAsAbsent) {
  const Value foreign[] = {Value(std::string("2025-03-01")), Value(true), Value(760000000.0)};
  for (const Value& value : foreign) {
    MemoryDefaults defaults;
    defaults.set("lastRun", value);
    defaults.set("lastSentDay.X", value);
    SyncState state(defaults);
    EXPECT_EQ(state.lastRun(), std::nullopt) << value.index();
    EXPECT_EQ(state.lastSentDay("X"), std::nullopt) << value.index();
  }
}

TEST(SyncState, LastRunWritesDatesAndAbsentRemoves) {
  MemoryDefaults defaults;
  SyncState state(defaults);
  state.setLastRun(123.5);
  EXPECT_EQ(state.lastRun(), 123.5);
  EXPECT_EQ(defaults.get("lastRun"), Value(Date{123.5}));
  state.setLastRun(std::nullopt);
  EXPECT_EQ(state.lastRun(), std::nullopt);
  EXPECT_EQ(defaults.get("lastRun"), std::nullopt);
}

TEST(SyncState, ResetRemovesOnlyLastSentDaysAndLastRun) {
  MemoryDefaults defaults;
  const struct {
    const char* key;
    bool removed;
  } cases[] = {
      {"lastSentDay.A", true}, {"lastSentDay.B", true},       {"lastSentDay.", true},
      {"lastRun", true},       {"askedLaunchAtLogin", false}, {"lastSentDayX", false},
      {"lastRunX", false},     {"LastSentDay.A", false},      {"serviceURL", false},
  };
  for (const auto& c : cases) {
    defaults.set(c.key, Date{1});
  }
  SyncState(defaults).reset();
  for (const auto& c : cases) {
    EXPECT_EQ(defaults.get(c.key).has_value(), !c.removed) << c.key;
  }
}

TEST(SyncState, ResetMovesTheGenerationOnAndKeepsIt) {
  MemoryDefaults defaults;
  SyncState state(defaults);
  const auto first = state.generation();
  state.reset();
  const auto second = state.generation();
  EXPECT_NE(second, first);
  state.reset();
  EXPECT_NE(state.generation(), second);
  EXPECT_NE(state.generation(), first);
  // Another SyncState over the same store sees the same generation.
  EXPECT_EQ(SyncState(defaults).generation(), state.generation());
}

TEST(SyncState, ConditionalRecordWritesOnlyUnderTheCurrentGeneration) {
  MemoryDefaults defaults;
  SyncState state(defaults);
  const auto before = state.generation();
  EXPECT_EQ(state.setLastSentDay(100, "X", before), SyncState::Record::saved);
  EXPECT_EQ(state.lastSentDay("X"), 100);

  state.reset();
  EXPECT_EQ(state.setLastSentDay(200, "X", before), SyncState::Record::accountGone);
  EXPECT_EQ(state.lastSentDay("X"), std::nullopt);

  EXPECT_EQ(state.setLastSentDay(300, "X", state.generation()), SyncState::Record::saved);
  EXPECT_EQ(state.lastSentDay("X"), 300);
}

TEST(SyncState, ForeignGenerationValueStillChangesOnReset) {
  const Value foreign[] = {Value(std::string("7")), Value(-3.0), Value(2.5), Value(Date{4})};
  for (const Value& value : foreign) {
    MemoryDefaults defaults;
    defaults.set("syncGeneration", value);
    SyncState state(defaults);
    const auto before = state.generation();
    state.reset();
    EXPECT_NE(state.generation(), before) << value.index();
    EXPECT_EQ(state.setLastSentDay(1, "X", before), SyncState::Record::accountGone) << value.index();
  }
}

// Counts the writes that reach the store it wraps, and can refuse them.
class CountingDefaults final : public UserDefaults {
 public:
  std::optional<Value> get(const std::string& key) const override { return inner.get(key); }
  std::vector<std::string> keys() const override { return inner.keys(); }
  bool write(const std::vector<Change>& changes) override {
    ++writes;
    return inner.write(changes);
  }
  MemoryDefaults inner;
  int writes = 0;
};

// A reset is one write: a kill cannot leave the generation moved on while
// the old account's days are still recorded, or the other way round.
TEST(SyncState, ResetIsOneWrite) {
  CountingDefaults defaults;
  SyncState state(defaults);
  state.setLastSentDay(1, "A");
  state.setLastSentDay(2, "B");
  state.setLastRun(3);
  defaults.writes = 0;
  EXPECT_TRUE(state.reset());
  EXPECT_EQ(defaults.writes, 1);
  EXPECT_EQ(defaults.keys(), std::vector<std::string>{"syncGeneration"});
  defaults.inner.failWrites(true);
  EXPECT_FALSE(state.reset());
}

// A store that shares its lock with the store it wraps and is slow to write,
// so that a check-then-write without the lock would be overtaken by a reset.
class SlowDefaults final : public UserDefaults {
 public:
  explicit SlowDefaults(MemoryDefaults& inner) : inner_(inner) {}
  std::optional<Value> get(const std::string& key) const override { return inner_.get(key); }
  bool write(const std::vector<Change>& changes) override {
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    return inner_.write(changes);
  }
  std::vector<std::string> keys() const override { return inner_.keys(); }
  std::unique_lock<std::recursive_mutex> lock() const override { return inner_.lock(); }

 private:
  MemoryDefaults& inner_;
};

// The sign-out's reset runs on the main thread while a pass records days on
// its own: once reset() has returned, no day of the old generation may remain.
TEST(SyncState, ResetAndConditionalRecordsAreAtomic) {
  for (int round = 0; round < 20; ++round) {
    MemoryDefaults memory;
    SlowDefaults slow(memory);
    SyncState pass(slow);
    SyncState model(memory);
    const auto generation = pass.generation();
    std::atomic<bool> recorded{false};
    std::thread worker([&] {
      for (int day = 1; pass.setLastSentDay(day, "X", generation) == SyncState::Record::saved; ++day) {
        recorded = true;
      }
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!recorded && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::yield();
    }
    model.reset();
    worker.join();
    ASSERT_TRUE(recorded);
    EXPECT_EQ(model.lastSentDay("X"), std::nullopt) << "round " << round;
  }
}

}  // namespace
}  // namespace vumo
