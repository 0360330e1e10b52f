// Any event list, in any order and with any times, gives a well-formed day report.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "vumo/AppNames.h"
#include "vumo/Calendar.h"
#include "vumo/DayReport.h"

namespace {

const char* const zones[] = {"UTC", "America/Sao_Paulo", "America/New_York", "Asia/Kathmandu"};
// The last two ids hold a non-ASCII letter and a letter with a separate combining accent, so
// normalisation has something to change.
const char* const ids[] = {
    "com.apple.mobilesafari", "br.com.nubank.nu",     "com.nu.iphone", "com.apple.springboard", "", "...",
    "com.example.\xC3\x9F",   "com.example.e\xCC\x81"};

struct Reader {
  const std::uint8_t* data;
  std::size_t size;

  // All or nothing: with fewer than n bytes left, neither out nor the position changes. memcpy
  // copes with input that is not aligned for a double.
  bool take(void* out, std::size_t n) {
    if (size < n) {
      return false;
    }
    std::memcpy(out, data, n);
    data += n;
    size -= n;
    return true;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Reader in{data, size};
  std::uint8_t zone = 0;
  double day = 0;
  // Nine bytes lead the input; anything shorter builds no report. day is any bit pattern, NaN
  // included.
  if (!in.take(&zone, 1) || !in.take(&day, sizeof day)) {
    return 0;
  }
  static const std::vector<vumo::Calendar> calendars = [] {
    std::vector<vumo::Calendar> all;
    for (const char* name : zones) {
      all.push_back(vumo::Calendar::named(name).value());
    }
    return all;
  }();
  const vumo::Calendar& calendar = calendars[zone % calendars.size()];
  // Times are either raw doubles or small steps from the day, so both far and near values occur.
  std::vector<vumo::FocusEvent> events;
  std::uint8_t header = 0;
  while (in.take(&header, 1)) {
    double time = 0;
    if (header & 0x80) {
      if (!in.take(&time, sizeof time)) {
        break;
      }
    } else {
      std::int16_t step = 0;
      if (!in.take(&step, sizeof step)) {
        break;
      }
      // step spans -32768 to 32767, about 2.8 days either side of day; a step of 120 is 900
      // seconds, one whole slot.
      time = day + step * 7.5;
    }
    // Bits 1 to 3 pick the id and bit 0 is the flag: header 0x0D gives index 6, the seventh id,
    // with true.
    events.emplace_back(time, ids[(header >> 1) % (sizeof ids / sizeof *ids)], (header & 1) != 0);
  }
  const vumo::AppNames names(vumo::AppNames::builtIn());
  const vumo::DayReport report = vumo::DayReport::build(events, day, calendar, names);
  for (const auto& [name, seconds] : report.apps) {
    if (seconds <= 0) {
      __builtin_trap();
    }
  }
  // A day has 96 slots of 900 seconds, and a slot without apps must be left out.
  for (const auto& [slot, apps] : report.slots) {
    if (slot < 0 || slot > 95 || apps.empty()) {
      __builtin_trap();
    }
    for (const auto& [name, seconds] : apps) {
      if (seconds <= 0 || seconds > 900) {
        __builtin_trap();
      }
    }
  }
  (void)report.payload("iphone").dump();
  return 0;
}
