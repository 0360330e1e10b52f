#pragma once

#include <array>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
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

// --- Reading a folder again ---

// An app open at a point in time, and since when.
struct OpenApp {
  AppID bundleID;
  Timestamp since = 0;
  friend bool operator==(const OpenApp&, const OpenApp&) = default;
};

// What the agent learnt of the device folders it read: for each segment
// file, its version (device, inode, size, change and modification times) and
// a summary of its events; and for some points in time, the apps open there.
// Kept between passes, so that a pass decodes only the files that changed and
// the files that hold the days it asks for. One for the agent, shared by its
// passes and previews on any thread.
class Summaries {
 public:
  Summaries();
  ~Summaries();
  Summaries(const Summaries&) = delete;
  Summaries& operator=(const Summaries&) = delete;

  struct Size {
    std::size_t files = 0;
    std::size_t points = 0;
  };
  Size size() const;

 private:
  friend class FolderRead;
  struct Folder;
  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<const Folder>> folders_;  // by folder path
  std::uint64_t reads_ = 0;
};

// One reading of a device folder, in two steps. read() brings every file's
// summary up to date: a file whose version is the one summarised is not
// opened, any other is decoded (so is a damaged file, and one holding records
// later than `now`); that answers what the device choice asks. from() then
// gives the events from a day on, decoding only the files that reach it.
// Fails as events() does; without summaries, every file is decoded and
// from() gives the whole folder.
class FolderRead {
 public:
  // What an identifier says of its device (bits); a folder has the union over its events.
  using Marks = unsigned (*)(std::string_view bundleID);

  static Expected<FolderRead, std::error_code> read(const std::filesystem::path& folder, Timestamp now,
                                                    const Settling& settling, Marks marks,
                                                    Summaries* summaries);
  FolderRead(FolderRead&&) noexcept;
  FolderRead& operator=(FolderRead&&) noexcept;
  ~FolderRead();

  std::size_t count() const;                // events in the folder
  std::optional<Timestamp> first() const;   // the oldest
  std::optional<Timestamp> newest() const;  // the newest not later than `now`
  unsigned marks() const;
  const std::vector<DamagedFile>& damaged() const;

  // The events from a point not later than `from` on, sorted, and the apps
  // open before them: the point is the latest kept one that no change of
  // the folder since has moved, or else the beginning. Keeps the apps open at
  // each of `points` (ascending) for later reads. Fails with
  // ReadError::changing when a file changed since read().
  struct Slice {
    std::vector<FocusEvent> events;
    std::vector<OpenApp> openBefore;
  };
  Expected<Slice, std::error_code> from(Timestamp from, const std::vector<Timestamp>& points);

 private:
  struct State;
  explicit FolderRead(std::unique_ptr<State> state);
  std::unique_ptr<State> d_;
};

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
// in FocusEvent order with finite times (as events() returns them). The
// events may be the later part of a list, with the apps open before them.
class Timeline {
 public:
  explicit Timeline(const std::vector<FocusEvent>& events, const std::vector<OpenApp>& openBefore = {});

  const std::vector<FocusEvent>& events() const { return events_; }
  // The same intervals, in the same order, as intervals(events(), from, to, callback).
  void intervals(Timestamp from, Timestamp to, const IntervalCallback& callback) const;
  // The apps open before the first event at or after `at`, by identifier number.
  std::vector<OpenApp> openBefore(Timestamp at) const;

  static constexpr std::size_t stride = 1024;

 private:
  const std::vector<FocusEvent>& events_;
  // The apps open before event i * stride, for each i.
  std::vector<std::vector<OpenApp>> openAt_;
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
