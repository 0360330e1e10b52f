// Whole sync passes against the local stand-in of the service, on a stream tree on disk.
#include <gtest/gtest.h>
#include <httplib.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <set>

#include "DirectClient.h"
#include "StreamTree.h"
#include "TempDir.h"
#include "biome/Fixture.h"
#include "devservice/DevService.h"
#include "vumo/Syncer.h"

namespace vumo {

// GoogleTest finds this by argument-dependent lookup, so it has to stand in vumo itself. Inside
// the unnamed namespace it would not be found, and a failed comparison would print raw bytes.
void PrintTo(const Syncer::Failure& failure, std::ostream* out) {
  *out << "Failure(" << static_cast<int>(failure.kind) << ", \"" << failure.errorDescription() << "\")";
}

namespace {

using nlohmann::json;

constexpr const char* zone = "America/Sao_Paulo";
const std::string phoneID = "5C0FFEE0-1111-2222-3333-444455556666";
constexpr const char* email = "ana@example.com";

// Passes record days through this store; a hook may act right after a day is recorded.
class HookedDefaults final : public UserDefaults {
 public:
  // Runs at most once for each time it is set. It gets the full key, which starts with
  // "lastSentDay.".
  std::function<void(const std::string& key)> afterRecord;

  std::optional<Value> get(const std::string& key) const override { return inner.get(key); }
  bool write(const std::vector<Change>& changes) override {
    // The write comes before the hook, so the hook sees the day already stored. The result is kept
    // from before the hook too: a hook that turns writes off does not change the answer for this
    // one.
    const bool saved = inner.write(changes);
    for (const auto& [key, value] : changes) {
      // A change without a value is a removal, so clearing the keys between cases does not set the
      // hook off.
      if (value && key.starts_with("lastSentDay.") && afterRecord) {
        // The hook is taken out before it is called, so a write made from inside it cannot start
        // it again.
        auto hook = std::exchange(afterRecord, nullptr);  // once
        hook(key);
      }
    }
    return saved;
  }
  std::vector<std::string> keys() const override { return inner.keys(); }
  std::unique_lock<std::recursive_mutex> lock() const override { return inner.lock(); }

  // Public so that tests can make writes fail, which happens below the hook.
  MemoryDefaults inner;
};

// Each test gets its own service, temporary home and progress store. A test writes events with
// writePhone, runs a pass through syncer() at a fixed time, then compares what the service
// received with what the store remembers.
class SyncPass : public ::testing::Test {
 public:
  void SetUp() override {
    devservice::Options options;
    // Turns on the /_admin paths, which hand out and expire tokens, plant failures and show what
    // arrived.
    options.admin = true;
    options.accounts = {{email, "senha-boa", "Ana"}};
    std::string error;
    service = devservice::DevService::start(options, &error);
    ASSERT_TRUE(service) << error;
    admin = std::make_unique<httplib::Client>(service->origin());
    admin->set_read_timeout(10, 0);
    token = adminPost("/_admin/token", {{"email", email}}).at("token").get<std::string>();

    calendar = *Calendar::named(zone);
    // The value falls at 04:06 local time and is cut back to midnight, so day offsets count from
    // the start of a day.
    today = calendar.startOfDay(760000000);  // 2025-01-31 in São Paulo
    // The pass runs at 15:00 on that day, whatever the real clock says, so the expected dates
    // never shift.
    now = today + 15 * 3600;
  }

  json adminPost(const std::string& path, const json& body) {
    auto answer = admin->Post(path, body.dump(), "application/json");
    if (!answer || answer->status != 200) {
      // Fatal assertions work only in functions that return void, so this records the failure and
      // goes on. A caller that then asks the empty object for "token" gets an exception, which
      // also fails the test.
      ADD_FAILURE() << "admin " << path << " failed";
      return json::object();
    }
    return json::parse(answer->body);
  }

  json received() {
    auto answer = admin->Get("/_admin/received");
    if (!answer || answer->status != 200) {
      ADD_FAILURE() << "admin record unavailable";
      return json::object();
    }
    return json::parse(answer->body);
  }

  // Pairs each date with how often the service got it, so a day sent twice shows up as 2. Sorting
  // makes the comparison independent of the order in the record.
  std::vector<std::pair<std::string, int>> uploadedDays() {
    std::vector<std::pair<std::string, int>> days;
    const json record = received();
    for (const auto& upload : record["uploads"]) {
      days.emplace_back(upload["date"].get<std::string>(), upload["received"].get<int>());
    }
    std::sort(days.begin(), days.end());
    return days;
  }

  // Counts requests by path and not stored uploads, so it also covers posts that get a planted
  // answer.
  int usageRequests() {
    int count = 0;
    const json record = received();
    for (const auto& request : record["requests"]) {
      count += request["path"] == "/api/usage";
    }
    return count;
  }

  // Steps by calendar days: offset 0 is 2025-01-31 and -1 is 2025-01-30. key() gives the same day
  // in the form the service and the results use.
  Timestamp day(int offset) const { return calendar.addingDays(today, offset); }
  std::string key(int offset) const { return DayReport::isoDay(day(offset), calendar); }

  // An hour of one app on each given day before today, and an event today so those days are complete.
  void writePhone(const std::vector<int>& usageDays, const std::vector<int>& screenOnlyDays = {},
                  bool eventToday = true) {
    std::vector<FocusEvent> events;
    for (int offset : usageDays) {
      // Five seconds of springboard come before the app, which then runs from 10:00:05 to
      // 11:00:00. The day's total is therefore 3595 s and not 3600.
      events.emplace_back(day(offset) + 10 * 3600, "com.apple.springboard", true);
      events.emplace_back(day(offset) + 10 * 3600 + 5, "com.apple.springboard", false);
      events.emplace_back(day(offset) + 10 * 3600 + 5, "com.example.reader", true);
      events.emplace_back(day(offset) + 11 * 3600, "com.example.reader", false);
    }
    for (int offset : screenOnlyDays) {
      events.emplace_back(day(offset) + 9 * 3600, "com.apple.springboard", true);
      events.emplace_back(day(offset) + 9 * 3600 + 900, "com.apple.springboard", false);
    }
    // Without an event today the phone's newest event lies in an earlier day, and that day and
    // later ones have to wait.
    if (eventToday) {
      events.emplace_back(today + 9 * 3600, "com.example.reader", true);
    }
    // Days with only a system screen are added after the others even when they lie between them,
    // so the list has to be put in time order.
    std::sort(events.begin(), events.end());
    test::StreamTree tree{home.path()};
    tree.writeDevice(phoneID, events);
    tree.addPeer(phoneID, 2);
  }

  // Every call builds a new Syncer over the same defaults, so a second pass behaves like a
  // restarted program that knows only what was stored. Passing nullopt gives one that is not
  // signed in.
  Syncer syncer(std::optional<std::string> withToken) {
    VumoAPI api = test::directClient(service->origin(), std::move(withToken), "VumoApp/mac");
    api.transport.postTimeout = std::chrono::seconds(10);
    // No test writes this file, so the names do not depend on a list of the user's own.
    Syncer result(api, calendar, AppNames::load(home / "no-names.json"), SyncState(defaults));
    result.home = home.path();
    return result;
  }
  // Reads the token at the time of the call, so a test that replaces the token must do so before
  // asking for its next Syncer.
  Syncer syncer() { return syncer(token); }

  test::TempDir home;
  HookedDefaults defaults;
  std::unique_ptr<devservice::DevService> service;
  std::unique_ptr<httplib::Client> admin;
  std::string token;
  // Only a starting value; SetUp puts the São Paulo calendar here before any day is worked out.
  Calendar calendar = *Calendar::named("UTC");
  Timestamp today = 0;
  Timestamp now = 0;
};

TEST_F(SyncPass, SendsThreeDaysAsIphone) {
  writePhone({-3, -2, -1});
  auto result = syncer().run(now);
  ASSERT_TRUE(result) << result.error().errorDescription();
  EXPECT_EQ(result->message, "3 dia(s) enviado(s).");
  ASSERT_EQ(result->sent.size(), 3u);
  EXPECT_TRUE(result->waiting.empty());
  // The id is the phone's own on the engine's side, while the uploads below carry only the fixed
  // name "iphone".
  EXPECT_EQ(result->device->id, phoneID);

  const json record = received();
  ASSERT_EQ(record["uploads"].size(), 3u);
  std::set<std::string> dates;
  for (const auto& upload : record["uploads"]) {
    EXPECT_EQ(upload["email"], email);
    EXPECT_EQ(upload["device"], "iphone");
    EXPECT_EQ(upload["document"]["device"], "iphone");
    EXPECT_EQ(upload["received"], 1);
    dates.insert(upload["date"].get<std::string>());
  }
  EXPECT_EQ(dates, (std::set<std::string>{key(-3), key(-2), key(-1)}));
  for (size_t i = 0; i < result->sent.size(); ++i) {
    // The result lists the days oldest first. Stopping part way relies on this order, since one
    // stored day stands for everything before it.
    EXPECT_EQ(result->sent[i].date, key(-3 + static_cast<int>(i)));
    EXPECT_EQ(result->sent[i].totalSeconds(), 3595);
  }
  for (const auto& request : record["requests"]) {
    EXPECT_EQ(request["method"], "POST");
    EXPECT_EQ(request["user_agent"], "VumoApp/mac");
    // The service masks the token in its record, so this proves that a bearer token was sent but
    // not which one.
    EXPECT_EQ(request["headers"]["authorization"], "Bearer ***");
  }
  SyncState state(defaults);
  EXPECT_EQ(state.lastSentDay(phoneID), day(-1));
  EXPECT_EQ(state.lastRun(), std::nullopt);  // the model records it, once per pass

  // The next pass finds nothing new to send.
  auto again = syncer().run(now + 60);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->message, "Tudo em dia.");
  // The count still includes the first pass, so 3 means that the second pass posted nothing.
  EXPECT_EQ(usageRequests(), 3);
}

// The second upload fails; the next pass starts at the second day and nothing arrives twice.
TEST_F(SyncPass, ResumesAfterAFailedUpload) {
  // Each fault is planted by the hook once the first day is recorded, so it always meets the
  // second upload.
  const struct {
    const char* name;
    std::function<void(SyncPass&)> fault;
    VumoAPI::APIError error;
    std::string text;
  } cases[] = {
      {"server error",
       [](SyncPass& t) {
         t.adminPost("/_admin/fail", {{"path", "/api/usage"}, {"status", 500}, {"body", "oops"}});
       },
       VumoAPI::APIError::server(500, "oops"), "O Vumo respondeu com erro 500."},
      {"expired token",
       [](SyncPass& t) {
         t.adminPost("/_admin/expire", {{"token", t.token}});
       },
       VumoAPI::APIError::unauthorized(), "Sessão expirada. Entre de novo."},
  };
  for (const auto& c : cases) {
    adminPost("/_admin/reset", json::object());
    token = adminPost("/_admin/token", {{"email", email}}).at("token").get<std::string>();
    // Without this the second case would find all three days already sent. keys() returns a copy,
    // so removing entries during the loop is fine.
    for (const auto& k : defaults.keys()) defaults.remove(k);
    writePhone({-3, -2, -1});
    defaults.afterRecord = [&](const std::string&) { c.fault(*this); };

    auto failed = syncer().run(now);
    ASSERT_FALSE(failed) << c.name;
    EXPECT_EQ(failed.error(), Syncer::Failure::upload(c.error)) << c.name;
    EXPECT_EQ(failed.error().errorDescription(), c.text) << c.name;
    SyncState state(defaults);
    // The failed day leaves the stored day alone: it stays at the last day that was both accepted
    // and recorded.
    EXPECT_EQ(state.lastSentDay(phoneID), day(-3)) << c.name;
    EXPECT_EQ(state.lastRun(), std::nullopt) << c.name;
    EXPECT_EQ(uploadedDays(), (std::vector<std::pair<std::string, int>>{{key(-3), 1}})) << c.name;

    // The expired case needs a new token. The server error case needs nothing more, because its
    // planted failure was used up by the first pass.
    token = adminPost("/_admin/token", {{"email", email}}).at("token").get<std::string>();
    auto resumed = syncer().run(now + 60);
    ASSERT_TRUE(resumed) << c.name << ": " << resumed.error().errorDescription();
    EXPECT_EQ(resumed->message, "2 dia(s) enviado(s).") << c.name;
    ASSERT_EQ(resumed->sent.size(), 2u) << c.name;
    EXPECT_EQ(resumed->sent.front().date, key(-2)) << c.name;
    EXPECT_EQ(uploadedDays(),
              (std::vector<std::pair<std::string, int>>{{key(-3), 1}, {key(-2), 1}, {key(-1), 1}}))
        << c.name;
    // The state object was made before the resumed pass and still shows the new day, as it reads
    // from the store on each call.
    EXPECT_EQ(state.lastSentDay(phoneID), day(-1)) << c.name;
    EXPECT_EQ(state.lastRun(), std::nullopt) << c.name;
  }
}

// A record the store refuses ends the pass right after that day: sending on
// would upload days that the next start sends again.
TEST_F(SyncPass, StopsAfterTheDayWhoseRecordWasRefused) {
  // A day is uploaded first and recorded after, so the refused day itself is already at the
  // service. With the second record refused, days -3 and -2 have arrived and -1 has not.
  const struct {
    const char* name;
    std::vector<int> usage, screenOnly;
    bool failFromSecondRecord;
    std::vector<std::pair<std::string, int>> uploaded;
  } cases[] = {
      {"first record refused", {-3, -2, -1}, {}, false, {{key(-3), 1}}},
      {"second record refused", {-3, -2, -1}, {}, true, {{key(-3), 1}, {key(-2), 1}}},
      {"refused for a day with nothing to send", {-2, -1}, {-3}, false, {}},
  };
  for (const auto& c : cases) {
    adminPost("/_admin/reset", json::object());
    token = adminPost("/_admin/token", {{"email", email}}).at("token").get<std::string>();
    // Writes have to work again before the keys are removed, or the removals would be refused as
    // well.
    defaults.inner.failWrites(false);
    for (const auto& k : defaults.keys()) defaults.remove(k);
    writePhone(c.usage, c.screenOnly);
    if (c.failFromSecondRecord) {
      // The hook runs after the first day is safely stored and turns writes off, so the next
      // record is the first to fail.
      defaults.afterRecord = [&](const std::string&) { defaults.inner.failWrites(true); };
    } else {
      defaults.inner.failWrites(true);
    }
    auto result = syncer().run(now);
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error(), Syncer::Failure::of(Syncer::Failure::Case::notSaved)) << c.name;
    EXPECT_EQ(
        result.error().errorDescription(),
        "Não foi possível salvar o progresso do envio: o arquivo de estado do Vumo não pode ser gravado.");
    // In the last case the oldest day has only a system screen. Its record is refused before
    // anything is posted, so the two later days with real use do not go either.
    EXPECT_EQ(uploadedDays(), c.uploaded) << c.name;
    EXPECT_EQ(SyncState(defaults).lastRun(), std::nullopt) << c.name;
  }
  defaults.afterRecord = nullptr;
}

TEST_F(SyncPass, AnExpiredTokenFailsWithTheExactText) {
  writePhone({-2, -1});
  adminPost("/_admin/expire", {{"token", token}});
  auto result = syncer().run(now);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, Syncer::Failure::Case::upload);
  EXPECT_EQ(result.error().errorDescription(), "Sessão expirada. Entre de novo.");
  // The first upload is already refused, so no day may be stored at all. A stored day would make
  // the next pass skip it.
  EXPECT_EQ(SyncState(defaults).lastSentDay(phoneID), std::nullopt);
  EXPECT_EQ(SyncState(defaults).lastRun(), std::nullopt);
}

TEST_F(SyncPass, AnyTwoHundredAnswerCountsAsSuccess) {
  writePhone({-2, -1});
  // The planted body is an HTML page and not the service's JSON. The status alone must decide,
  // otherwise days that were accepted would be sent again.
  adminPost("/_admin/fail", {{"path", "/api/usage"},
                             {"count", -1},
                             {"status", 200},
                             {"body", "<html>thanks</html>"},
                             {"content_type", "text/html"}});
  auto result = syncer().run(now);
  ASSERT_TRUE(result) << result.error().errorDescription();
  EXPECT_EQ(result->message, "2 dia(s) enviado(s).");
  EXPECT_EQ(SyncState(defaults).lastSentDay(phoneID), day(-1));
  EXPECT_EQ(usageRequests(), 2);
}

TEST_F(SyncPass, DaysWithOnlySystemScreensAreRecordedWithoutUpload) {
  writePhone({-3, -1}, {-2});
  auto result = syncer().run(now);
  ASSERT_TRUE(result) << result.error().errorDescription();
  // The message counts uploads, not recorded days: three days are settled here but only two were
  // sent.
  EXPECT_EQ(result->message, "2 dia(s) enviado(s).");
  EXPECT_EQ(uploadedDays(), (std::vector<std::pair<std::string, int>>{{key(-3), 1}, {key(-1), 1}}));
  // The stored day moves past the day without an upload, so later passes do not look at it again.
  EXPECT_EQ(SyncState(defaults).lastSentDay(phoneID), day(-1));
}

TEST_F(SyncPass, OnlyASystemScreenDayIsUpToDate) {
  writePhone({}, {-1});
  auto result = syncer().run(now);
  ASSERT_TRUE(result) << result.error().errorDescription();
  EXPECT_EQ(result->message, "Tudo em dia.");
  EXPECT_TRUE(result->sent.empty());
  EXPECT_EQ(usageRequests(), 0);
  // The day counts as done although no request was made. Otherwise each pass would read it again.
  EXPECT_EQ(SyncState(defaults).lastSentDay(phoneID), day(-1));
  EXPECT_EQ(SyncState(defaults).lastRun(), std::nullopt);
}

TEST_F(SyncPass, DaysThePhoneHasNotFinishedWait) {
  // The phone's newest event is two days ago: that day and yesterday are not complete here yet.
  writePhone({-4, -3, -2}, {}, false);
  auto result = syncer().run(now);
  ASSERT_TRUE(result) << result.error().errorDescription();
  EXPECT_EQ(result->message, "2 dia(s) enviado(s).");
  // The newest event is at 11:00 two days ago, so more of that day may still arrive, and nothing
  // is known of yesterday. Both are listed as waiting, and the stored day stops at -3.
  EXPECT_EQ(result->waiting, (std::vector<std::string>{key(-2), key(-1)}));
  EXPECT_EQ(uploadedDays(), (std::vector<std::pair<std::string, int>>{{key(-4), 1}, {key(-3), 1}}));
  EXPECT_EQ(SyncState(defaults).lastSentDay(phoneID), day(-3));
}

// One byte appended to the phone's largest segment file leaves its table
// read from a misaligned end: the file gives none of its records. Within the
// hold no day goes short, and the failure names the file and the way out;
// a damaged watch file holds nothing back; with the file moved out of the
// folder the days go at the next pass, and past the hold they go with what
// can be read, the file named in the result.
TEST_F(SyncPass, ADamagedPhoneFileHoldsTheDaysBack) {
  fixture::Options options;
  options.home = home.path();
  options.days = 6;
  options.zone = zone;
  options.now = now;
  // Adds a second device, so the test can show that damage to the watch does not stop the phone's
  // days.
  options.watch = true;
  const fixture::Manifest manifest = fixture::generate(options);
  namespace fs = std::filesystem;
  // Folder order is not fixed, so the file is chosen by size. The first one found wins a tie.
  const auto largest = [&](const std::string& id) {
    fs::path found;
    for (const auto& entry : fs::directory_iterator(fixture::deviceFolder(home.path(), id))) {
      if (entry.is_regular_file() && (found.empty() || entry.file_size() > fs::file_size(found))) {
        found = entry.path();
      }
    }
    return found;
  };
  // The last change an hour before the pass, as a file the Mac copied then.
  const auto damage = [&](const fs::path& file) {
    std::ofstream(file, std::ios::binary | std::ios::app).put('\x0A');
    // Set after the byte is written, since writing would move the time to the real present. The
    // access time is left alone, and the engine's time is shifted to the Unix epoch that utimensat
    // expects.
    const timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(now + referenceEpochUnix - 3600), 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  };
  const fs::path phoneFile = largest(manifest.devices.at(0).id);
  const fs::path watchFile = largest(manifest.devices.at(1).id);
  // Both files are damaged before any pass, yet the failures below name only the phone's.
  damage(watchFile);
  damage(phoneFile);

  // The file was last changed an hour before now, so it is 1 hour old in the first round and 47.5
  // hours old in the second. The days are held back in both.
  for (const double later : {0.0, 46.5 * 3600.0}) {
    auto held = syncer().run(now + later);
    ASSERT_FALSE(held) << later;
    EXPECT_EQ(held.error(), Syncer::Failure::damaged(phoneFile));
    EXPECT_NE(held.error().errorDescription().find(phoneFile.string()), std::string::npos);
    EXPECT_NE(held.error().errorDescription().find("tire o arquivo da pasta"), std::string::npos);
    EXPECT_FALSE(held.error().passes());
  }
  // Nothing may be posted while the days are held, not even those the damaged file does not touch.
  EXPECT_EQ(usageRequests(), 0);
  EXPECT_FALSE(SyncState(defaults).lastSentDay(manifest.devices.at(0).id));

  // Past the hold, the days go with what the file still gives.
  {
    // This pass gets a store of its own. Recording its days in the shared one would leave nothing
    // to send in the last part of the test.
    MemoryDefaults fresh;
    Syncer late = syncer();
    late.state = SyncState(fresh);
    // At 49 hours after now the file is 50 hours old, and the days go even though some records are
    // lost.
    auto result = late.run(now + 49 * 3600);
    ASSERT_TRUE(result) << result.error().errorDescription();
    EXPECT_EQ(result->damaged, std::vector<fs::path>{phoneFile});
    EXPECT_FALSE(result->sent.empty());
  }
  // Clears the uploads of the late pass, and a new token is fetched because the reset is followed
  // by another signed-in pass.
  adminPost("/_admin/reset", json::object());
  token = adminPost("/_admin/token", {{"email", email}}).at("token").get<std::string>();

  // Moved out of the folder, the file holds nothing back: the days up to yesterday go.
  fs::rename(phoneFile, home / "damaged-segment");
  auto result = syncer().run(now + 3600);
  ASSERT_TRUE(result) << result.error().errorDescription();
  EXPECT_TRUE(result->damaged.empty());
  EXPECT_FALSE(result->sent.empty());
  EXPECT_EQ(SyncState(defaults).lastSentDay(manifest.devices.at(0).id), day(-1));
}

TEST_F(SyncPass, WithoutATokenNothingIsReadOrSent) {
  // No tree at all: reading anything would fail differently.
  Syncer pass = syncer(std::nullopt);
  // A pass that read the stream first would fail for the missing folder, so notSignedIn shows that
  // the token is checked before it.
  pass.home = home / "does-not-exist";
  auto result = pass.run(now);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), Syncer::Failure::of(Syncer::Failure::Case::notSignedIn));
  // The request that fetches this record is itself not in the total, so zero is the right count.
  EXPECT_EQ(received()["requests_total"], 0);
  // The store stays empty too: a pass without a token leaves no trace for the next one.
  EXPECT_TRUE(defaults.keys().empty());
}

}  // namespace
}  // namespace vumo
