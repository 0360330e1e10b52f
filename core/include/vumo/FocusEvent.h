#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>

#include "vumo/Common.h"

namespace vumo {

// An app's bundle identifier (NFC UTF-8), held once for the whole process:
// the events of one app all carry the number of one shared copy, so a year
// of a phone's events holds each of its few hundred identifiers once, not
// once per event, and an event takes 16 bytes. Equal identifiers have the
// same number. Compared as bytes, which is code-point order.
class AppID {
 public:
  AppID() noexcept = default;  // the empty identifier
  // Any bytes, made valid UTF-8 (one U+FFFD per maximal invalid subpart) in NFC.
  static AppID of(std::string_view bytes);

  const std::string& str() const noexcept;
  operator const std::string&() const noexcept { return str(); }
  operator std::string_view() const noexcept { return str(); }
  // The same for equal identifiers, and different for different ones.
  std::uint32_t number() const noexcept { return number_; }

  // The read-only face of the string.
  std::size_t size() const noexcept { return str().size(); }
  std::size_t length() const noexcept { return str().length(); }
  char operator[](std::size_t i) const noexcept { return str()[i]; }
  std::string::const_iterator begin() const noexcept { return str().begin(); }
  std::string::const_iterator end() const noexcept { return str().end(); }
  std::string substr(std::size_t from = 0, std::size_t count = std::string::npos) const {
    return str().substr(from, count);
  }
  bool empty() const noexcept { return str().empty(); }
  const char* data() const noexcept { return str().data(); }
  const char* c_str() const noexcept { return str().c_str(); }
  bool starts_with(std::string_view prefix) const noexcept { return str().starts_with(prefix); }
  bool ends_with(std::string_view suffix) const noexcept { return str().ends_with(suffix); }
  std::size_t find(std::string_view text, std::size_t from = 0) const noexcept {
    return str().find(text, from);
  }
  int compare(const AppID& other) const noexcept {
    return number_ == other.number_ ? 0 : str().compare(other.str());
  }
  int compare(std::string_view other) const noexcept { return std::string_view(str()).compare(other); }

  friend bool operator==(const AppID& a, const AppID& b) noexcept { return a.number_ == b.number_; }
  friend bool operator==(const AppID& a, std::string_view b) noexcept { return a.str() == b; }
  friend std::strong_ordering operator<=>(const AppID& a, const AppID& b) noexcept {
    return a.compare(b) <=> 0;
  }
  friend std::ostream& operator<<(std::ostream& out, const AppID& id);

 private:
  explicit AppID(std::uint32_t number) noexcept : number_(number) {}
  std::uint32_t number_ = 0;
};

// One app-in-focus transition of the phone.
struct FocusEvent {
  Timestamp time;
  AppID bundleID;
  bool isStart;

  // Any bytes as the identifier, repaired and composed (see AppID::of).
  FocusEvent(Timestamp time, std::string_view bundleID, bool isStart);
  FocusEvent(Timestamp time, const std::string& bundleID, bool isStart)
      : FocusEvent(time, std::string_view(bundleID), isStart) {}
  FocusEvent(Timestamp time, const char* bundleID, bool isStart)
      : FocusEvent(time, std::string_view(bundleID), isStart) {}
  FocusEvent(Timestamp time, AppID bundleID, bool isStart) noexcept
      : time(time), bundleID(bundleID), isStart(isStart) {}

  // Time, then identifier, then a stop before a start. Inline: sorting a
  // folder's events is most of the comparisons the agent makes.
  friend bool operator<(const FocusEvent& a, const FocusEvent& b) {
    if (a.time != b.time) {
      return a.time < b.time;
    }
    if (int order = a.bundleID.compare(b.bundleID); order != 0) {
      return order < 0;
    }
    return !a.isStart && b.isStart;
  }
  friend bool operator==(const FocusEvent& a, const FocusEvent& b) {
    return a.time == b.time && a.isStart == b.isStart && a.bundleID == b.bundleID;
  }
};

}  // namespace vumo
