/*
 * Tests the generator of fixture trees, both on its own and against the core's readers. A test
 * builds a tree, a segment or a sync database in a TempDir, then checks the bytes at known offsets
 * or compares what ScreenTime, Devices and Protobuf read with what the generator says it wrote.
 * The calls to generate start from treeOptions, and tests change single fields where they need to.
 * The last test runs the command-line tool instead and takes its expectations from the manifest
 * file the tool leaves in the home folder.
 */
#include "biome/Fixture.h"

#include <dirent.h>
#include <google/protobuf/unknown_field_set.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>

#include "TempDir.h"
#include "vumo/Devices.h"
#include "vumo/Protobuf.h"
#include "vumo/SEGB.h"
#include "vumo/ScreenTime.h"

namespace vumo::fixture {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

std::string readAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Every regular file under `root`, by relative path, with its bytes.
std::map<std::string, std::string> treeOf(const fs::path& root) {
  // The map sorts by path, so two trees compare equal whatever order the file system lists them
  // in. Empty folders leave no trace here.
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file()) {
      files[fs::relative(entry.path(), root).string()] = readAll(entry.path());
    }
  }
  return files;
}

// The names in a folder in the order the file system lists them.
std::vector<std::string> listing(const fs::path& folder) {
  // The names stay unsorted, because the end-to-end test matches Devices::remote against this
  // order index by index.
  std::vector<std::string> names;
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) {
    // This fails the test without stopping it, and the caller goes on with an empty list.
    ADD_FAILURE() << "cannot list " << folder;
    return names;
  }
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") {
      names.push_back(name);
    }
  }
  ::closedir(dir);
  return names;
}

// Converts the reader's events to the generator's type, so that the two lists can be compared
// directly.
std::vector<Event> asEvents(const std::vector<FocusEvent>& events) {
  std::vector<Event> result;
  for (const FocusEvent& e : events) {
    result.push_back({e.time, e.bundleID, e.isStart});
  }
  return result;
}

// Watch, Mac and write-ahead log are all on, so one tree covers three devices and a database with
// a separate log. The seed is fixed, so tests that need different content must change it.
Options treeOptions(const fs::path& home) {
  Options options;
  options.home = home;
  options.days = 4;
  options.seed = 42;
  options.watch = true;
  options.mac = true;
  options.wal = true;
  options.zone = "America/Sao_Paulo";
  return options;
}

TEST(BiomeFixture, SameSeedWritesTheSameBytesAndAnotherSeedDoesNot) {
  TempDir a, b, c;
  const Manifest first = generate(treeOptions(a.path()));
  const Manifest second = generate(treeOptions(b.path()));
  Options other = treeOptions(c.path());
  other.seed = 43;
  const Manifest third = generate(other);

  const auto treeA = treeOf(a.path());
  // The homes differ, but the keys are relative paths, so equality means the same file names with
  // the same bytes.
  EXPECT_EQ(treeA, treeOf(b.path()));
  // Without this check, the comparison above could pass on trees that have no log at all.
  EXPECT_TRUE(treeA.contains("Library/Biome/sync/sync.db-wal"));
  EXPECT_EQ(toJson(first), toJson(second));
  // Device identifiers depend on the seed too, so another seed changes folder names as well as
  // events.
  EXPECT_NE(first.devices[0].id, third.devices[0].id);
  EXPECT_NE(first.devices[0].events, third.devices[0].events);
}

TEST(BiomeFixture, LaysOutDeviceFoldersSegmentFilesAndTheSyncDatabase) {
  TempDir home;
  const Manifest manifest = generate(treeOptions(home.path()));
  // This must stop the test on failure, since the fixed indexes below need all three devices.
  ASSERT_EQ(manifest.devices.size(), 3u);
  EXPECT_EQ(manifest.devices[0].role, "phone");
  EXPECT_EQ(manifest.devices[1].role, "watch");
  EXPECT_EQ(manifest.devices[2].role, "mac");

  const fs::path remote = ScreenTime::remoteStream(home.path());
  const std::regex uuid("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}");
  std::set<std::string> folders;
  for (const std::string& name : listing(remote)) {
    // regex_match needs the whole name to fit, so a longer name that merely contains an identifier
    // is passed over.
    if (std::regex_match(name, uuid)) {
      EXPECT_TRUE(fs::is_directory(remote / name)) << name;
      folders.insert(name);
    }
  }
  EXPECT_EQ(folders,
            (std::set<std::string>{manifest.devices[0].id, manifest.devices[1].id, manifest.devices[2].id}));
  // Things beside the device folders that are not devices.
  EXPECT_TRUE(fs::exists(remote / ".DS_Store"));
  EXPECT_TRUE(fs::is_directory(remote / "local"));

  for (const Device& device : manifest.devices) {
    std::size_t segments = 0;
    for (const std::string& name : listing(remote / device.id)) {
      // Only these three names count as segments. Other names in the folder are ignored, and one
      // segment per device is enough.
      if (name == "10" || name == "8" || name == "9") {
        EXPECT_EQ(readAll(remote / device.id / name).substr(0, 4), "SEGB") << name;
        ++segments;
      }
    }
    EXPECT_GE(segments, 1u) << device.role;
  }
  EXPECT_GT(manifest.stats.deletedRecords, 0u);
  EXPECT_GT(manifest.stats.junkRecords, 0u);
  EXPECT_GT(manifest.stats.unreadRecords, 0u);
  EXPECT_TRUE(fs::exists(home / "Library/Biome/sync/sync.db"));
}

// Takes a predicate, so a caller can ask for an exact identifier or for a fragment of one.
bool hasIdentifier(const Device& device, const std::function<bool(const std::string&)>& test) {
  return std::any_of(device.events.begin(), device.events.end(),
                     [&](const Event& e) { return test(e.bundleID); });
}

TEST(BiomeFixture, PhoneUseCrossesMidnightOverlapsTiesAndHoldsSystemScreensAndRepairedIdentifiers) {
  TempDir home;
  const Manifest manifest = generate(treeOptions(home.path()));
  const Device& phone = manifest.devices[0];
  // The inner lambda keeps only the pointer, so the text must outlive the predicate; string
  // literals do.
  const auto is = [](const char* id) { return [id](const std::string& s) { return s == id; }; };
  EXPECT_TRUE(hasIdentifier(phone, is("com.apple.springboard")));
  EXPECT_TRUE(hasIdentifier(phone, is("com.apple.PosterBoard")));
  // EF BF BD is U+FFFD, the replacement character that takes the place of invalid UTF-8.
  EXPECT_TRUE(hasIdentifier(phone, [](const std::string& s) { return s.find("\xEF\xBF\xBD") != s.npos; }));
  // C3 A9 is the accented letter as one code point. The next check rules out the same letter
  // written as a plain e with the combining accent CC 81, which looks alike but differs in bytes.
  EXPECT_TRUE(hasIdentifier(phone, is("com.exemplo.caf\xC3\xA9")));
  EXPECT_FALSE(hasIdentifier(phone, is("com.exemplo.cafe\xCC\x81")));  // composed by the reader

  const std::optional<Calendar> calendar = Calendar::named(manifest.zone);
  ASSERT_TRUE(calendar);
  // Follow which apps are in focus: some session spans a midnight, and at
  // some moment two apps are in focus at once.
  std::map<std::string, double> open;
  bool crossed = false, overlapped = false;
  for (const Event& e : phone.events) {
    if (e.isStart) {
      // Runs before this app is added, so another app in the map was already in focus when this
      // one started.
      overlapped =
          overlapped || std::any_of(open.begin(), open.end(), [&](auto& o) { return o.first != e.bundleID; });
      // emplace keeps the first start time if the app is already open. A stop without a start
      // finds nothing and is skipped.
      open.emplace(e.bundleID, e.time);
    } else if (auto it = open.find(e.bundleID); it != open.end()) {
      // Days are taken in the tree's own zone: a session from 23:50 to 00:10 local time has two
      // different day starts and counts as crossing.
      crossed = crossed || calendar->startOfDay(it->second) != calendar->startOfDay(e.time);
      open.erase(it);
    }
  }
  EXPECT_TRUE(crossed);
  EXPECT_TRUE(overlapped);
  // One app takes focus at the very instant another loses it.
  EXPECT_NE(std::adjacent_find(phone.events.begin(), phone.events.end(),
                               [](const Event& a, const Event& b) {
                                 // The two events must be neighbours in the list, with exactly
                                 // equal times, different apps, and one start and one stop in
                                 // either order.
                                 return a.time == b.time && a.bundleID != b.bundleID &&
                                        a.isStart != b.isStart;
                               }),
            phone.events.end());

  const Device& watch = manifest.devices[1];
  EXPECT_TRUE(hasIdentifier(watch, is("com.apple.Carousel")));
  EXPECT_TRUE(hasIdentifier(watch, [](const std::string& s) { return s.find("watchkitapp") != s.npos; }));
}

TEST(BiomeFixture, NowEndsTheTreeOnTheDayOfNow) {
  TempDir home;
  Options options = treeOptions(home.path());
  options.now = 763000000.5;
  const Manifest manifest = generate(options);
  const Calendar calendar = *Calendar::named(options.zone);
  // The last day is the local day that holds now, not the UTC day.
  EXPECT_EQ(manifest.lastDay, calendar.startOfDay(*options.now));
  for (const Device& device : manifest.devices) {
    // front and back need a list that is not empty, so an empty one must end the test here.
    ASSERT_FALSE(device.events.empty());
    // Only the last and first events are compared with the limits, so the check relies on the list
    // being in time order.
    EXPECT_LE(device.events.back().time, *options.now) << device.role;
    EXPECT_GE(device.events.front().time, manifest.firstDay) << device.role;
  }
}

TEST(BiomeFixture, RejectsBadOptions) {
  TempDir home;
  // Each call starts from fresh valid options and applies one change, so a throw can only come
  // from that change.
  const auto with = [&](auto change) {
    Options options = treeOptions(home.path());
    change(options);
    return options;
  };
  EXPECT_THROW(generate(with([](Options& o) { o.days = 0; })), std::invalid_argument);
  EXPECT_THROW(generate(with([](Options& o) { o.zone = "Mars/Olympus"; })), std::invalid_argument);
  // This date has the right form but does not exist, while the next one does not have the form at
  // all.
  EXPECT_THROW(generate(with([](Options& o) { o.endDate = "2025-02-30"; })), std::invalid_argument);
  EXPECT_THROW(generate(with([](Options& o) { o.endDate = "7 March"; })), std::invalid_argument);
  // NaN makes every ordered comparison false, so a simple range check could let it through.
  EXPECT_THROW(generate(with([](Options& o) { o.now = std::nan(""); })), std::invalid_argument);
}

TEST(BiomeFixture, ManifestReadsBackFromItsJson) {
  TempDir home;
  const Manifest manifest = generate(treeOptions(home.path()));
  const nlohmann::json json = toJson(manifest);
  // Going through text also tests how the times are printed and parsed, which handing over the
  // json object would skip.
  const Manifest back = manifestFromJson(nlohmann::json::parse(json.dump()));
  ASSERT_EQ(back.devices.size(), manifest.devices.size());
  for (std::size_t i = 0; i < back.devices.size(); ++i) {
    EXPECT_EQ(back.devices[i].events, manifest.devices[i].events);  // times compare exactly
    EXPECT_EQ(back.devices[i].lastSync, manifest.devices[i].lastSync);
  }
  // Covers the other fields that toJson writes, beyond the two the loop compares.
  EXPECT_EQ(toJson(back), json);
}

// --- Records and segment files ---

TEST(BiomeFixtureRecord, WritesTheFocusFieldsWithTheirWireTypesAndOtherFieldsAround) {
  const Bytes bytes = encode(focusRecord({700000000.0, "com.apple.mobilesafari", true}, 7));
  // An UnknownFieldSet parses without a schema and keeps numbers and wire types, so the protobuf
  // library judges the bytes independently of the core's decoder.
  google::protobuf::UnknownFieldSet fields;
  ASSERT_TRUE(fields.ParseFromArray(bytes.data(), int(bytes.size())));
  std::map<int, google::protobuf::UnknownField::Type> types;
  for (int i = 0; i < fields.field_count(); ++i) {
    types.emplace(fields.field(i).number(), fields.field(i).type());
  }
  using Type = google::protobuf::UnknownField;
  EXPECT_EQ(types.at(2), Type::TYPE_VARINT);
  EXPECT_EQ(types.at(3), Type::TYPE_VARINT);
  EXPECT_EQ(types.at(4), Type::TYPE_FIXED64);
  EXPECT_EQ(types.at(6), Type::TYPE_LENGTH_DELIMITED);
  // The map holds each number once, so this counts distinct fields other than 2, 3, 4 and 6, not
  // occurrences.
  const auto extras = std::count_if(types.begin(), types.end(),
                                    [](auto& t) { return t.first == 1 || t.first == 5 || t.first >= 7; });
  EXPECT_GE(extras, 3);

  // The same bytes now go through the core's decoder, this time to check the values.
  const auto decoded = Protobuf::decode(bytes);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(*decoded->get(2), Protobuf::Value::varint(1));
  EXPECT_EQ(*decoded->get(3), Protobuf::Value::varint(1));
  EXPECT_EQ(*decoded->get(4), Protobuf::Value::fixed64(700000000.0));
  const std::string id = "com.apple.mobilesafari";
  EXPECT_EQ(*decoded->get(6), Protobuf::Value::bytes(Bytes(id.begin(), id.end())));
}

TEST(BiomeFixtureSegment, PlacesRecordsAndEntriesAsTheContainerLaysThemOut) {
  Segment segment;
  segment.add(Bytes(12, 0xAA));
  segment.add(Bytes(2, 0xBB), deleted);
  segment.add(Bytes(0));
  const Bytes file = segment.bytes();
  // Reads a little-endian number. Each byte is widened before its shift, because a high byte
  // shifted by 24 would not fit an int.
  const auto u32 = [&](std::size_t at) {
    return std::uint32_t(file[at]) | std::uint32_t(file[at + 1]) << 8 | std::uint32_t(file[at + 2]) << 16 |
           std::uint32_t(file[at + 3]) << 24;
  };
  const std::size_t length = file.size();
  ASSERT_EQ(std::string(file.begin(), file.begin() + 4), "SEGB");
  // Record 0: header at 32, payload 40..51; record 1 starts at 52, payload 60..61;
  // record 2 starts at the aligned 64, an empty payload at 72.
  EXPECT_EQ(file[40], 0xAA);
  EXPECT_EQ(file[51], 0xAA);
  EXPECT_EQ(file[60], 0xBB);
  // Entries are 16 bytes each, counted back from the end of the file, with the end offset first
  // and the state four bytes later. Ends count from byte 32: the records end at 52, 62 and 72,
  // stored as 20, 30 and 40.
  EXPECT_EQ(u32(length - 16), 20u);
  EXPECT_EQ(u32(length - 12), live);
  EXPECT_EQ(u32(length - 32), 30u);
  EXPECT_EQ(u32(length - 28), deleted);
  EXPECT_EQ(u32(length - 48), 40u);
  EXPECT_EQ(u32(length - 64), 0u);  // the table ends
}

// One case: the record to damage and how, or nullopt for none, the signature to write, and the
// number of events that must survive.
struct DamageCase {
  const char* label;
  std::optional<std::pair<std::size_t, Damage>> damage;
  const char* signature;
  std::size_t expectedEvents;
};

// GoogleTest finds this overload by argument type and prints the label instead of the raw bytes of
// the struct.
void PrintTo(const DamageCase& c, std::ostream* os) { *os << c.label; }

class BiomeFixtureDamage : public ::testing::TestWithParam<DamageCase> {};

// What the segment says a reader finds is what the reader finds.
TEST_P(BiomeFixtureDamage, ExpectedEventsAreTheLiveRecordsBeforeTheDamage) {
  const DamageCase& c = GetParam();
  Segment segment;
  for (int i = 0; i < 6; ++i) {
    const Event event{100.0 * i, "com.example.app" + std::to_string(i), i % 2 == 0};
    segment.add(encode(focusRecord(event, std::uint64_t(i))), i == 1 ? deleted : live, event);
  }
  if (c.damage) {
    segment.damageAt(c.damage->first, c.damage->second);
  }
  segment.setSignature(c.signature);
  // The segment's own forecast is first held against a count worked out by hand, so a mistake
  // shared by segment and reader does not pass unnoticed.
  const std::vector<Event> expected = segment.expected();
  EXPECT_EQ(expected.size(), c.expectedEvents);

  TempDir home;
  const fs::path folder = deviceFolder(home.path(), "D");
  writeFile(folder / "1", segment.bytes());
  const auto read = ScreenTime::events(folder);
  // Damage is not an error for the reader: it must return a list in all cases, even an empty one
  // for the wrong signature.
  ASSERT_TRUE(read);
  EXPECT_EQ(asEvents(*read), expected);
}

// Of the six records, number 1 is deleted, so a whole file gives 5 events. Damage at 3 leaves
// records 0 and 2, damage at 4 leaves 0, 2 and 3, and damage at 0 leaves none. Labels become part
// of the test names, so they must be unique and free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(
    Cases, BiomeFixtureDamage,
    ::testing::Values(DamageCase{"whole", std::nullopt, "SEGB", 5},
                      DamageCase{"endPastFile", std::pair{std::size_t(3), Damage::endPastFile}, "SEGB", 2},
                      DamageCase{"endBeforeStart", std::pair{std::size_t(4), Damage::endBeforeStart}, "SEGB",
                                 3},
                      DamageCase{"zeroEnd", std::pair{std::size_t(0), Damage::zeroEnd}, "SEGB", 0},
                      DamageCase{"wrongSignature", std::nullopt, "SEGC", 0}),
    [](const auto& info) { return std::string(info.param.label); });

// --- The sync database ---

int countRows(const fs::path& database) {
  sqlite3* db = nullptr;
  // Stays -1 if opening or the query fails, so that a failure does not look like an empty table.
  int rows = -1;
  if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT count(*) FROM DevicePeer", -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW) {
      rows = sqlite3_column_int(statement, 0);
    }
    sqlite3_finalize(statement);
  }
  // The statement is finalized first, because sqlite3_close refuses while one is open. Closing is
  // also needed after a failed open, which can still leave a handle.
  sqlite3_close(db);
  return rows;
}

TEST(BiomeFixtureSyncDatabase, WalModeLeavesTheLaterRowsOnlyInTheWal) {
  TempDir home, alone;
  const std::vector<PeerRow> rows = {
      {"A", 2, 1.0}, {"B", 3, std::nullopt}, {std::nullopt, 2, 5.0}, {"A", 1, 9.5}};
  const fs::path path = writeSyncDatabase(home.path(), rows, {true, 1, 0});
  ASSERT_TRUE(fs::exists(path.string() + "-wal"));
  // sync.db on its own holds only the checkpointed row.
  fs::copy_file(path, alone / "sync.db");
  // The copy has no log beside it, so SQLite sees the main file alone: one of the four rows.
  EXPECT_EQ(countRows(alone / "sync.db"), 1);

  // In the original folder the log is read too. A has two rows, and the second, which also has the
  // later sync time, wins with platform 1. B has no sync time and keeps none, and the row without
  // an identifier yields no peer.
  const auto peers = Devices::peerInfo(home.path());
  ASSERT_TRUE(peers);
  EXPECT_EQ(*peers,
            (std::map<std::string, Devices::Peer>{{"A", {1, 9.5 - 978307200.0}}, {"B", {3, std::nullopt}}}));
}

TEST(BiomeFixtureSyncDatabase, FillGrowsTheFileWithoutChangingThePeers) {
  TempDir home;
  const fs::path path = writeSyncDatabase(home.path(), {{"A", 2, 0.0}}, {false, 0, 1 << 20});
  EXPECT_GE(fs::file_size(path), std::uintmax_t(1 << 20));
  // A sync time of Unix 0 is a real value: it must come back shifted to the reference epoch, not
  // as missing.
  EXPECT_EQ(Devices::peerInfo(home.path()).value(),
            (std::map<std::string, Devices::Peer>{{"A", {2, -978307200.0}}}));
}

// --- End to end: the tool's tree read back by the core ---

TEST(BiomeFixtureEndToEnd, DevicesAndEventsReadBackAsTheToolSaysItWroteThem) {
  TempDir home;
  // The single quotes keep spaces in the paths intact but would break on a path that contains a
  // quote. Only standard output is discarded, so the tool's error messages still appear.
  const std::string command = std::string("'") + VUMO_TOOL_BIOME_FIXTURE + "' --home '" +
                              home.path().string() +
                              "' --days 5 --seed 7 --watch --mac --wal --tz Asia/Kolkata > /dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  const Manifest manifest = manifestFromJson(nlohmann::json::parse(readAll(manifestPath(home.path()))));
  ASSERT_EQ(manifest.devices.size(), 3u);

  const auto devices = Devices::remote(home.path());
  ASSERT_TRUE(devices);
  // Listing order is the file system's; take it from the actual listing.
  std::vector<std::string> order;
  for (const std::string& name : listing(ScreenTime::remoteStream(home.path()))) {
    // Device identifiers are 36 characters long with their hyphens, and that length alone picks
    // them out here.
    if (name.size() == 36) {
      order.push_back(name);
    }
  }
  ASSERT_EQ(devices->size(), order.size());
  for (std::size_t i = 0; i < order.size(); ++i) {
    const RemoteDevice& device = (*devices)[i];
    EXPECT_EQ(device.id, order[i]);
    // The manifest has its own order, so devices are matched by identifier, not by index.
    const auto written = std::find_if(manifest.devices.begin(), manifest.devices.end(),
                                      [&](const Device& d) { return d.id == device.id; });
    ASSERT_NE(written, manifest.devices.end()) << device.id;
    EXPECT_EQ(RemoteDevice::rawValue(device.kind), written->kind) << written->role;
    EXPECT_EQ(device.lastSync, written->lastSync) << written->role;
    EXPECT_FALSE(device.lastEvent);

    const auto events = ScreenTime::events(device.folder(home.path()));
    ASSERT_TRUE(events) << written->role;
    EXPECT_EQ(asEvents(*events), written->events) << written->role;
    // Each check must accept its own role and refuse the others, so the Mac has to be refused by
    // both.
    EXPECT_EQ(Devices::looksLikePhone(*events), written->role == "phone") << written->role;
    EXPECT_EQ(Devices::looksLikeWatch(*events), written->role == "watch") << written->role;
  }
}

}  // namespace
}  // namespace vumo::fixture
