#pragma once

#include <string>

#include "vumo/Common.h"

namespace vumo {

// One app-in-focus transition of the phone.
struct FocusEvent {
  Timestamp time;
  std::string bundleID;  // NFC UTF-8; compared as bytes, which is code-point order
  bool isStart;

  FocusEvent(Timestamp time, std::string bundleID, bool isStart);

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
