/*
 * Pins down how focus events compare and how the app identifiers inside them are stored. The
 * ordering and text checks run tables of cases, with the case name put in the trace so that a
 * failure says which row broke. Events sort by time, then identifier, then stop before start, and
 * the identifier step relies on the repaired, composed text that AppID holds. The last test goes
 * below the events to AppID itself and calls it from several threads at once.
 */
#include "vumo/FocusEvent.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <thread>
#include <vector>

namespace vumo {
namespace {

struct OrderCase {
  // Printed through SCOPED_TRACE on failure; it takes no part in the comparison.
  const char* name;
  FocusEvent a, b;
  bool less;  // a < b
};

TEST(FocusEventTest, Ordering) {
  const std::vector<OrderCase> cases = {
      {"earlier time first", {1.0, "com.b", true}, {2.0, "com.a", false}, true},
      {"later time last", {2.0, "com.a", false}, {1.0, "com.b", true}, false},
      {"same time: identifier order", {5.0, "com.a", true}, {5.0, "com.b", false}, true},
      {"same time and app: a stop before a start", {5.0, "com.a", false}, {5.0, "com.a", true}, true},
      {"a start is not before a stop", {5.0, "com.a", true}, {5.0, "com.a", false}, false},
      {"equal events", {5.0, "com.a", true}, {5.0, "com.a", true}, false},
      {"byte order: upper case first", {5.0, "com.Z", true}, {5.0, "com.a", true}, true},
      {"code-point order beyond ASCII", {5.0, "com.\xc3\xa9", true}, {5.0, "com.\xe4\xb8\x80", true}, true},
      {"empty identifier first", {5.0, "", true}, {5.0, "a", false}, true},
      {"zero and negative zero are the same time", {-0.0, "com.b", true}, {0.0, "com.a", true}, false},
  };
  for (const OrderCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.a < c.b, c.less);
  }
}

TEST(FocusEventTest, Equality) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(FocusEvent(1.0, "com.a", true), FocusEvent(1.0, "com.a", true));
  EXPECT_EQ(FocusEvent(0.0, "com.a", true), FocusEvent(-0.0, "com.a", true));
  EXPECT_FALSE(FocusEvent(1.0, "com.a", true) == FocusEvent(1.0, "com.a", false));
  EXPECT_FALSE(FocusEvent(1.0, "com.a", true) == FocusEvent(1.0, "com.b", true));
  EXPECT_FALSE(FocusEvent(1.0, "com.a", true) == FocusEvent(2.0, "com.a", true));
  // Times compare as doubles do, so an event with a NaN time is unequal even to one built from the
  // same arguments.
  EXPECT_FALSE(FocusEvent(nan, "com.a", true) == FocusEvent(nan, "com.a", true));
}

struct TextCase {
  const char* name;
  // Held as std::string and not as a C string, so that the row with an embedded NUL keeps its full
  // three bytes.
  std::string given;
  std::string stored;
};

TEST(FocusEventTest, IdentifiersAreRepairedAndComposed) {
  const std::vector<TextCase> cases = {
      {"ASCII as is", "com.apple.mobilesafari", "com.apple.mobilesafari"},
      {"invalid byte", "f\xff", "f\xef\xbf\xbd"},
      {"decomposed e acute composed", "cafe\xcc\x81", "caf\xc3\xa9"},
      {"truncated three-byte sequence is one maximal subpart", "a\xe2\x82z", "a\xef\xbf\xbdz"},
      {"overlong two-byte form: two subparts", "\xc0\xaf", "\xef\xbf\xbd\xef\xbf\xbd"},
      {"surrogate: three subparts", "\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
      {"bad second byte after F0", "\xf0\x80", "\xef\xbf\xbd\xef\xbf\xbd"},
      {"empty", "", ""},
      {"embedded NUL kept", std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FocusEvent(0, c.given, true).bundleID, c.stored);
  }
  // Canonically equivalent identifiers are one app.
  EXPECT_EQ(FocusEvent(1, "cafe\xcc\x81", true), FocusEvent(1, "caf\xc3\xa9", true));
}

// An identifier is held once: equal texts, from any thread and in any normal
// form, are one number and one copy; different texts are different ones; the
// empty identifier is the default.
TEST(FocusEventTest, IdentifiersAreHeldOnce) {
  const AppID safari = AppID::of("com.apple.mobilesafari");
  EXPECT_EQ(AppID::of(std::string("com.apple.mobilesafari")), safari);
  EXPECT_EQ(&AppID::of("com.apple.mobilesafari").str(), &safari.str());
  EXPECT_EQ(AppID::of("cafe\xcc\x81").number(), AppID::of("caf\xc3\xa9").number());
  EXPECT_NE(AppID::of("com.apple.mobilesafari.x"), safari);
  EXPECT_EQ(AppID(), AppID::of(""));
  EXPECT_EQ(AppID().str(), "");
  EXPECT_EQ(safari, "com.apple.mobilesafari");
  EXPECT_TRUE(safari.starts_with("com.apple."));
  EXPECT_LT(AppID::of("com.Z"), AppID::of("com.a"));  // bytes, not numbers
  // The first six bytes match, then '.' (0x2E) meets 'z' (0x7A), so the longer text comes first.
  EXPECT_LT(AppID::of("com.zz.first"), AppID::of("com.zzz"));

  // One vector per thread, sized before the threads start, so each thread appends to its own and
  // the test needs no lock.
  std::vector<std::vector<std::uint32_t>> numbers(4);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < numbers.size(); ++t) {
    threads.emplace_back([&numbers, t] {
      for (int i = 0; i < 5000; ++i) {
        // With 700 distinct names over 5000 rounds, a name comes up seven or eight times per
        // thread, mixing first insertions with lookups.
        numbers[t].push_back(AppID::of("com.example.thread" + std::to_string(i % 700)).number());
      }
    });
  }
  // The vectors may be read only after the joins.
  for (std::thread& thread : threads) thread.join();
  for (const auto& each : numbers) EXPECT_EQ(each, numbers.front());
  for (int i = 0; i < 700; ++i) {
    EXPECT_EQ(AppID::of("com.example.thread" + std::to_string(i)).str(),
              "com.example.thread" + std::to_string(i));
  }
}

}  // namespace
}  // namespace vumo
