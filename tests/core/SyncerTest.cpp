#include "vumo/Syncer.h"

#include <date/tz.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "DirectClient.h"
#include "FileAccess.h"
#include "StreamTree.h"
#include "TempDir.h"
#include "vumo/Devices.h"
#include "vumo/ScreenTime.h"

namespace vumo {

void PrintTo(const Syncer::Failure& failure, std::ostream* out) {
  *out << "Failure(" << static_cast<int>(failure.kind) << ", \"" << failure.errorDescription() << "\")";
}

void PrintTo(const Syncer::SetAside& device, std::ostream* out) {
  *out << device.id << (device.why == Syncer::SetAside::Why::changing ? " (changing)" : " (unreadable)");
}

namespace {

// A wall-clock time in a zone, as a timestamp; the earlier instant when ambiguous.
Timestamp local(const char* zone, int y, int mo, int d, int h = 0, int mi = 0) {
  const auto* tz = date::locate_zone(zone);
  const auto wall =
      date::local_days{date::year{y} / mo / d} + std::chrono::hours{h} + std::chrono::minutes{mi};
  const auto sys = tz->to_sys(wall, date::choose::earliest);
  return static_cast<double>(sys.time_since_epoch().count()) - referenceEpochUnix;
}

Calendar calendarIn(const char* zone) {
  auto calendar = Calendar::named(zone);
  if (!calendar) {
    throw std::runtime_error(std::string("no zone ") + zone);
  }
  return *calendar;
}

// An engine that can never reach a service: anything that tries to upload fails the pass.
Syncer makeSyncer(const char* zone, UserDefaults& defaults, const std::filesystem::path& home,
                  std::optional<std::string> token = std::string("token")) {
  Syncer syncer(test::directClient("http://127.0.0.1:9", std::move(token), "VumoApp/mac"), calendarIn(zone),
                AppNames(AppNames::Table{}), SyncState(defaults));
  syncer.home = home;
  return syncer;
}

std::vector<std::string> keys(const std::vector<Timestamp>& days, const Calendar& calendar) {
  std::vector<std::string> result;
  for (Timestamp day : days) {
    result.push_back(DayReport::isoDay(day, calendar));
  }
  return result;
}

std::vector<std::string> dayRange(const char* zone, int y, int mo, int from, int to) {
  const Calendar calendar = calendarIn(zone);
  std::vector<std::string> result;
  for (int d = from; d <= to; ++d) {
    result.push_back(DayReport::isoDay(local(zone, y, mo, d, 12), calendar));
  }
  return result;
}

// --- Failure texts ---

// What each failure says, and how the agent reacts to it: another pass soon
// for what passes by itself, a pass when the network returns for the
// network's own failures, a sign-out for a refused token.
TEST(SyncerFailure, TextsAndKinds) {
  using Case = Syncer::Failure::Case;
  using APIError = VumoAPI::APIError;
  const auto upload = [](VumoAPI::Error error) { return Syncer::Failure::upload(std::move(error)); };
  const struct {
    Syncer::Failure failure;
    const char* text;
    bool passes, network, expired;
  } cases[] = {
      {upload(APIError::network("tempo esgotado")), "Sem conexão com o Vumo (tempo esgotado).", true, true,
       false},
      {upload(APIError::server(500, "oops")), "O Vumo respondeu com erro 500.", true, false, false},
      {upload(APIError::server(503, "")), "O Vumo respondeu com erro 503.", true, false, false},
      {upload(APIError::server(599, "")), "O Vumo respondeu com erro 599.", true, false, false},
      {upload(APIError::tooManyAttempts()), "Muitas tentativas. Aguarde alguns minutos.", true, false, false},
      // The desktop's proxy may let the next pass by; the network itself is there.
      {upload(APIError::proxyRefused("proxy.escola.br")),
       "O proxy proxy.escola.br recusou a conexão com o Vumo.", true, false, false},
      {upload(APIError::server(422, "bad_date")), "O Vumo respondeu com erro 422.", false, false, false},
      {upload(APIError::server(307, "")), "O Vumo respondeu com erro 307.", false, false, false},
      {upload(APIError::server(600, "")), "O Vumo respondeu com erro 600.", false, false, false},
      {upload(APIError::unauthorized()), "Sessão expirada. Entre de novo.", false, false, true},
      {upload(APIError::invalidCredentials()), "E-mail ou senha incorretos.", false, false, false},
      {upload(VumoAPI::CodingError{"ilegível"}), "ilegível", false, false, false},
      // Worded for the system the core is built for, here Linux's.
      {Syncer::Failure::of(Case::noPermission), "Sem permissão para ler a pasta Library/Biome.", false, false,
       false},
      {Syncer::Failure::of(Case::noStream),
       "A pasta Library/Biome não tem o Tempo de Uso de nenhum aparelho.", false, false, false},
      {Syncer::Failure::of(Case::noPhone), "Nenhum iPhone com uso de apps sincronizado foi encontrado.",
       false, false, false},
      {Syncer::Failure::of(Case::notSignedIn), "Entre na sua conta do Vumo.", false, false, false},
      {Syncer::Failure::of(Case::streamChanging),
       "Os dados do iPhone estão sendo atualizados e serão lidos de novo em instantes.", true, false, false},
      {Syncer::Failure::peersUnreadable("/home/ana/Library/Biome/sync/sync.db"),
       "Não foi possível ler /home/ana/Library/Biome/sync/sync.db, que diz qual aparelho é o iPhone e qual é "
       "um Mac; nada foi enviado.",
       false, false, false},
      // One that will not read waits for someone to mend it, not for another pass.
      {Syncer::Failure::unreadable("/home/ana/Library/Biome/streams/restricted/App.InFocus/remote/X"),
       "Não foi possível ler os dados do aparelho em "
       "/home/ana/Library/Biome/streams/restricted/App.InFocus/remote/X. Verifique as permissões da pasta "
       "e dos arquivos dentro dela.",
       false, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.failure.errorDescription(), c.text);
    // Only the two texts that name the system's own folders are worded per system.
    const bool namesTheMac = c.failure.kind == Case::noPermission || c.failure.kind == Case::noStream;
    EXPECT_EQ(c.failure.commonDescription(), namesTheMac ? std::nullopt : std::optional<std::string>(c.text))
        << c.text;
    EXPECT_EQ(c.failure.passes(), c.passes) << c.text;
    EXPECT_EQ(c.failure.isNetwork(), c.network) << c.text;
    EXPECT_EQ(c.failure.isExpiredSession(), c.expired) << c.text;
  }
}

// --- Pending days ---

struct PendingCase {
  const char* name;
  const char* zone;
  Timestamp now;
  std::vector<Timestamp> eventTimes;
  std::optional<Timestamp> lastSent;
  std::vector<std::string> send;
  std::vector<std::string> waiting;
  int backfillDays = 30;
};

constexpr const char* sp = "America/Sao_Paulo";
constexpr const char* berlin = "Europe/Berlin";

template <class T>
std::vector<T> concat(std::vector<T> a, const std::vector<T>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(SyncerPendingDays, Table) {
  const Timestamp now = local(sp, 2025, 3, 10, 15);
  const Timestamp first = local(sp, 2025, 3, 1, 8);
  const PendingCase cases[] = {
      {"no events", sp, now, {}, std::nullopt, {}, {}},
      {"complete days up to yesterday",
       sp,
       now,
       {first, local(sp, 2025, 3, 10, 9)},
       std::nullopt,
       dayRange(sp, 2025, 3, 1, 9),
       {}},
      {"the last event's day and later wait",
       sp,
       now,
       {first, local(sp, 2025, 3, 8, 22)},
       std::nullopt,
       dayRange(sp, 2025, 3, 1, 7),
       dayRange(sp, 2025, 3, 8, 9)},
      // A phone whose clock was once set ahead: its days still wait as they would without that record.
      {"a record from months ahead",
       sp,
       now,
       {first, local(sp, 2025, 3, 8, 22), local(sp, 2025, 11, 8, 9)},
       std::nullopt,
       dayRange(sp, 2025, 3, 1, 7),
       dayRange(sp, 2025, 3, 8, 9)},
      {"only records from the future", sp, now, {local(sp, 2025, 11, 8, 9)}, std::nullopt, {}, {}},
      {"after the last sent day",
       sp,
       now,
       {first, local(sp, 2025, 3, 10, 9)},
       local(sp, 2025, 3, 5),
       dayRange(sp, 2025, 3, 6, 9),
       {}},
      {"a last sent day that is not a day start still means the next day",
       sp,
       now,
       {first, local(sp, 2025, 3, 10, 9)},
       local(sp, 2025, 3, 5, 15, 30),
       dayRange(sp, 2025, 3, 6, 9),
       {}},
      {"last sent yesterday", sp, now, {first, local(sp, 2025, 3, 10, 9)}, local(sp, 2025, 3, 9), {}, {}},
      {"last sent today or later",
       sp,
       now,
       {first, local(sp, 2025, 3, 10, 9)},
       local(sp, 2025, 3, 12),
       {},
       {}},
      {"a last sent day before the backfill window",
       sp,
       now,
       {local(sp, 2024, 11, 1, 8), local(sp, 2025, 3, 10, 9)},
       local(sp, 2024, 12, 1),
       concat(dayRange(sp, 2025, 2, 8, 28), dayRange(sp, 2025, 3, 1, 9)),
       {}},
      {"history of 100 days goes back exactly 30",
       sp,
       now,
       {now - 100 * 86400.0, local(sp, 2025, 3, 10, 9)},
       std::nullopt,
       concat(dayRange(sp, 2025, 2, 8, 28), dayRange(sp, 2025, 3, 1, 9)),
       {}},
      {"a smaller backfill",
       sp,
       now,
       {now - 100 * 86400.0, local(sp, 2025, 3, 10, 9)},
       std::nullopt,
       dayRange(sp, 2025, 3, 8, 9),
       {},
       2},
      {"only events of today",
       sp,
       now,
       {local(sp, 2025, 3, 10, 8), local(sp, 2025, 3, 10, 9)},
       std::nullopt,
       {},
       {}},
      {"events only in the future", sp, now, {local(sp, 2025, 4, 1, 8)}, std::nullopt, {}, {}},
      {"idle phone: every day since the last event waits",
       sp,
       now,
       {local(sp, 2025, 3, 7, 8), local(sp, 2025, 3, 7, 9)},
       std::nullopt,
       {},
       dayRange(sp, 2025, 3, 7, 9)},
      // Midnight does not exist on 2018-11-04 in São Paulo; that day starts at 01:00,
      // the next one at 00:00 again.
      {"a day whose midnight is skipped",
       sp,
       local(sp, 2018, 11, 6, 12),
       {local(sp, 2018, 11, 2, 8), local(sp, 2018, 11, 6, 9)},
       std::nullopt,
       dayRange(sp, 2018, 11, 2, 5),
       {}},
      {"after a last sent day just before the skipped midnight",
       sp,
       local(sp, 2018, 11, 7, 12),
       {local(sp, 2018, 11, 2, 8), local(sp, 2018, 11, 7, 9)},
       local(sp, 2018, 11, 3),
       dayRange(sp, 2018, 11, 4, 6),
       {}},
      {"today's midnight is skipped",
       sp,
       local(sp, 2018, 11, 4, 12),
       {local(sp, 2018, 10, 1, 8), local(sp, 2018, 11, 4, 9)},
       std::nullopt,
       concat(dayRange(sp, 2018, 10, 5, 31), dayRange(sp, 2018, 11, 1, 3)),
       {}},
      {"the day clocks go back in São Paulo",
       sp,
       local(sp, 2019, 2, 18, 12),
       {local(sp, 2019, 2, 15, 8), local(sp, 2019, 2, 18, 9)},
       std::nullopt,
       dayRange(sp, 2019, 2, 15, 17),
       {}},
      {"spring forward and fall back in Berlin",
       berlin,
       local(berlin, 2025, 10, 28, 12),
       {local(berlin, 2025, 9, 1, 8), local(berlin, 2025, 10, 27, 9)},
       local(berlin, 2025, 10, 24),
       dayRange(berlin, 2025, 10, 25, 26),
       dayRange(berlin, 2025, 10, 27, 27)},
      {"the short day in Berlin",
       berlin,
       local(berlin, 2025, 4, 1, 12),
       {local(berlin, 2025, 3, 28, 8), local(berlin, 2025, 4, 1, 9)},
       std::nullopt,
       concat(dayRange(berlin, 2025, 3, 28, 31), {}),
       {}},
  };
  for (const PendingCase& c : cases) {
    MemoryDefaults defaults;
    test::TempDir home;
    Syncer syncer = makeSyncer(c.zone, defaults, home.path());
    syncer.backfillDays = c.backfillDays;
    if (c.lastSent) {
      syncer.state.setLastSentDay(*c.lastSent, "PHONE");
    }
    std::vector<FocusEvent> events;
    for (Timestamp t : c.eventTimes) {
      events.emplace_back(t, "com.example.app", true);
    }
    const Syncer::PendingDays days = syncer.pendingDays(events, "PHONE", c.now);
    EXPECT_EQ(keys(days.send, syncer.calendar), c.send) << c.name;
    EXPECT_EQ(keys(days.waiting, syncer.calendar), c.waiting) << c.name;
    // Every day handed on is the first instant of its calendar day.
    for (const auto* list : {&days.send, &days.waiting}) {
      for (Timestamp day : *list) {
        EXPECT_EQ(day, syncer.calendar.startOfDay(day))
            << c.name << " " << DayReport::isoDay(day, syncer.calendar);
      }
    }
    // Another device's last sent day does not count.
    EXPECT_EQ(syncer.pendingDays(events, "OTHER", c.now).send.size() >= days.send.size(), true) << c.name;
  }
}

TEST(SyncerPendingDays, SkippedMidnightDayStartsAtOne) {
  MemoryDefaults defaults;
  test::TempDir home;
  Syncer syncer = makeSyncer(sp, defaults, home.path());
  const std::vector<FocusEvent> events = {{local(sp, 2018, 11, 2, 8), "a", true},
                                          {local(sp, 2018, 11, 6, 9), "a", false}};
  const auto days = syncer.pendingDays(events, "PHONE", local(sp, 2018, 11, 6, 12));
  const std::vector<Timestamp> expected = {local(sp, 2018, 11, 2), local(sp, 2018, 11, 3),
                                           local(sp, 2018, 11, 4, 1), local(sp, 2018, 11, 5)};
  EXPECT_EQ(days.send, expected);
}

// --- Choosing the phone ---

const std::string macID = "00000000-0000-0000-0000-00000000000A";
const std::string iosID = "11111111-1111-1111-1111-11111111111B";
const std::string unknownID = "22222222-2222-2222-2222-22222222222C";
const std::string secondIosID = "33333333-3333-3333-3333-33333333333D";

// Later than every event the phone tests write.
const Timestamp afterEvents = local(sp, 2026, 1, 1);

std::vector<FocusEvent> phoneDay(Timestamp start, Timestamp end, const std::string& app = "com.example.app") {
  return {{start, "com.apple.springboard", true},
          {start, "com.apple.springboard", false},
          {start, app, true},
          {end, app, false}};
}

std::vector<FocusEvent> watchDay(Timestamp start, Timestamp end) {
  return {{start, "com.apple.NanoTimer", true}, {end, "com.apple.NanoTimer", false}};
}

// The devices in the order the stream folder lists them.
std::vector<std::string> listingOrder(const std::filesystem::path& home) {
  std::vector<std::string> ids;
  if (auto devices = Devices::remote(home)) {
    for (const auto& device : *devices) {
      ids.push_back(device.id);
    }
  }
  return ids;
}

TEST(SyncerReadPhone, TheMostRecentlyActivePhoneLikeDeviceWins) {
  test::TempDir home;
  test::StreamTree tree{home.path()};
  const Timestamp day = local(sp, 2025, 3, 10);
  tree.writeDevice(macID, phoneDay(day + 3600, day + 12 * 3600));  // latest, but a Mac
  tree.addPeer(macID, 3);
  tree.writeDevice(iosID,
                   {{day + 3600, "com.example.app", true}, {day + 10 * 3600, "com.example.app", false}});
  tree.addPeer(iosID, 2);
  tree.writeDevice(unknownID, phoneDay(day + 3600, day + 11 * 3600));

  MemoryDefaults defaults;
  Syncer syncer = makeSyncer(sp, defaults, home.path());
  auto phone = syncer.readPhone(afterEvents);
  ASSERT_TRUE(phone) << phone.error().errorDescription();
  EXPECT_EQ(phone->device.id, unknownID);
  EXPECT_EQ(phone->device.kind, RemoteDevice::Kind::unknown);
  EXPECT_EQ(phone->device.lastEvent, day + 11 * 3600);
  EXPECT_EQ(phone->events.size(), 4u);
  EXPECT_EQ(phone->events.back().time, day + 11 * 3600);
}

TEST(SyncerReadPhone, OnEqualLastEventsTheFirstListedStays) {
  test::TempDir home;
  test::StreamTree tree{home.path()};
  const Timestamp day = local(sp, 2025, 3, 10);
  tree.writeDevice(iosID, phoneDay(day + 3600, day + 10 * 3600, "com.a"));
  tree.writeDevice(secondIosID, phoneDay(day + 7200, day + 10 * 3600, "com.b"));
  tree.addPeer(iosID, 2);
  tree.addPeer(secondIosID, 2);
  const auto order = listingOrder(home.path());
  ASSERT_EQ(order.size(), 2u);

  MemoryDefaults defaults;
  auto phone = makeSyncer(sp, defaults, home.path()).readPhone(afterEvents);
  ASSERT_TRUE(phone);
  EXPECT_EQ(phone->device.id, order.front());
}

TEST(SyncerReadPhone, Choices) {
  const Timestamp day = local(sp, 2025, 3, 10);
  struct Device {
    std::string id;
    std::optional<int> platform;
    std::vector<FocusEvent> events;
    bool folder = true;
  };
  const struct {
    const char* name;
    std::vector<Device> devices;
    std::optional<std::string> preferred;
    std::optional<std::string> chosen;  // absent: noPhone
  } cases[] = {
      {"preferred device not in the list", {{iosID, 2, phoneDay(day, day + 60)}}, unknownID, std::nullopt},
      {"preferred device chosen although older",
       {{iosID, 2, phoneDay(day, day + 60)}, {secondIosID, 2, phoneDay(day, day + 600)}},
       iosID,
       iosID},
      {"preferred device that is a Mac", {{macID, 3, phoneDay(day, day + 60)}}, macID, std::nullopt},
      {"an iOS device that looks like a watch",
       {{iosID, 2, watchDay(day, day + 60)}},
       std::nullopt,
       std::nullopt},
      {"an iOS device needs no phone hint",
       {{iosID, 2, {{day, "com.example.app", true}, {day + 60, "com.example.app", false}}}},
       std::nullopt,
       iosID},
      {"an unknown device without phone hints",
       {{unknownID, std::nullopt, {{day, "com.example.app", true}}}},
       std::nullopt,
       std::nullopt},
      {"platform 1 counts as unknown",
       {{unknownID, 1, {{day, "com.example.app", true}}}, {iosID, 2, phoneDay(day - 86400, day - 86000)}},
       std::nullopt,
       iosID},
      {"a watch is skipped even when newer",
       {{unknownID, std::nullopt, watchDay(day, day + 9000)}, {iosID, 2, phoneDay(day, day + 60)}},
       std::nullopt,
       iosID},
      {"a device without events is skipped",
       {{iosID, 2, {}}, {secondIosID, 2, phoneDay(day, day + 60)}},
       std::nullopt,
       secondIosID},
      {"a listed name that is a file, not a folder",
       {{iosID, 2, {}, false}, {secondIosID, 2, phoneDay(day, day + 60)}},
       std::nullopt,
       secondIosID},
      {"only a Mac", {{macID, 3, phoneDay(day, day + 60)}}, std::nullopt, std::nullopt},
      {"a record from the future does not make a device the newest",
       {{iosID, 2, concat(phoneDay(day, day + 60), phoneDay(afterEvents + 86400, afterEvents + 90000))},
        {secondIosID, 2, phoneDay(day, day + 600)}},
       std::nullopt,
       secondIosID},
      {"a device with only records from the future is still a phone",
       {{iosID, 2, phoneDay(afterEvents + 86400, afterEvents + 90000)}},
       std::nullopt,
       iosID},
  };
  for (const auto& c : cases) {
    test::TempDir home;
    test::StreamTree tree{home.path()};
    for (const Device& device : c.devices) {
      if (device.folder) {
        tree.writeDevice(device.id, device.events);
      } else {
        std::filesystem::create_directories(ScreenTime::remoteStream(home.path()));
        std::ofstream(ScreenTime::remoteStream(home.path()) / device.id) << "not a folder";
      }
      if (device.platform) {
        tree.addPeer(device.id, *device.platform);
      }
    }
    MemoryDefaults defaults;
    Syncer syncer = makeSyncer(sp, defaults, home.path());
    syncer.preferredDeviceID = c.preferred;
    auto phone = syncer.readPhone(afterEvents);
    if (c.chosen) {
      ASSERT_TRUE(phone) << c.name << ": " << phone.error().errorDescription();
      EXPECT_EQ(phone->device.id, *c.chosen) << c.name;
    } else {
      ASSERT_FALSE(phone) << c.name << ": chose " << phone->device.id;
      EXPECT_EQ(phone.error(), Syncer::Failure::of(Syncer::Failure::Case::noPhone)) << c.name;
    }
  }
}

// Its last event is the newest one up to now, and without one it is absent.
TEST(SyncerReadPhone, LastEventIsTheNewestUpToNow) {
  test::TempDir home;
  test::StreamTree tree{home.path()};
  const Timestamp day = local(sp, 2025, 3, 10);
  tree.writeDevice(iosID, concat(phoneDay(day + 3600, day + 11 * 3600),
                                 phoneDay(day + 250 * 86400, day + 250 * 86400 + 60)));
  tree.addPeer(iosID, 2);
  MemoryDefaults defaults;
  const Syncer syncer = makeSyncer(sp, defaults, home.path());
  EXPECT_EQ(syncer.readPhone(day + 12 * 3600)->device.lastEvent, day + 11 * 3600);
  EXPECT_EQ(syncer.readPhone(day + 11 * 3600)->device.lastEvent, day + 11 * 3600);
  EXPECT_EQ(syncer.readPhone(day)->device.lastEvent, std::nullopt);
  EXPECT_EQ(syncer.readPhone(day + 251 * 86400)->device.lastEvent, day + 250 * 86400 + 60);
}

// Touches the files it is given at once, then keeps touching them until it
// is destroyed, so that they never hold still long enough to be read.
class Toucher {
 public:
  explicit Toucher(std::vector<std::filesystem::path> files) : files_(std::move(files)) {
    if (!files_.empty()) {
      touch();
      thread_ = std::thread([this] {
        while (!stop_) {
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
          touch();
        }
      });
    }
  }
  ~Toucher() {
    stop_ = true;
    if (thread_.joinable()) {
      thread_.join();
    }
  }
  Toucher(const Toucher&) = delete;
  Toucher& operator=(const Toucher&) = delete;

 private:
  void touch() const {
    for (const auto& file : files_) {
      std::error_code ignored;
      std::filesystem::last_write_time(file, std::filesystem::file_time_type::clock::now(), ignored);
    }
  }

  std::vector<std::filesystem::path> files_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// A folder that cannot be read whole (its files keep changing, or one of
// them or the folder itself cannot be read) is never taken for part of a
// device's events. It holds back the pass only when it could be the phone's:
// a day of that device was recorded, its peer row says iOS, or no readable
// phone is left. Otherwise the phone is chosen and the other device named.
TEST(SyncerReadPhone, FoldersThatCannotBeReadWhole) {
  using Why = Syncer::SetAside::Why;
  enum class Fault { none, changing, unreadableFile, unreadableFolder };
  const Timestamp day = local(sp, 2025, 3, 10);
  const std::string watchID = "44444444-4444-4444-4444-44444444444E";
  struct Device {
    std::string id;
    std::optional<int> platform;
    std::vector<FocusEvent> events;
    Fault fault = Fault::none;
    bool recorded = false;  // a day of it was sent before
  };
  const auto phone = [&](const std::string& id, std::optional<int> platform = 2) {
    return Device{id, platform, phoneDay(day, day + 600)};
  };
  const auto watch = [&](Fault fault, std::optional<int> platform = 4) {
    return Device{watchID, platform, watchDay(day, day + 9000), fault};
  };
  struct Case {
    const char* name;
    std::vector<Device> devices;
    std::optional<std::string> chosen;  // absent: the pass fails with `failure`
    std::vector<Syncer::SetAside> setAside = {};
    std::optional<Syncer::Failure::Case> failure = std::nullopt;
    std::string unreadable = {};  // the folder a streamUnreadable failure names
    std::optional<std::string> preferred = std::nullopt;
  };
  const Case cases[] = {
      {"a watch whose files keep changing",
       {watch(Fault::changing), phone(iosID)},
       iosID,
       {{watchID, Why::changing}}},
      {"a watch file that cannot be read",
       {watch(Fault::unreadableFile), phone(iosID)},
       iosID,
       {{watchID, Why::unreadable}}},
      {"a watch folder that cannot be listed",
       {phone(iosID), watch(Fault::unreadableFolder)},
       iosID,
       {{watchID, Why::unreadable}}},
      {"without peer rows, beside a phone known by its events",
       {watch(Fault::unreadableFile, std::nullopt), phone(unknownID, std::nullopt)},
       unknownID,
       {{watchID, Why::unreadable}}},
      {"a Mac's folder is never read", {Device{macID, 3, {}, Fault::unreadableFolder}, phone(iosID)}, iosID},
      {"another device than the preferred one is never read",
       {watch(Fault::unreadableFile), phone(iosID)},
       iosID,
       {},
       std::nullopt,
       {},
       iosID},
      {"an iOS peer whose file cannot be read",
       {phone(iosID), Device{secondIosID, 2, phoneDay(day, day + 9000), Fault::unreadableFile}},
       std::nullopt,
       {},
       Syncer::Failure::Case::streamUnreadable,
       secondIosID},
      {"an iOS peer whose folder cannot be listed",
       {phone(iosID), Device{secondIosID, 2, phoneDay(day, day + 9000), Fault::unreadableFolder}},
       std::nullopt,
       {},
       Syncer::Failure::Case::streamUnreadable,
       secondIosID},
      {"an iOS peer whose files keep changing",
       {phone(iosID), Device{secondIosID, 2, phoneDay(day, day + 9000), Fault::changing}},
       std::nullopt,
       {},
       Syncer::Failure::Case::streamChanging},
      {"a device of a recorded day",
       {Device{unknownID, std::nullopt, phoneDay(day, day + 9000), Fault::changing, true}, phone(iosID)},
       std::nullopt,
       {},
       Syncer::Failure::Case::streamChanging},
      {"no readable phone left",
       {watch(Fault::changing)},
       std::nullopt,
       {},
       Syncer::Failure::Case::streamChanging},
      {"no readable phone left but a Mac",
       {Device{macID, 3, phoneDay(day, day + 60)}, watch(Fault::unreadableFile)},
       std::nullopt,
       {},
       Syncer::Failure::Case::streamUnreadable,
       watchID},
      {"of two that could be the phone, the one that will not read is named",
       {Device{iosID, 2, phoneDay(day, day + 600), Fault::changing},
        Device{secondIosID, 2, phoneDay(day, day + 600), Fault::unreadableFile}},
       std::nullopt,
       {},
       Syncer::Failure::Case::streamUnreadable,
       secondIosID},
  };
  test::ObeyFilePermissions obey;
  ASSERT_TRUE(obey.active());
  for (const Case& c : cases) {
    test::TempDir home;
    test::StreamTree tree{home.path()};
    MemoryDefaults defaults;
    Syncer syncer = makeSyncer(sp, defaults, home.path());
    // Short enough for a table; a file touched every 20 ms never holds still for it.
    syncer.settling = {std::chrono::milliseconds(500), std::chrono::milliseconds(700)};
    syncer.preferredDeviceID = c.preferred;
    std::vector<std::filesystem::path> touched;
    std::vector<std::filesystem::path> locked;
    for (const Device& device : c.devices) {
      tree.writeDevice(device.id, device.events);
      if (device.platform) {
        tree.addPeer(device.id, *device.platform);
      }
      if (device.recorded) {
        syncer.state.setLastSentDay(day - 86400, device.id);
      }
      const std::filesystem::path folder = ScreenTime::remoteStream(home.path()) / device.id;
      switch (device.fault) {
        case Fault::none:
          break;
        case Fault::changing:
          touched.push_back(folder / "1");
          break;
        case Fault::unreadableFile:
          locked.push_back(folder / "1");
          break;
        case Fault::unreadableFolder:
          locked.push_back(folder);
          break;
      }
    }
    for (const auto& path : locked) {
      ASSERT_EQ(::chmod(path.c_str(), 0), 0) << c.name;
    }
    std::optional<Expected<Syncer::Phone, Syncer::Failure>> phone;
    {
      Toucher toucher(touched);
      phone = syncer.readPhone(afterEvents);
    }
    for (const auto& path : locked) {
      ::chmod(path.c_str(), 0700);
    }
    if (c.chosen) {
      EXPECT_TRUE(*phone) << c.name << ": " << (*phone).error().errorDescription();
      if (*phone) {
        EXPECT_EQ((*phone)->device.id, *c.chosen) << c.name;
        EXPECT_EQ((*phone)->setAside, c.setAside) << c.name;
      }
      continue;
    }
    EXPECT_FALSE(*phone) << c.name << ": chose " << (*phone)->device.id;
    if (*phone) {
      continue;
    }
    if (*c.failure == Syncer::Failure::Case::streamUnreadable) {
      const auto folder = ScreenTime::remoteStream(home.path()) / c.unreadable;
      EXPECT_EQ((*phone).error(), Syncer::Failure::unreadable(folder)) << c.name;
      EXPECT_NE((*phone).error().errorDescription().find(folder.string()), std::string::npos) << c.name;
    } else {
      EXPECT_EQ((*phone).error(), Syncer::Failure::of(*c.failure)) << c.name;
    }
  }
}

// A pass goes on past a device it set aside, and says which one.
TEST(SyncerRun, NamesTheDeviceSetAside) {
  test::TempDir home;
  test::StreamTree tree{home.path()};
  const Timestamp day = local(sp, 2025, 3, 10);
  const std::string watchID = "44444444-4444-4444-4444-44444444444E";
  // Only excluded screens on the finished day, so nothing needs the service.
  tree.writeDevice(iosID, {{day - 86400, "com.apple.springboard", true},
                           {day - 86400 + 600, "com.apple.springboard", false},
                           {day + 60, "com.example.app", true}});
  tree.addPeer(iosID, 2);
  tree.writeDevice(watchID, watchDay(day, day + 9000));
  const auto file = ScreenTime::remoteStream(home.path()) / watchID / "1";
  test::ObeyFilePermissions obey;
  ASSERT_TRUE(obey.active());
  ASSERT_EQ(::chmod(file.c_str(), 0), 0);
  MemoryDefaults defaults;
  Syncer syncer = makeSyncer(sp, defaults, home.path());
  auto result = syncer.run(day + 3600);
  ::chmod(file.c_str(), 0600);
  ASSERT_TRUE(result) << result.error().errorDescription();
  ASSERT_TRUE(result->device);
  EXPECT_EQ(result->device->id, iosID);
  EXPECT_EQ(result->setAside, (std::vector<Syncer::SetAside>{{watchID, Syncer::SetAside::Why::unreadable}}));
  EXPECT_EQ(syncer.state.lastSentDay(iosID), local(sp, 2025, 3, 9));
  EXPECT_EQ(syncer.state.lastSentDay(watchID), std::nullopt);
}

// A sync database too large to copy still tells the Mac from the phone, also
// when the Mac's stream holds what would pass for a phone's and is newer;
// one that cannot be read at all fails the choice, naming it, rather than
// choosing by the events alone.
TEST(SyncerReadPhone, ALargeSyncDatabaseStillGivesTheKinds) {
  const Timestamp day = local(sp, 2025, 3, 10);
  const struct {
    const char* name;
    bool readable;
  } cases[] = {{"readable where it lies", true}, {"not a database", false}};
  for (const auto& c : cases) {
    test::TempDir home;
    test::StreamTree tree{home.path()};
    tree.writeDevice(macID, phoneDay(day + 3600, day + 12 * 3600));
    tree.addPeer(macID, 3);
    tree.writeDevice(iosID, phoneDay(day + 3600, day + 10 * 3600));
    tree.addPeer(iosID, 2);
    const std::filesystem::path database = Devices::syncDatabase(home.path());
    if (!c.readable) {
      std::filesystem::resize_file(database, 0);
    }
    // Sparse: past the copy's bound, yet it costs the test no disk.
    std::filesystem::resize_file(database, std::uintmax_t{300} << 20);
    MemoryDefaults defaults;
    auto phone = makeSyncer(sp, defaults, home.path()).readPhone(afterEvents);
    if (c.readable) {
      EXPECT_TRUE(phone) << c.name << ": " << phone.error().errorDescription();
      EXPECT_EQ(phone ? phone->device.id : std::string(), iosID) << c.name;
      continue;
    }
    EXPECT_FALSE(phone) << c.name << ": chose " << phone->device.id;
    if (!phone) {
      EXPECT_EQ(phone.error(), Syncer::Failure::peersUnreadable(database)) << c.name;
    }
  }
}

TEST(SyncerReadPhone, DiscoveryFailures) {
  using Case = Syncer::Failure::Case;
  test::TempDir home;
  MemoryDefaults defaults;
  Syncer syncer = makeSyncer(sp, defaults, home.path());
  // On Linux most computers have no mirrored stream at all; that is no stream, not missing permission.
  EXPECT_EQ(syncer.readPhone(afterEvents).error(), Syncer::Failure::of(Case::noStream));

  std::filesystem::create_directories(home / "Library/Biome/streams/restricted");
  EXPECT_EQ(syncer.readPhone(afterEvents).error(), Syncer::Failure::of(Case::noStream));

  std::filesystem::create_directories(ScreenTime::remoteStream(home.path()) / "short-name");
  EXPECT_EQ(syncer.readPhone(afterEvents).error(), Syncer::Failure::of(Case::noStream));
}

// Folder names come from the file system: one made of dots is still a folder
// inside the stream folder, and nothing outside it is ever read.
TEST(SyncerReadPhone, DotNamesStayInsideTheStreamFolder) {
  test::TempDir home;
  test::StreamTree tree{home.path()};
  const Timestamp day = local(sp, 2025, 3, 10);
  const std::string dots(36, '.');
  tree.writeDevice(dots, phoneDay(day, day + 60));
  // A phone's stream one level up, where ".." would lead.
  test::StreamTree{home.path()}.writeDevice(iosID, phoneDay(day, day + 9999));
  std::filesystem::rename(ScreenTime::remoteStream(home.path()) / iosID,
                          ScreenTime::remoteStream(home.path()).parent_path() / iosID);
  std::filesystem::create_directories(ScreenTime::remoteStream(home.path()) / "..");

  MemoryDefaults defaults;
  auto phone = makeSyncer(sp, defaults, home.path()).readPhone(afterEvents);
  ASSERT_TRUE(phone);
  EXPECT_EQ(phone->device.id, dots);
  EXPECT_EQ(phone->device.lastEvent, day + 60);
  EXPECT_EQ(phone->device.folder(home.path()).parent_path(), ScreenTime::remoteStream(home.path()));
}

// The folder comes from a Mac by a copy or a sync tool, which often lives
// elsewhere and is linked in: the whole Library/Biome, or only the device
// folders' parent, may be a symbolic link.
TEST(SyncerReadPhone, LinkedStreamFoldersAreRead) {
  const Timestamp day = local(sp, 2025, 3, 10);
  for (const char* linked : {"Library/Biome", "Library/Biome/streams/restricted/App.InFocus/remote"}) {
    SCOPED_TRACE(linked);
    test::TempDir root;
    const std::filesystem::path synced = root / "synced", home = root / "home";
    test::StreamTree tree{synced};
    tree.writeDevice(iosID, phoneDay(day + 3600, day + 7200));
    tree.addPeer(iosID, 2);
    // The home holds the same tree, with `linked` pointing into the synced one.
    std::filesystem::create_directories((home / linked).parent_path());
    if (std::string_view(linked) != "Library/Biome") {
      std::filesystem::create_directories(home / "Library/Biome/sync");
      std::filesystem::copy_file(Devices::syncDatabase(synced), Devices::syncDatabase(home));
    }
    std::filesystem::create_directory_symlink(synced / linked, home / linked);

    MemoryDefaults defaults;
    auto phone = makeSyncer(sp, defaults, home).readPhone(afterEvents);
    ASSERT_TRUE(phone) << phone.error().errorDescription();
    EXPECT_EQ(phone->device.id, iosID);
    EXPECT_EQ(phone->device.kind, RemoteDevice::Kind::iOS);
    EXPECT_EQ(phone->device.lastEvent, day + 7200);
    EXPECT_EQ(phone->events.size(), 4u);
  }
}

// --- Passes that need no service ---

TEST(SyncerRun, NoTokenFailsBeforeReadingAnything) {
  test::TempDir home;
  test::StreamTree tree{home.path()};
  const Timestamp day = local(sp, 2025, 3, 10);
  tree.writeDevice(iosID, phoneDay(day - 5 * 86400, day + 60));
  tree.addPeer(iosID, 2);
  const struct {
    const char* name;
    std::filesystem::path home;
  } homes[] = {{"a readable tree", home.path()}, {"no tree at all", home / "nowhere"}};
  for (const auto& h : homes) {
    MemoryDefaults defaults;
    Syncer syncer = makeSyncer(sp, defaults, h.home, std::nullopt);
    auto result = syncer.run(day + 3600);
    ASSERT_FALSE(result) << h.name;
    EXPECT_EQ(result.error(), Syncer::Failure::of(Syncer::Failure::Case::notSignedIn)) << h.name;
    EXPECT_EQ(result.error().errorDescription(), "Entre na sua conta do Vumo.");
    EXPECT_TRUE(defaults.keys().empty()) << h.name;  // nothing written
  }
}

TEST(SyncerRun, NothingToUpload) {
  const Timestamp day = local(sp, 2025, 3, 10);
  const struct {
    const char* name;
    std::vector<FocusEvent> events;
    std::vector<std::string> waiting;
    std::optional<Timestamp> lastSent;
  } cases[] = {
      {"only waiting days",
       phoneDay(day - 2 * 86400, day - 2 * 86400 + 60),
       {"2025-03-08", "2025-03-09"},
       {}},
      {"only today", phoneDay(day + 60, day + 120), {}, {}},
      // Springboard and other system screens never count, so these days have no usage.
      {"days with only excluded screens",
       {{day - 3 * 86400, "com.apple.springboard", true},
        {day - 3 * 86400 + 600, "com.apple.springboard", false},
        {day - 2 * 86400, "com.apple.control-center", true},
        {day - 2 * 86400 + 600, "com.apple.control-center", false},
        {day + 60, "com.example.app", true}},
       {},
       day - 86400},
  };
  for (const auto& c : cases) {
    test::TempDir home;
    test::StreamTree tree{home.path()};
    tree.writeDevice(iosID, c.events);
    tree.addPeer(iosID, 2);
    MemoryDefaults defaults;
    Syncer syncer = makeSyncer(sp, defaults, home.path());
    const Timestamp now = day + 15 * 3600;
    auto result = syncer.run(now);
    ASSERT_TRUE(result) << c.name << ": " << result.error().errorDescription();
    EXPECT_EQ(result->message, "Tudo em dia.") << c.name;
    EXPECT_TRUE(result->sent.empty()) << c.name;
    EXPECT_EQ(result->waiting, c.waiting) << c.name;
    ASSERT_TRUE(result->device) << c.name;
    EXPECT_EQ(result->device->id, iosID) << c.name;
    EXPECT_EQ(result->lastEvent, c.events.back().time) << c.name;
    EXPECT_EQ(result->device->lastEvent, c.events.back().time) << c.name;
    EXPECT_EQ(syncer.state.lastRun(), std::nullopt) << c.name;  // the model records it, once per pass
    EXPECT_EQ(syncer.state.lastSentDay(iosID), c.lastSent) << c.name;
  }
}

// Stands for the main thread signing out just before the pass records its second day.
class ResetDuringPass final : public UserDefaults {
 public:
  std::optional<Value> get(const std::string& key) const override { return inner.get(key); }
  bool write(const std::vector<Change>& changes) override { return inner.write(changes); }
  std::vector<std::string> keys() const override { return inner.keys(); }
  std::unique_lock<std::recursive_mutex> lock() const override {
    auto guard = inner.lock();
    if (calls_ == 1 && !done_) {
      done_ = true;
      SyncState(const_cast<MemoryDefaults&>(inner)).reset();
    }
    ++calls_;
    return guard;
  }
  MemoryDefaults inner;

 private:
  mutable int calls_ = 0;
  mutable bool done_ = false;
};

TEST(SyncerRun, DaysOfASignedOutAccountAreNotRecorded) {
  const Timestamp day = local(sp, 2025, 3, 10);
  test::TempDir home;
  test::StreamTree tree{home.path()};
  std::vector<FocusEvent> events;
  for (int back = 4; back >= 1; --back) {
    events.emplace_back(day - back * 86400, "com.apple.springboard", true);
    events.emplace_back(day - back * 86400 + 60, "com.apple.springboard", false);
  }
  events.emplace_back(day + 60, "com.example.app", true);
  tree.writeDevice(iosID, events);
  tree.addPeer(iosID, 2);

  ResetDuringPass defaults;
  Syncer syncer = makeSyncer(sp, defaults, home.path());
  auto result = syncer.run(day + 3600);
  ASSERT_TRUE(result);
  // The first day was recorded and then wiped by the reset; the later ones were refused.
  EXPECT_EQ(syncer.state.lastSentDay(iosID), std::nullopt);
  EXPECT_EQ(syncer.state.lastRun(), std::nullopt);
  // The next account starts from scratch and sends those days itself.
  Syncer next = makeSyncer(sp, defaults.inner, home.path());
  EXPECT_EQ(next.pendingDays(events, iosID, day + 3600).send.size(), 4u);
}

// A pass that waited for a thread while the user signed out runs under the
// generation it was started with, and records no day for the next account.
TEST(SyncerRun, APassStartedBeforeASignOutRecordsNoDay) {
  const Timestamp day = local(sp, 2025, 3, 10);
  test::TempDir home;
  test::StreamTree tree{home.path()};
  // A day with only excluded screens: recorded without an upload.
  tree.writeDevice(iosID, {{day - 86400, "com.apple.springboard", true},
                           {day - 86400 + 600, "com.apple.springboard", false},
                           {day + 60, "com.example.app", true}});
  tree.addPeer(iosID, 2);
  MemoryDefaults defaults;
  Syncer syncer = makeSyncer(sp, defaults, home.path());
  syncer.generation = syncer.state.generation();
  syncer.state.reset();
  auto result = syncer.run(day + 3600);
  ASSERT_TRUE(result) << result.error().errorDescription();
  EXPECT_EQ(syncer.state.lastSentDay(iosID), std::nullopt);
  EXPECT_EQ(syncer.state.lastRun(), std::nullopt);
}

}  // namespace
}  // namespace vumo
