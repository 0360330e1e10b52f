// Whole sample trees from a seed: a phone (optionally a watch and a Mac) with
// weeks of plausible use, the usual litter of a real stream folder, and the
// sync database.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <map>
#include <random>
#include <stdexcept>

#include "biome/Fixture.h"
#include "vumo/Calendar.h"

namespace vumo::fixture {

namespace {

constexpr double unixOf2001 = 978307200.0;

// An identifier as stored, and as a correct reader returns it (valid UTF-8, NFC).
struct App {
  const char* raw;
  const char* expected;  // null: the same as raw
  int weight;
};

const App phoneApps[] = {
    {"com.apple.mobilesafari", nullptr, 12},
    {"net.whatsapp.WhatsApp", nullptr, 14},
    {"com.burbn.instagram", nullptr, 10},
    {"com.google.ios.youtube", nullptr, 6},
    {"com.apple.MobileSMS", nullptr, 6},
    {"com.spotify.client", nullptr, 4},
    {"com.apple.mobilemail", nullptr, 3},
    {"com.apple.camera", nullptr, 2},
    {"com.apple.mobileslideshow", nullptr, 3},
    {"com.apple.Preferences", nullptr, 1},
    {"com.apple.Maps", nullptr, 2},
    {"ph.telegra.Telegraph", nullptr, 3},
    {"com.zhiliaoapp.musically", nullptr, 5},
    {"br.com.nubank.Nubank", nullptr, 2},
    {"com.apple.PosterBoard", nullptr, 1},
    // Non-ASCII identifiers: NFC stays, decomposed text comes back composed.
    {"com.exemplo.caf\xC3\xA9", nullptr, 1},
    {"com.exemplo.cafe\xCC\x81", "com.exemplo.caf\xC3\xA9", 1},
    {"jp.example.\xE6\x97\xA5\xE8\xA8\x98", nullptr, 1},
    // Invalid UTF-8: one U+FFFD per maximal invalid subpart.
    {"com.example.bad\xFF", "com.example.bad\xEF\xBF\xBD", 1},
    {"com.example.cut\xE2\x82", "com.example.cut\xEF\xBF\xBD", 1},
    {"com.example.\xC0\xAF.overlong", "com.example.\xEF\xBF\xBD\xEF\xBF\xBD.overlong", 1},
};

const App watchApps[] = {
    {"com.apple.NanoHeartRate", nullptr, 3},        {"com.apple.NanoWeather", nullptr, 2},
    {"com.apple.SessionTrackerApp", nullptr, 2},    {"net.whatsapp.WhatsApp.watchkitapp", nullptr, 3},
    {"com.spotify.client.watchkitapp", nullptr, 1},
};

const App macApps[] = {
    {"com.apple.Safari", nullptr, 8},          {"com.apple.finder", nullptr, 3},
    {"com.microsoft.VSCode", nullptr, 6},      {"com.apple.Terminal", nullptr, 3},
    {"com.tinyspeck.slackmacgap", nullptr, 4}, {"com.apple.mail", nullptr, 2},
};

// Seeded and portable: the same seed gives the same numbers with any library.
class Random {
 public:
  explicit Random(std::uint64_t seed) : engine_(seed) {}
  std::uint64_t next() { return engine_(); }
  double unit() { return double(engine_() >> 11) * 0x1.0p-53; }
  double uniform(double a, double b) { return a + (b - a) * unit(); }
  std::size_t below(std::size_t n) { return std::size_t(engine_() % n); }
  bool chance(double p) { return unit() < p; }
  double logUniform(double a, double b) { return std::exp(uniform(std::log(a), std::log(b))); }
  template <std::size_t N>
  const App& pick(const App (&apps)[N]) {
    int total = 0;
    for (const App& app : apps) {
      total += app.weight;
    }
    int r = int(below(std::size_t(total)));
    for (const App& app : apps) {
      if ((r -= app.weight) < 0) {
        return app;
      }
    }
    return apps[N - 1];
  }
  std::string uuid() {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string text;
    for (int i = 0; i < 32; ++i) {
      if (i == 8 || i == 12 || i == 16 || i == 20) {
        text += '-';
      }
      text += hex[engine_() % 16];
    }
    return text;
  }

 private:
  std::mt19937_64 engine_;
};

// One focus transition as stored.
struct Planned {
  double time;
  std::string raw;
  std::string expected;
  bool isStart;
};

class Timeline {
 public:
  void emit(const App& app, double time, bool isStart) {
    events_.push_back({time, app.raw, app.expected ? app.expected : app.raw, isStart});
  }
  // Records are appended in the order things happened.
  std::vector<Planned> take(std::optional<double> until) {
    std::stable_sort(events_.begin(), events_.end(),
                     [](const Planned& a, const Planned& b) { return a.time < b.time; });
    if (until) {
      std::erase_if(events_, [&](const Planned& p) { return p.time > *until; });
    }
    return std::move(events_);
  }

 private:
  std::vector<Planned> events_;
};

const App springboard{"com.apple.springboard", nullptr, 0};
const App homeScreen{"com.apple.springboard.home-screen", nullptr, 0};
const App posterBoard{"com.apple.PosterBoard", nullptr, 0};
const App controlCenter{"com.apple.control-center", nullptr, 0};
const App screenshot{"com.apple.ScreenshotServicesService", nullptr, 0};
const App carousel{"com.apple.Carousel", nullptr, 0};
const App loginWindow{"com.apple.loginwindow", nullptr, 0};

std::vector<double> dayStarts(const Calendar& calendar, double lastDay, int days) {
  std::vector<double> starts;
  for (int i = days - 1; i >= 0; --i) {
    starts.push_back(calendar.startOfDay(calendar.addingDays(lastDay, -i)));
  }
  starts.push_back(calendar.startOfDay(calendar.addingDays(lastDay, 1)));
  return starts;
}

void phoneDay(Random& random, Timeline& line, double day, double next, int sessions, bool crossMidnight) {
  double t = day + 6.5 * 3600 + random.uniform(0, 5400);
  const double bedtime = day + 23 * 3600 + random.uniform(0, 2400);
  const double gapMean = (bedtime - t) / std::max(sessions, 1);
  // Heavy use comes in short bursts, or the day would not hold it.
  const double longest = std::clamp(gapMean, 20.0, 1500.0);
  // The next screen takes focus a few milliseconds after the last one lost
  // it; now and then at the very same instant.
  const auto handOver = [&] { return random.chance(0.005) ? 0.0 : random.uniform(0.0005, 0.05); };
  while (t < bedtime) {
    // Unlock: the lock screen, then the home screen.
    const double unlocked = t + random.uniform(0.5, 6);
    line.emit(springboard, t, true);
    line.emit(springboard, unlocked, false);
    double now = unlocked;
    for (int j = 0, n = 1 + int(random.below(3)); j < n; ++j) {
      const App& app = random.pick(phoneApps);
      const double length = random.logUniform(2, longest);
      now += handOver();
      line.emit(app, now, true);
      if (random.chance(0.08)) {
        // Control centre or a screenshot over the app: two apps in focus at once.
        const App& overlay = random.chance(0.5) ? controlCenter : screenshot;
        const double from = now + random.uniform(0.1, length * 0.8);
        line.emit(overlay, from, true);
        line.emit(overlay, from + random.uniform(0.5, 8), false);
      }
      if (random.chance(0.02)) {
        line.emit(app, now + random.uniform(0.01, 1), true);  // a repeated start
      }
      now += length;
      line.emit(app, now, false);
      if (j + 1 < n && random.chance(0.4)) {
        now += handOver();
        line.emit(homeScreen, now, true);
        now += random.uniform(0.3, 4);
        line.emit(homeScreen, now, false);
      }
    }
    if (random.chance(0.5)) {
      now += handOver();
      line.emit(posterBoard, now, true);
      now += random.uniform(0.5, 5);
      line.emit(posterBoard, now, false);
    }
    t = now + std::max(5.0, -std::log(1 - random.unit()) * gapMean);
  }
  if (crossMidnight) {
    const App& app = random.pick(phoneApps);
    const double from = next - random.uniform(60, 1800);
    // The app takes focus at the very instant the home screen loses it.
    line.emit(springboard, from - 2, true);
    line.emit(springboard, from, false);
    line.emit(app, from, true);
    line.emit(app, next + random.uniform(30, 2400), false);
  }
}

void watchDay(Random& random, Timeline& line, double day, int sessions) {
  for (int i = 0; i < sessions; ++i) {
    double t = day + 7 * 3600 + random.uniform(0, 15 * 3600);
    line.emit(carousel, t, true);
    t += random.uniform(1, 10);
    line.emit(carousel, t, false);
    const App& app = random.pick(watchApps);
    line.emit(app, t, true);
    line.emit(app, t + random.logUniform(2, 300), false);
  }
}

void macDay(Random& random, Timeline& line, double day, int sessions) {
  double t = day + 8.5 * 3600 + random.uniform(0, 3600);
  line.emit(loginWindow, t, true);
  t += random.uniform(2, 20);
  line.emit(loginWindow, t, false);
  for (int i = 0; i < sessions; ++i) {
    const App& app = random.pick(macApps);
    const double length = random.logUniform(5, 3600);
    line.emit(app, t, true);
    line.emit(app, t + length, false);
    t += length + random.logUniform(1, 1800);
  }
}

// A record that a correct reader skips, of one of the kinds real folders hold.
Bytes junkRecord(Random& random, const Planned& near) {
  Record record = focusRecord({near.time, near.raw, near.isStart}, random.next());
  record.bundle = near.raw;
  switch (random.below(9)) {
    case 0: {
      // Not a protobuf message: starts with a group key.
      Bytes junk{0x0B};
      for (std::size_t i = 0, n = random.below(40); i < n; ++i) {
        junk.push_back(std::uint8_t(random.next()));
      }
      return junk;
    }
    case 1: {
      // A length that runs past the end, after a valid field 2.
      Bytes junk = encode(record);
      junk.insert(junk.end(), {0x3A, 0xFF, 0xFF, 0x03});
      return junk;
    }
    case 2:
      record.kind = 2 + random.below(3);  // another kind of event
      break;
    case 3:
      record.kind.reset();
      break;
    case 4:
      record.bundle.reset();
      break;
    case 5:
      record.timeAsFixed32 = true;
      break;
    case 6:
      record.bundleAsVarint = true;
      break;
    case 7:
      record.time = random.chance(0.5) ? std::numeric_limits<double>::quiet_NaN()
                                       : std::numeric_limits<double>::infinity();
      break;
    default:
      return {};  // an empty record
  }
  return encode(record);
}

struct NamedSegment {
  std::string name;
  Segment segment;
};

// Splits a device's records into numbered files with deleted and junk records
// among them and an occasional damaged table.
std::vector<NamedSegment> segments(Random& random, const std::vector<Planned>& planned, Stats& stats,
                                   bool litter) {
  std::vector<NamedSegment> files;
  int number = 8;  // from 8 on, so "10" sorts before "9"
  std::size_t i = 0;
  while (i < planned.size()) {
    NamedSegment file{std::to_string(number++), {}};
    const std::size_t capacity = 100 + random.below(300);
    while (i < planned.size() && file.segment.entries().size() < capacity) {
      const Planned& p = planned[i];
      if (litter && random.chance(0.02)) {
        // A record the system deleted: a focus event that no longer counts.
        const Event gone{p.time - random.uniform(0.1, 30), p.expected, !p.isStart};
        file.segment.add(encode(focusRecord({gone.time, p.raw, gone.isStart}, random.next())), deleted, gone);
        ++stats.deletedRecords;
      }
      if (litter && random.chance(0.02)) {
        file.segment.add(junkRecord(random, p));
        ++stats.junkRecords;
      }
      Record record = focusRecord({p.time, p.raw, p.isStart}, random.next());
      if (random.chance(0.005)) {
        record.repeatedBundle = "com.example.second.occurrence";
      }
      file.segment.add(encode(record), live, Event{p.time, p.expected, p.isStart});
      ++i;
    }
    files.push_back(std::move(file));
  }
  if (litter && files.size() >= 2) {
    // Every fifth file's table ends part-way at an empty entry, and what
    // follows is lost. Not a malformed entry: that is a damaged file, which
    // holds the phone's days back for a while, and the trees stand for a
    // phone whose days go.
    for (std::size_t f = 1; f < files.size(); f += 5) {
      Segment& segment = files[f].segment;
      segment.damageAt(segment.entries().size() * 2 / 3, Damage::zeroEnd);
    }
    // The same record in two files is returned twice.
    const Segment::Entry& first = files.back().segment.entries().front();
    files[files.size() - 2].segment.add(first.payload, first.state, first.event);
  }
  return files;
}

struct DevicePlan {
  Device device;
  std::vector<Planned> planned;
};

void writeDeviceTree(Random& random, const std::filesystem::path& folder, DevicePlan& plan, Stats& stats,
                     bool litter) {
  std::filesystem::create_directories(folder);
  std::vector<NamedSegment> files = segments(random, plan.planned, stats, litter);
  if (litter) {
    // Entries a reader must pass over: a hidden file, a folder of its own
    // segment files, a file that is not a segment file, one too short to be
    // one, an empty one, and a name that starts with a non-ASCII digit.
    Segment stray;
    stray.add(Event{plan.planned.front().time, "com.example.hidden", true}, random.next());
    writeFile(folder / ".segment-lock", stray.bytes());
    writeFile(folder / "tombstone" / "1", stray.bytes());
    writeFile(folder / "index", stray.bytes());
    Segment wrongSignature = stray;
    wrongSignature.setSignature("SEGC");
    files.push_back({"7", wrongSignature});
    Bytes tooShort(47, 0);
    std::copy_n("SEGB", 4, tooShort.begin());
    writeFile(folder / "6", tooShort);
    writeFile(folder / "5", {});
    if (!files.empty()) {
      // U+0663 ARABIC-INDIC DIGIT THREE: a numeric first character.
      files.front().name = "\xD9\xA3" + files.front().name;
    }
    stats.files += 5;
  }
  for (const NamedSegment& file : files) {
    const Bytes bytes = file.segment.bytes();
    writeFile(folder / file.name, bytes);
    const std::vector<Event> expected = file.segment.expected();
    plan.device.events.insert(plan.device.events.end(), expected.begin(), expected.end());
    stats.files += 1;
    stats.bytes += bytes.size();
    stats.records += file.segment.entries().size();
    stats.liveEvents += expected.size();
    // Focus records a reader never sees: after a damaged entry, or in a file that is not a segment file.
    for (const Segment::Entry& entry : file.segment.entries()) {
      stats.unreadRecords += entry.state == live && entry.event ? 1 : 0;
    }
    stats.unreadRecords -= expected.size();
  }
  std::sort(plan.device.events.begin(), plan.device.events.end());
}

double parseEndDate(const std::string& text, const Calendar& calendar) {
  int y = 0;
  unsigned m = 0, d = 0;
  char tail = 0;
  if (std::sscanf(text.c_str(), "%4d-%2u-%2u%c", &y, &m, &d, &tail) != 3) {
    throw std::invalid_argument("end date is not YYYY-MM-DD: " + text);
  }
  const std::chrono::year_month_day date{std::chrono::year(y), std::chrono::month(m), std::chrono::day(d)};
  if (!date.ok()) {
    throw std::invalid_argument("no such date: " + text);
  }
  const double midnightUTC =
      double(std::chrono::sys_days(date).time_since_epoch().count()) * 86400 - unixOf2001;
  // Find an instant inside that local day, then its start.
  double probe = midnightUTC + 12 * 3600;
  for (int i = 0; i < 3; ++i) {
    const Calendar::Components c = calendar.components(probe);
    const std::chrono::year_month_day local{std::chrono::year(c.year), std::chrono::month(unsigned(c.month)),
                                            std::chrono::day(unsigned(c.day))};
    const auto off = (std::chrono::sys_days(date) - std::chrono::sys_days(local)).count();
    if (off == 0) {
      break;
    }
    probe += double(off) * 12 * 3600;
  }
  return calendar.startOfDay(probe);
}

std::vector<PeerRow> peerRows(Random& random, const std::vector<Device>& devices, double reference,
                              std::size_t& walFrom) {
  std::vector<PeerRow> rows;
  const auto unixAt = [&](double seconds2001) { return std::floor(seconds2001 + unixOf2001) + 0.25; };
  rows.push_back({std::nullopt, 2, unixAt(reference - 86400)});        // no identifier: skipped
  rows.push_back({devices[0].id, 1, unixAt(reference - 40 * 86400)});  // replaced below
  rows.push_back({random.uuid(), 2, std::nullopt});                    // a peer with no folder
  walFrom = rows.size();
  for (const Device& device : devices) {
    const std::int64_t platform = device.role == "phone" ? 2 : device.role == "mac" ? 3 : 4;
    std::optional<double> lastSync;
    if (device.role != "mac") {
      lastSync = unixAt(reference - random.uniform(60, 3600));
    }
    rows.push_back({device.id, platform, lastSync});
  }
  return rows;
}

}  // namespace

Options largeOptions(std::filesystem::path home, std::uint64_t seed) {
  Options options;
  options.home = std::move(home);
  options.seed = seed;
  options.days = 60;
  options.sessionsPerDay = 450;
  return options;
}

Manifest generate(const Options& options) {
  if (options.days < 1 || options.days > 3660) {
    throw std::invalid_argument("days must be between 1 and 3660");
  }
  if (options.sessionsPerDay < 1 || options.sessionsPerDay > 100000) {
    throw std::invalid_argument("sessions per day must be between 1 and 100000");
  }
  const std::optional<Calendar> calendar = Calendar::named(options.zone);
  if (!calendar) {
    throw std::invalid_argument("unknown time zone: " + options.zone);
  }
  if (options.now && !std::isfinite(*options.now)) {
    throw std::invalid_argument("now must be a finite number");
  }
  const double lastDay =
      options.now ? calendar->startOfDay(*options.now) : parseEndDate(options.endDate, *calendar);
  const std::vector<double> starts = dayStarts(*calendar, lastDay, options.days);

  Random random(options.seed);
  Manifest manifest;
  manifest.seed = options.seed;
  manifest.zone = calendar->zoneName();
  manifest.firstDay = starts.front();
  manifest.lastDay = starts[starts.size() - 2];

  std::vector<DevicePlan> plans;
  const auto addDevice = [&](const char* role) -> DevicePlan& {
    plans.push_back({Device{random.uuid(), role, "unknown", std::nullopt, {}}, {}});
    return plans.back();
  };
  {
    Timeline line;
    for (std::size_t d = 0; d + 1 < starts.size(); ++d) {
      // The first night always runs past midnight, so every tree has such a session.
      phoneDay(random, line, starts[d], starts[d + 1], options.sessionsPerDay, d == 0 || random.chance(0.6));
    }
    addDevice("phone").planned = line.take(options.now);
  }
  if (options.watch) {
    Timeline line;
    for (std::size_t d = 0; d + 1 < starts.size(); ++d) {
      watchDay(random, line, starts[d], std::max(1, options.sessionsPerDay / 4));
    }
    addDevice("watch").planned = line.take(options.now);
  }
  if (options.mac) {
    Timeline line;
    for (std::size_t d = 0; d + 1 < starts.size(); ++d) {
      macDay(random, line, starts[d], std::max(1, options.sessionsPerDay / 3));
    }
    addDevice("mac").planned = line.take(options.now);
  }

  const std::filesystem::path remote = options.home / "Library/Biome/streams/restricted/App.InFocus/remote";
  std::filesystem::create_directories(remote);
  // What else lives beside the device folders.
  writeFile(remote / ".DS_Store", Bytes{0, 0, 0, 1, 'B', 'u', 'd', '1'});
  std::filesystem::create_directories(remote / "local");
  for (DevicePlan& plan : plans) {
    if (plan.planned.empty()) {
      // A device folder with nothing in it yet (a tree that ends before its first use).
      std::filesystem::create_directories(remote / plan.device.id);
      continue;
    }
    writeDeviceTree(random, remote / plan.device.id, plan, manifest.stats, plan.device.role == "phone");
  }

  std::vector<Device> devices;
  for (DevicePlan& plan : plans) {
    devices.push_back(std::move(plan.device));
  }
  const double reference = options.now ? *options.now : starts.back();
  std::size_t walFrom = 0;
  manifest.peers = peerRows(random, devices, reference, walFrom);
  // What a reader makes of the rows: the last row of an identifier wins.
  for (Device& device : devices) {
    for (const PeerRow& row : manifest.peers) {
      if (row.deviceIdentifier == device.id) {
        device.kind = row.platform == 2 ? "iOS" : row.platform == 3 ? "mac" : "unknown";
        device.lastSync =
            row.lastSyncUnix ? std::optional<double>(*row.lastSyncUnix - unixOf2001) : std::nullopt;
      }
    }
  }
  manifest.devices = std::move(devices);
  writeSyncDatabase(options.home, manifest.peers, {options.wal, walFrom, options.syncFillBytes});
  return manifest;
}

}  // namespace vumo::fixture
