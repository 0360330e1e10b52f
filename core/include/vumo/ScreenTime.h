#pragma once

#include <array>
#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <vector>

#include "vumo/Calendar.h"
#include "vumo/FocusEvent.h"

namespace vumo::ScreenTime {

// --- Stream locations and the event reader ---

// home / Library/Biome
std::filesystem::path biomeRoot(const std::filesystem::path& home = homeFolder());
// home / Library/Biome/streams/restricted/App.InFocus/remote
std::filesystem::path remoteStream(const std::filesystem::path& home = homeFolder());

// The reader's own failures, beside the system's errors of a folder that
// cannot be listed. Neither is about a file's format: a file that is not a
// segment file, or a damaged one, is skipped.
enum class ReadError {
  changing = 1,  // a file kept changing while it was read, and did not settle in time
  unreadable,    // a file of a readable folder could not be read (descriptors, memory, I/O, access)
};
const std::error_category& readErrorCategory();
std::error_code make_error_code(ReadError error);

// The mirror rewrites segment files in place, so a file caught mid-rewrite
// reads short or empty. A file is used only when it held still while it was
// read and had been still for `quiet` before; otherwise it is read again,
// for at most `limit` over the whole folder.
struct Settling {
  std::chrono::milliseconds quiet{1000};
  std::chrono::milliseconds limit{3000};
};

// A segment file whose entry table is damaged (SEGB::End::damaged): the
// records past the damage cannot be read. Read whole and settled, so it has
// stayed so over the quiet window.
struct DamagedFile {
  std::filesystem::path path;
  Timestamp modified = 0;  // its last change
  friend bool operator==(const DamagedFile&, const DamagedFile&) = default;
};

// Every focus event of one device folder, sorted. Fails with the file
// system's error when the folder cannot be listed, and with a ReadError when
// one of its files could not be read whole: never with the events of part
// of the folder. A damaged file gives the records before its damage, and is
// added to `damaged` when given.
Expected<std::vector<FocusEvent>, std::error_code> events(const std::filesystem::path& inDeviceFolder,
                                                          const Settling& settling = {},
                                                          std::vector<DamagedFile>* damaged = nullptr);

// --- Intervals and totals ---

inline constexpr double slotLength = 900.0;

struct SlotKey {
  int slot = 0;
  std::string bundleID;
  friend bool operator==(const SlotKey&, const SlotKey&) = default;
};

struct SlotKeyHash {
  std::size_t operator()(const SlotKey& key) const noexcept;
};

// System screens that never count as app usage.
inline constexpr std::array<std::string_view, 5> excluded = {
    "com.apple.ScreenshotServicesService", "com.apple.control-center", "com.apple.ScreenTimeUnlock",
    "com.apple.CarPlaySplashScreen", "com.apple.PosterBoard"};
inline constexpr std::array<std::string_view, 1> excludedPrefixes = {"com.apple.springboard"};

bool isExcluded(std::string_view bundleID);

using IntervalCallback = std::function<void(const std::string& bundleID, Timestamp start, Timestamp end)>;

// Pairs starts with stops per app and reports each interval clipped to [from, to],
// in the order of the closing stops. Events must be in FocusEvent order.
void intervals(const std::vector<FocusEvent>& events, Timestamp from, Timestamp to,
               const IntervalCallback& callback);

// The events of one device with the apps open at every `stride`-th event,
// so that a day's intervals start from the day's own events instead of the
// first event of the whole history: the sessions open at the day's start are
// found from the nearest point before it. Built once per event list, in one
// sweep; refers to `events`, which must outlive it, and expects them
// in FocusEvent order with finite times (as events() returns them).
class Timeline {
 public:
  explicit Timeline(const std::vector<FocusEvent>& events);

  const std::vector<FocusEvent>& events() const { return events_; }
  // The same intervals, in the same order, as intervals(events(), from, to, callback).
  void intervals(Timestamp from, Timestamp to, const IntervalCallback& callback) const;

  static constexpr std::size_t stride = 1024;

 private:
  struct Open {
    AppID bundleID;
    Timestamp time;
  };
  const std::vector<FocusEvent>& events_;
  // The apps open before event i * stride, for each i.
  std::vector<std::vector<Open>> openAt_;
};

using AppSeconds = std::unordered_map<std::string, double>;
using SlotSeconds = std::unordered_map<SlotKey, double, SlotKeyHash>;

AppSeconds secondsPerApp(const std::vector<FocusEvent>& events, Timestamp day, const Calendar& calendar);
SlotSeconds secondsPerSlot(const std::vector<FocusEvent>& events, Timestamp day, const Calendar& calendar);

// Both of a day's totals from one reading of its intervals; each equal to
// what secondsPerApp and secondsPerSlot give.
struct DaySeconds {
  AppSeconds apps;
  SlotSeconds slots;
};
DaySeconds secondsOfDay(const Timeline& timeline, Timestamp day, const Calendar& calendar);

}  // namespace vumo::ScreenTime

template <>
struct std::is_error_code_enum<vumo::ScreenTime::ReadError> : std::true_type {};
