#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "vumo/AppNames.h"
#include "vumo/Calendar.h"
#include "vumo/DayReport.h"
#include "vumo/FocusEvent.h"
#include "vumo/RemoteDevice.h"
#include "vumo/ScreenTime.h"
#include "vumo/SyncState.h"
#include "vumo/VumoAPI.h"

namespace vumo {

// The sync engine: chooses the phone, decides the days and uploads each complete one.
class Syncer {
 public:
  struct Failure {
    // notSaved: a day was handled but its record did not reach the disk.
    // streamChanging: the phone's files were being rewritten while the pass
    // read them; nothing was recorded, and a pass a little later reads them
    // again. streamUnreadable: the phone's folder, or a file in it, cannot
    // be read at all; that stays so until someone changes it.
    // peersUnreadable: the sync database, which tells the phone from a Mac,
    // could not be read; no device is chosen without it. streamDamaged: a
    // segment file of the phone is damaged, and its unsent days wait for the
    // Mac to copy it again, for at most damagedHold after its last change.
    enum class Case {
      upload,
      noPermission,
      noStream,
      noPhone,
      notSignedIn,
      notSaved,
      streamChanging,
      streamUnreadable,
      peersUnreadable,
      streamDamaged
    };
    Case kind = Case::upload;
    std::optional<VumoAPI::Error> error;  // upload only: what the service client reported
    // streamUnreadable: the device folder; peersUnreadable: the sync
    // database; streamDamaged: the damaged file.
    std::filesystem::path path;

    static Failure upload(VumoAPI::Error error);
    static Failure of(Case kind);
    static Failure unreadable(std::filesystem::path folder);
    static Failure peersUnreadable(std::filesystem::path database);
    static Failure damaged(std::filesystem::path file);
    // The text the user is shown, worded for the system the core is built for
    // (src/linux/, src/macos/).
    std::string errorDescription() const;
    // The same text for every case whose words hold on any computer; absent
    // for noPermission and noStream, whose words depend on the system.
    std::optional<std::string> commonDescription() const;
    // The service refused the token: the session is over until the user signs in again.
    bool isExpiredSession() const;
    // The network failed or timed out: the network coming back may end it.
    bool isNetwork() const;
    // A failure that usually goes away by itself (the network, a service that is
    // down or busy), so another pass soon is worth it; the rest wait for the user.
    bool passes() const;
    // The service asked the agent to slow down (too many attempts), and how
    // long to wait when it said.
    bool isThrottled() const;
    std::optional<std::chrono::seconds> retryAfter() const;
    friend bool operator==(const Failure&, const Failure&) = default;
  };

  // A device whose folder could not be read whole, left out of the choice
  // because it could not have been the phone.
  struct SetAside {
    enum class Why { changing, unreadable };
    std::string id;
    Why why = Why::changing;
    friend bool operator==(const SetAside&, const SetAside&) = default;
  };

  struct Result {
    std::optional<RemoteDevice> device;
    std::vector<SetAside> setAside;
    std::optional<Timestamp> lastEvent;
    std::vector<DayReport> sent;
    std::vector<std::string> waiting;  // day keys
    std::string message;
    // The phone's damaged files, past their hold: the days went with what
    // could be read of them.
    std::vector<std::filesystem::path> damaged;
  };

  // With summaries, `events` are the phone's events from the first day the
  // pass reports on (or a little before), and `openBefore` the apps open
  // before them; without, every event and nothing open.
  struct Phone {
    RemoteDevice device;
    std::vector<FocusEvent> events;
    std::vector<ScreenTime::OpenApp> openBefore;
    std::optional<Timestamp> firstEvent;  // of the whole history
    std::vector<SetAside> setAside;
    std::vector<ScreenTime::DamagedFile> damaged;
  };

  // How long after a damaged file's last change the phone's unsent days
  // wait: the Mac copies a file again when the phone mirrors more of it,
  // and the phone mirrors at least every day it is used.
  static constexpr std::chrono::hours damagedHold{48};

  struct PendingDays {
    std::vector<Timestamp> send;
    std::vector<Timestamp> waiting;
  };

  // What the next pass would upload, built by the pass's own code, for the
  // user to look at. Nothing keeps what was uploaded, so the last sent day
  // can only be rebuilt from the stream as it is now.
  struct Preview {
    struct Day {
      DayReport report;
      // The exact upload body; empty for a day without usage, which a pass
      // records as done without sending anything.
      Expected<std::string, VumoAPI::Error> body;
    };
    RemoteDevice device;
    std::vector<Day> send;
    std::vector<std::string> waiting;  // day keys
    std::optional<Day> lastSent;       // recomputed
  };

  VumoAPI api;
  Calendar calendar;
  AppNames names;
  SyncState state;
  std::string deviceLabel = "iphone";
  int backfillDays = 30;
  std::optional<std::string> preferredDeviceID;
  std::filesystem::path home = homeFolder();
  // How long a folder's files must hold still to be read, and how long the
  // pass waits for that per folder.
  ScreenTime::Settling settling;
  // The sync state generation (the account) the pass records days for; unset,
  // the one current when run() starts. A pass that waited for a thread while
  // the user signed out and in again is given the generation it was started
  // under, so it records nothing for the next account.
  std::optional<std::uint64_t> generation;
  // What the agent keeps of the stream's files between its passes; unset,
  // every pass decodes every file of every device it looks at.
  std::shared_ptr<ScreenTime::Summaries> summaries;

  Syncer(VumoAPI api, Calendar calendar, AppNames names, SyncState state);

  // The days to send and the days waiting, from the history's first event
  // and its newest event up to now.
  PendingDays pendingDays(std::optional<Timestamp> firstEvent, std::optional<Timestamp> newest,
                          const std::string& deviceID, Timestamp now) const;

  // The newest event not later than `now`: records from the future still
  // count in their own days, but never stand for how far the phone has synced.
  static std::optional<Timestamp> newestEvent(const std::vector<FocusEvent>& events, Timestamp now);

  // The phone, its lastEvent as newestEvent gives it at `now`. A device whose
  // folder cannot be read whole fails the choice only if it could be the
  // phone (a day of it was recorded, its peer row says iOS, or no readable
  // phone is left); any other is set aside, and named in the result.
  Expected<Phone, Failure> readPhone(Timestamp now) const;
  PendingDays pendingDays(const std::vector<FocusEvent>& events, const std::string& deviceID,
                          Timestamp now) const;
  PendingDays pendingDays(const Phone& phone, Timestamp now) const;
  DayReport report(const std::vector<FocusEvent>& events, Timestamp day) const;
  // The same, for one of several days of one event list.
  DayReport report(const ScreenTime::Timeline& timeline, Timestamp day) const;
  // The upload document of a report, as this device label sends it.
  nlohmann::json document(const DayReport& report) const;
  // One whole pass; blocking, made to run off the main thread.
  Expected<Result, Failure> run(Timestamp now);
  // Reads the phone and builds what run(now) would send; sends and records nothing.
  Expected<Preview, Failure> preview(Timestamp now) const;
};

}  // namespace vumo
