// Passes that keep summaries of the stream's files between them, against
// passes that decode every file: the same device, the same days and the same
// bytes, whatever happened to the files in between.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "DirectClient.h"
#include "StreamTree.h"
#include "TempDir.h"
#include "biome/Fixture.h"
#include "vumo/Syncer.h"

namespace vumo {
namespace {

namespace fs = std::filesystem;
using fixture::Event;

const std::string phoneID = "A0A0A0A0-1111-2222-3333-444455556666";
const std::string otherID = "B0B0B0B0-1111-2222-3333-444455556666";  // phone-like, no peer row
const std::string watchID = "C0C0C0C0-1111-2222-3333-444455556666";
constexpr const char* zone = "America/Sao_Paulo";

// A stream whose device folders are written file by file, each file's events kept
// so a step can rewrite one.
class Stream {
 public:
  explicit Stream(fs::path home) : home_(std::move(home)) {}

  fs::path path(const std::string& device, const std::string& name) const {
    return fixture::deviceFolder(home_, device) / name;
  }
  // With `damagedAt`, the table's entry there ends past the file: the records from it on are lost.
  void write(const std::string& device, const std::string& name, const std::vector<Event>& events,
             std::optional<std::size_t> damagedAt = std::nullopt) {
    fixture::Segment segment;
    std::uint64_t seed = 0;
    for (const Event& event : events) {
      segment.add(event, ++seed);
    }
    if (damagedAt) {
      segment.damageAt(*damagedAt, fixture::Damage::endPastFile);
    }
    fixture::writeFile(path(device, name), segment.bytes());
    files_[device][name] = events;
  }
  // Split into files of `perFile` events, named from 8 on.
  void writeSplit(const std::string& device, const std::vector<Event>& events, std::size_t perFile) {
    int number = 8;
    for (std::size_t i = 0; i < events.size(); i += perFile) {
      const auto end = std::min(events.size(), i + perFile);
      write(device, std::to_string(number++),
            std::vector<Event>(events.begin() + static_cast<std::ptrdiff_t>(i),
                               events.begin() + static_cast<std::ptrdiff_t>(end)));
    }
  }
  std::vector<Event>& events(const std::string& device, const std::string& name) {
    return files_[device][name];
  }
  // The name of the file that holds the first event matching `match`.
  std::string fileWith(const std::string& device, const std::function<bool(const Event&)>& match) {
    for (const auto& [name, events] : files_[device]) {
      for (const Event& event : events) {
        if (match(event)) {
          return name;
        }
      }
    }
    ADD_FAILURE() << "no such event";
    return {};
  }

 private:
  fs::path home_;
  std::map<std::string, std::map<std::string, std::vector<Event>>> files_;
};

// Sessions of a phone's day (the home screen between apps), one crossing
// midnight into the next day, and an event on the very start of the day.
std::vector<Event> phoneDays(const Calendar& calendar, Timestamp firstDay, int days,
                             const std::string& prefix) {
  std::vector<Event> events;
  Timestamp day = firstDay;
  for (int d = 0; d < days; ++d) {
    const auto app = [&](int k) { return prefix + ".app" + std::to_string((d + k) % 5); };
    events.push_back({day, app(0), false});  // a stop at midnight, of the session from the day before
    for (int s = 0; s < 6; ++s) {
      const Timestamp start = day + 3600 * (7 + 2 * s) + 37 * d;
      events.push_back({start, "com.apple.springboard", false});
      events.push_back({start + 1, app(s), true});
      events.push_back({start + 600 + 31 * s, app(s), false});
      events.push_back({start + 601 + 31 * s, "com.apple.springboard", true});
    }
    const Timestamp next = calendar.startOfDay(calendar.addingDays(day, 1));
    events.push_back({next - 900, app(0), true});
    events.push_back({next + 1200, app(0), false});
    day = next;
  }
  return events;
}

// Everything a pass or its preview shows of the stream, or its failure.
std::string seen(Syncer& syncer, Timestamp now) {
  std::ostringstream out;
  out.precision(17);
  auto phone = syncer.readPhone(now);
  if (!phone) {
    out << "failure " << static_cast<int>(phone.error().kind) << " " << phone.error().errorDescription();
    return out.str();
  }
  out << "device " << phone->device.id << " kind " << static_cast<int>(phone->device.kind) << " last "
      << phone->device.lastEvent.value_or(-1) << " first " << phone->firstEvent.value_or(-1) << "\n";
  for (const Syncer::SetAside& device : phone->setAside) {
    out << "set aside " << device.id << " " << static_cast<int>(device.why) << "\n";
  }
  for (const ScreenTime::DamagedFile& file : phone->damaged) {
    out << "damaged " << file.path.filename().string() << " " << file.modified << "\n";
  }
  auto preview = syncer.preview(now);
  if (!preview) {
    out << "preview failure " << static_cast<int>(preview.error().kind);
    return out.str();
  }
  const auto day = [&](const Syncer::Preview::Day& day) {
    out << day.report.date << " " << (day.body ? *day.body : std::string("no body")) << "\n";
  };
  for (const Syncer::Preview::Day& sent : preview->send) {
    day(sent);
  }
  for (const std::string& waiting : preview->waiting) {
    out << "waiting " << waiting << "\n";
  }
  if (preview->lastSent) {
    out << "last sent ";
    day(*preview->lastSent);
  }
  return out.str();
}

struct World {
  test::TempDir dir;
  Stream stream{dir.path()};
  test::StreamTree peers{dir.path()};
  MemoryDefaults defaults;
  Calendar calendar = *Calendar::named(zone);
  Timestamp firstDay = calendar.startOfDay(760000000);
  Timestamp now = 0;
  std::shared_ptr<ScreenTime::Summaries> summaries = std::make_shared<ScreenTime::Summaries>();
  std::chrono::milliseconds quiet{0};

  Syncer syncer(bool summarised) {
    Syncer syncer(test::directClient("http://127.0.0.1:9", std::string("token"), "VumoApp/mac"), calendar,
                  AppNames(AppNames::Table{}), SyncState(defaults));
    syncer.home = dir.path();
    // The files are written moments before each pass: with no quiet window,
    // one just changed is read at once, and taken from its summary next time.
    syncer.settling.quiet = quiet;
    if (summarised) {
      syncer.summaries = summaries;
    }
    return syncer;
  }
  Timestamp day(int n) const { return calendar.startOfDay(calendar.addingDays(firstDay, n)); }
  std::string phone = phoneID;
  void sentUpTo(int n) { ASSERT_TRUE(SyncState(defaults).setLastSentDay(day(n), phone)); }
};

// A file written again in place, at its old size and with its old
// modification time: only its change time and its bytes tell it apart.
void rewriteKeepingTimes(World& w, const std::string& device, const std::string& name,
                         const std::function<void(std::vector<Event>&)>& change) {
  const fs::path path = w.stream.path(device, name);
  // Past the file system clock's tick, so the change time moves.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  struct stat before {};
  ASSERT_EQ(::stat(path.c_str(), &before), 0);
  std::vector<Event> events = w.stream.events(device, name);
  change(events);
  w.stream.write(device, name, events);
  const timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  struct stat after {};
  ASSERT_EQ(::stat(path.c_str(), &after), 0);
  ASSERT_EQ(after.st_size, before.st_size) << "the step must keep the size";
  ASSERT_EQ(after.st_ino, before.st_ino);
}

bool isLong(const Event& event) { return event.bundleID == "com.example.long"; }

struct Step {
  const char* what;
  std::function<void(World&)> act;
};

struct Case {
  const char* name;
  std::function<void(World&)> build;
  std::vector<Step> steps;
};

// A phone with twelve days in files of 37 events (a day spans files), an app
// open from the second day to the eighth, a watch, and a phone-like device
// without a peer row whose last event is older than the phone's.
void smallWorld(World& w) {
  std::vector<Event> phone = phoneDays(w.calendar, w.firstDay, 12, "com.example");
  phone.push_back({w.day(1) + 12 * 3600, "com.example.long", true});
  phone.push_back({w.day(7) + 12 * 3600, "com.example.long", false});
  std::sort(phone.begin(), phone.end());
  w.stream.writeSplit(phoneID, phone, 37);
  w.stream.writeSplit(otherID, phoneDays(w.calendar, w.firstDay, 6, "org.other"), 50);
  std::vector<Event> watch = {{w.day(0) + 100, "com.apple.NanoSettings", true},
                              {w.day(11) + 100, "com.apple.NanoSettings", false}};
  w.stream.write(watchID, "8", watch);
  w.peers.addPeer(phoneID, 2);
  w.now = w.day(12) + 10 * 3600;
}

std::vector<Case> cases() {
  const auto nothing = [](World&) {};
  return {
      {"passes one after another as days are sent",
       smallWorld,
       {{"first pass", nothing},
        {"second pass", nothing},
        {"days up to the fifth sent", [](World& w) { w.sentUpTo(5); }},
        {"and again", nothing},
        {"days up to the tenth sent", [](World& w) { w.sentUpTo(10); }},
        {"a new file of the next day, the clock a day on",
         [](World& w) {
           w.stream.write(phoneID, "100", phoneDays(w.calendar, w.day(12), 1, "com.example"));
           w.now = w.day(13) + 9 * 3600;
         }},
        {"the last file grows",
         [](World& w) {
           auto events = w.stream.events(phoneID, "100");
           for (const Event& event : phoneDays(w.calendar, w.day(13), 1, "com.example")) {
             if (event.time < w.now) events.push_back(event);
           }
           w.stream.write(phoneID, "100", events);
         }}}},
      {"an old file rewritten in place, same size and times",
       smallWorld,
       {{"days up to the fourth sent", [](World& w) { w.sentUpTo(4); }},
        {"again, from kept points", nothing},
        // The app open across the fifth day is never opened: the days still to
        // send change, and only the change time says the file did.
        {"the long session's start becomes a stop",
         [](World& w) {
           const std::string name =
               w.stream.fileWith(phoneID, [](const Event& e) { return isLong(e) && e.isStart; });
           rewriteKeepingTimes(w, phoneID, name, [](std::vector<Event>& events) {
             for (Event& event : events) {
               if (isLong(event)) event.isStart = false;
             }
           });
         }},
        {"and again", nothing}}},
      {"files truncated, removed, replaced and damaged",
       smallWorld,
       {{"days up to the third sent", [](World& w) { w.sentUpTo(3); }},
        // What the kept point at the third day says open is gone.
        {"the file of the long start removed",
         [](World& w) {
           fs::remove(w.stream.path(
               phoneID, w.stream.fileWith(phoneID, [](const Event& e) { return isLong(e) && e.isStart; })));
         }},
        {"the file of the session open into the third day cut short before it",
         [](World& w) {
           const Timestamp late = w.day(3) - 900;
           const std::string name =
               w.stream.fileWith(phoneID, [&](const Event& e) { return e.time == late && e.isStart; });
           auto events = w.stream.events(phoneID, name);
           events.erase(
               std::find_if(events.begin(), events.end(), [&](const Event& e) { return e.time >= late; }),
               events.end());
           w.stream.write(phoneID, name, events);
         }},
        {"the file of the long stop cut to its first half",
         [](World& w) {
           const std::string name =
               w.stream.fileWith(phoneID, [](const Event& e) { return isLong(e) && !e.isStart; });
           auto events = w.stream.events(phoneID, name);
           events.resize(events.size() / 2);
           w.stream.write(phoneID, name, events);
         }},
        {"a file replaced under its name by another",
         [](World& w) {
           const fs::path path = w.stream.path(phoneID, "12");
           auto events = w.stream.events(phoneID, "12");
           events.erase(events.begin(), events.begin() + 5);
           w.stream.write(phoneID, "replacement", events);
           fs::rename(w.stream.path(phoneID, "replacement"), path);
         }},
        {"an old file damaged",
         [](World& w) { w.stream.write(phoneID, "8", w.stream.events(phoneID, "8"), 20); }},
        {"and again", nothing},
        {"the damaged file taken out", [](World& w) { fs::remove(w.stream.path(phoneID, "8")); }}}},
      {"the device choice moves",
       smallWorld,
       {{"first pass", nothing},
        {"the watch's newest event is the newest of all",
         [](World& w) {
           w.stream.write(watchID, "9", {{w.now - 60, "com.apple.NanoSettings", true}});
         }},
        {"the other phone-like device becomes the newest",
         [](World& w) {
           w.stream.write(otherID, "200", {{w.now - 30, "com.apple.springboard", true}});
         }},
        {"and again", nothing},
        {"that device shows a watch's app",
         [](World& w) {
           w.stream.write(otherID, "201", {{w.day(2), "com.apple.Carousel", true}});
         }},
        {"records later than now in the phone's folder",
         [](World& w) {
           w.stream.write(phoneID, "300",
                          {{w.now + 86400, "com.example.app1", true},
                           {w.now + 86500, "com.example.app1", false},
                           {w.now - 10, "com.example.app2", true}});
         }},
        {"and again, those records still ahead", nothing},
        {"and again, the clock past them", [](World& w) { w.now += 2 * 86400; }}}},
      {"a generated phone with a watch and a Mac, its litter and 40 days",
       [](World& w) {
         fixture::Options options;
         options.home = w.dir.path();
         options.days = 40;
         options.sessionsPerDay = 60;
         options.zone = zone;
         options.now = w.now = w.day(45) + 11 * 3600;
         options.watch = true;
         options.mac = true;
         w.phone = fixture::generate(options).devices.front().id;
       },
       {{"first pass", nothing},
        {"second pass", nothing},
        {"a day sent, a week ago", [](World& w) { w.sentUpTo(38); }},
        {"and again", nothing}}},
  };
}

TEST(SyncerSummaries, SameDevicesDaysAndBytesAsAWholeRead) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    World w;
    c.build(w);
    for (const Step& step : c.steps) {
      SCOPED_TRACE(step.what);
      step.act(w);
      if (::testing::Test::HasFatalFailure()) {
        return;
      }
      Syncer whole = w.syncer(false);
      Syncer summarised = w.syncer(true);
      const std::string expected = seen(whole, w.now);
      const std::string got = seen(summarised, w.now);
      EXPECT_EQ(got, expected);
    }
  }
}

// A pass after the first decodes only what its days need, and starts them
// from the apps open at the first one: the summaries are used, not bypassed.
// Files that changed within the quiet window before they were read are
// decoded again, whatever their times say.
TEST(SyncerSummaries, ALaterPassReadsOnlyItsDays) {
  for (const auto quiet : {std::chrono::milliseconds(0), std::chrono::milliseconds(60000)}) {
    SCOPED_TRACE(quiet.count());
    World w;
    w.quiet = quiet;
    smallWorld(w);
    w.sentUpTo(8);
    Syncer summarised = w.syncer(true);
    Syncer whole = w.syncer(false);
    const auto all = whole.readPhone(w.now);
    ASSERT_TRUE(summarised.readPhone(w.now) && all);
    const auto second = summarised.readPhone(w.now);
    ASSERT_TRUE(second);
    EXPECT_GT(w.summaries->size().files, 0u);
    EXPECT_GT(w.summaries->size().points, 0u);
    if (quiet.count() > 0) {
      EXPECT_EQ(second->events.size(), all->events.size());  // every file just written: all decoded
      continue;
    }
    EXPECT_LT(second->events.size(), all->events.size() / 2);
    EXPECT_GE(second->events.front().time, w.day(8) - 86400);
    // The app open across midnight into the ninth day is open before the slice.
    const Timestamp start = second->events.front().time;
    const bool crossing = std::any_of(second->openBefore.begin(), second->openBefore.end(),
                                      [&](const ScreenTime::OpenApp& open) { return open.since < start; });
    EXPECT_TRUE(crossing);
  }
}

}  // namespace
}  // namespace vumo
