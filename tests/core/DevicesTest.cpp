#include "vumo/Devices.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <future>
#include <sstream>

#include "FileAccess.h"
#include "StreamBytes.h"
#include "TempDir.h"
#include "vumo/ScreenTime.h"

namespace fs = std::filesystem;

// Lets a test look at the working folder while the peer table is read from it.
static std::function<void(const char* path)> onDatabaseOpen;

extern "C" int sqlite3_open_v2(const char* path, sqlite3** db, int flags, const char* vfs) {
  using Open = int (*)(const char*, sqlite3**, int, const char*);
  static const auto real = reinterpret_cast<Open>(::dlsym(RTLD_NEXT, "sqlite3_open_v2"));
  if (onDatabaseOpen) {
    onDatabaseOpen(path);
  }
  return real(path, db, flags, vfs);
}

namespace vumo {
namespace {

using Devices::Failure;
using Devices::Peer;
using Kind = RemoteDevice::Kind;

const std::string phoneID = "0A1B2C3D-4E5F-4061-8293-A4B5C6D7E8F9";
const std::string watchID = "11111111-2222-4333-8444-555555555555";
const std::string macID = "99999999-8888-4777-8666-555555555555";

struct PeerRow {
  std::optional<std::string> id;
  int platform;
  std::optional<double> lastSyncUnix;
};

void exec(sqlite3* db, const std::string& sql) {
  char* error = nullptr;
  ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
}

std::string quoted(const std::optional<std::string>& id) { return id ? "'" + *id + "'" : "NULL"; }

std::string insertRows(const std::vector<PeerRow>& rows) {
  std::ostringstream sql;
  sql.precision(17);
  for (const PeerRow& row : rows) {
    sql << "INSERT INTO DevicePeer (device_identifier, platform, last_sync_date, name) VALUES ("
        << quoted(row.id) << ", " << row.platform << ", ";
    if (row.lastSyncUnix) {
      sql << *row.lastSyncUnix;
    } else {
      sql << "NULL";
    }
    sql << ", 'x');";
  }
  return sql.str();
}

// "vumomac-sync-" and a version 4 UUID in upper case.
bool isWorkingFolderName(const std::string& name) {
  const std::string prefix = "vumomac-sync-";
  if (name.size() != prefix.size() + 36 || !name.starts_with(prefix)) {
    return false;
  }
  const std::string uuid = name.substr(prefix.size());
  for (std::size_t i = 0; i < uuid.size(); ++i) {
    const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
    const char c = uuid[i];
    if (hyphen ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) {
      return false;
    }
  }
  return uuid[14] == '4' && std::string_view("89AB").find(uuid[19]) != std::string_view::npos;
}

std::string fileBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

class DevicesTest : public ::testing::Test {
 public:
  void SetUp() override {
    fs::create_directory(tmp());
    const char* old = std::getenv("TMPDIR");
    oldTmp_ = old ? std::optional<std::string>(old) : std::nullopt;
    ::setenv("TMPDIR", tmp().c_str(), 1);
  }
  void TearDown() override {
    // Every way out of the peer reader removes its working folder.
    EXPECT_TRUE(fs::is_empty(tmp())) << "a working folder was left behind";
    if (oldTmp_) {
      ::setenv("TMPDIR", oldTmp_->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
    onDatabaseOpen = nullptr;
    std::error_code ignored;
    for (const auto& entry : fs::recursive_directory_iterator(dir_.path(), ignored)) {
      fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    }
  }

  fs::path home() const { return dir_ / "home"; }
  fs::path tmp() const { return dir_ / "tmp"; }
  fs::path syncFolder() const { return ScreenTime::biomeRoot(home()) / "sync"; }
  void addFolder(const std::string& name) { fs::create_directories(ScreenTime::remoteStream(home()) / name); }

  // A DevicePeer table like the system's, with a column this reader ignores.
  sqlite3* openSyncDB(bool wal) {
    fs::create_directories(syncFolder());
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open((syncFolder() / "sync.db").c_str(), &db), SQLITE_OK);
    if (wal) {
      exec(db, "PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0;");
    }
    exec(db,
         "CREATE TABLE DevicePeer (device_identifier TEXT, platform INTEGER, last_sync_date REAL, name "
         "TEXT);");
    return db;
  }
  void writeSyncDB(const std::vector<PeerRow>& rows) {
    sqlite3* db = openSyncDB(false);
    exec(db, insertRows(rows));
    sqlite3_close(db);
  }

  test::TempDir dir_;
  std::optional<std::string> oldTmp_;
};

TEST_F(DevicesTest, ListsDevicesWithTheirPeers) {
  addFolder(phoneID);
  addFolder(watchID);
  addFolder(macID);
  addFolder("ABCDEFAB-0000-4000-8000-000000000000");
  addFolder(".hidden");
  addFolder("0A1B2C3D-4E5F-4061-8293-A4B5C6D7E8F");    // 35 characters
  addFolder("0A1B2C3D-4E5F-4061-8293-A4B5C6D7E8F90");  // 37 characters
  // A 36-character name counts even when it is a file.
  test::writeBytes(ScreenTime::remoteStream(home()) / "FFFFFFFF-FFFF-4FFF-8FFF-FFFFFFFFFFFF", {});
  writeSyncDB({
      {phoneID, 3, 1e9},
      {phoneID, 2, 0.0},  // a later row for the same device wins
      {watchID, 4, std::nullopt},
      {macID, 3, 1700000000.5},
      {std::nullopt, 2, 5.0},
      {"ABCDEFAB-0000-4000-8000-000000000000", 1, 1e9},
  });
  const std::map<std::string, RemoteDevice> expected = {
      {phoneID, {phoneID, Kind::iOS, -referenceEpochUnix, std::nullopt}},
      {watchID, {watchID, Kind::unknown, std::nullopt, std::nullopt}},
      {macID, {macID, Kind::mac, 1700000000.5 - referenceEpochUnix, std::nullopt}},
      {"ABCDEFAB-0000-4000-8000-000000000000",
       {"ABCDEFAB-0000-4000-8000-000000000000", Kind::unknown, 1e9 - referenceEpochUnix, std::nullopt}},
      {"FFFFFFFF-FFFF-4FFF-8FFF-FFFFFFFFFFFF",
       {"FFFFFFFF-FFFF-4FFF-8FFF-FFFFFFFFFFFF", Kind::unknown, std::nullopt, std::nullopt}},
  };
  // Listing order, as the file system gives it.
  std::vector<RemoteDevice> inListingOrder;
  for (const auto& entry : fs::directory_iterator(ScreenTime::remoteStream(home()))) {
    if (auto it = expected.find(entry.path().filename().string()); it != expected.end()) {
      inListingOrder.push_back(it->second);
    }
  }
  const auto devices = Devices::remote(home());
  ASSERT_TRUE(devices.has_value());
  EXPECT_EQ(*devices, inListingOrder);
}

TEST_F(DevicesTest, NamesCountCharactersNotBytes) {
  const std::string decomposed = std::string(35, 'a') + "e\xcc\x81";  // 36 characters, 38 bytes
  const std::string twoByte = std::string(34, 'a') + "\xc3\xa9";      // 35 characters, 36 bytes
  addFolder(decomposed);
  addFolder(twoByte);
  const auto devices = Devices::remote(home());
  ASSERT_TRUE(devices.has_value());
  ASSERT_EQ(devices->size(), 1u);
  EXPECT_EQ(devices->front().id, decomposed);
  EXPECT_EQ(devices->front().folder(home()), ScreenTime::remoteStream(home()) / decomposed);
}

struct FailureCase {
  const char* name;
  std::function<void(const fs::path& home)> make;
  Failure failure;
};

TEST_F(DevicesTest, DiscoveryFailures) {
  const auto restricted = [](const fs::path& h) { return ScreenTime::biomeRoot(h) / "streams/restricted"; };
  const std::vector<FailureCase> cases = {
      {"no Library at all", [](const fs::path&) {}, Failure::noStream},
      {"restricted area without the remote folder",
       [&](const fs::path& h) { fs::create_directories(restricted(h)); }, Failure::noStream},
      {"empty remote folder", [](const fs::path& h) { fs::create_directories(ScreenTime::remoteStream(h)); },
       Failure::noStream},
      {"no 36-character name",
       [](const fs::path& h) {
         fs::create_directories(ScreenTime::remoteStream(h) / ".DS_Store");
         fs::create_directories(ScreenTime::remoteStream(h) / "short");
       },
       Failure::noStream},
      {"remote folder is a file",
       [&](const fs::path& h) {
         fs::create_directories(restricted(h) / "App.InFocus");
         test::writeBytes(ScreenTime::remoteStream(h), {1});
       },
       Failure::noStream},
      {"remote folder refused, restricted area readable",
       [](const fs::path& h) {
         fs::create_directories(ScreenTime::remoteStream(h) / phoneID);
         fs::permissions(ScreenTime::remoteStream(h), fs::perms::none);
       },
       Failure::noStream},
      {"restricted area refused",
       [&](const fs::path& h) {
         fs::create_directories(ScreenTime::remoteStream(h) / phoneID);
         fs::permissions(restricted(h), fs::perms::none);
       },
       Failure::noPermission},
      {"Biome refused",
       [](const fs::path& h) {
         fs::create_directories(ScreenTime::remoteStream(h) / phoneID);
         fs::permissions(ScreenTime::biomeRoot(h), fs::perms::none);
       },
       Failure::noPermission},
  };
  int n = 0;
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path h = dir_ / ("home" + std::to_string(n++));
    fs::create_directories(h);
    c.make(h);
    test::ObeyFilePermissions obey;
    ASSERT_TRUE(obey.active());
    const auto devices = Devices::remote(h);
    ASSERT_FALSE(devices.has_value());
    EXPECT_EQ(devices.error(), c.failure);
  }
}

TEST_F(DevicesTest, ReadsRowsStillInTheWriteAheadLog) {
  addFolder(phoneID);
  sqlite3* writer = openSyncDB(true);
  exec(writer, insertRows({{phoneID, 2, 1600000000.0}}));
  // The writer stays open, so the row lives only in sync.db-wal.
  ASSERT_TRUE(fs::exists(syncFolder() / "sync.db-wal"));
  ASSERT_GT(fs::file_size(syncFolder() / "sync.db-wal"), 0u);
  const std::string db = fileBytes(syncFolder() / "sync.db");
  const std::string wal = fileBytes(syncFolder() / "sync.db-wal");

  const auto peers = Devices::peerInfo(home());
  ASSERT_TRUE(peers);
  EXPECT_EQ(*peers, (std::map<std::string, Peer>{{phoneID, {2, 1600000000.0 - referenceEpochUnix}}}));
  // The system's files are only ever copied.
  EXPECT_EQ(fileBytes(syncFolder() / "sync.db"), db);
  EXPECT_EQ(fileBytes(syncFolder() / "sync.db-wal"), wal);
  sqlite3_close(writer);
}

TEST_F(DevicesTest, WorkingFolderIsPrivateAndFresh) {
  writeSyncDB({{phoneID, 2, 0.0}});
  test::writeBytes(syncFolder() / "sync.db-shm", {});
  std::vector<std::string> names;
  onDatabaseOpen = [&](const char* path) {
    const fs::path folder = fs::path(path).parent_path();
    struct stat info {};
    ASSERT_EQ(::stat(folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    EXPECT_EQ(info.st_uid, ::geteuid());
    EXPECT_EQ(folder.parent_path(), tmp());
    EXPECT_EQ(fs::path(path).filename(), "sync.db");
    EXPECT_TRUE(fs::is_regular_file(folder / "sync.db-shm"));
    names.push_back(folder.filename().string());
  };
  const mode_t oldMask = ::umask(0);
  const auto first = Devices::peerInfo(home()).value();
  const auto second = Devices::peerInfo(home()).value();
  ::umask(oldMask);
  EXPECT_EQ(first.size(), 1u);
  EXPECT_EQ(first, second);
  ASSERT_EQ(names.size(), 2u);
  EXPECT_TRUE(isWorkingFolderName(names[0])) << names[0];
  EXPECT_TRUE(isWorkingFolderName(names[1])) << names[1];
  EXPECT_NE(names[0], names[1]);
}

struct PeerFailureCase {
  const char* name;
  std::function<void(DevicesTest&)> make;
};

TEST_F(DevicesTest, PeerTableFailuresGiveAnEmptyMap) {
  const std::vector<PeerFailureCase> cases = {
      {"no sync.db", [](DevicesTest&) {}},
      {"sync folder without sync.db", [](DevicesTest& t) { fs::create_directories(t.syncFolder()); }},
      {"sync.db is a FIFO",
       [](DevicesTest& t) {
         fs::create_directories(t.syncFolder());
         ASSERT_EQ(::mkfifo((t.syncFolder() / "sync.db").c_str(), 0600), 0);
       }},
      {"sync.db-wal is a FIFO",
       [](DevicesTest& t) {
         t.writeSyncDB({{phoneID, 2, 0.0}});
         ASSERT_EQ(::mkfifo((t.syncFolder() / "sync.db-wal").c_str(), 0600), 0);
       }},
      {"sync.db is a folder", [](DevicesTest& t) { fs::create_directories(t.syncFolder() / "sync.db"); }},
      {"sync.db is not a database",
       [](DevicesTest& t) {
         fs::create_directories(t.syncFolder());
         test::writeBytes(t.syncFolder() / "sync.db", Bytes(4096, 'z'));
       }},
      {"no DevicePeer table",
       [](DevicesTest& t) {
         fs::create_directories(t.syncFolder());
         sqlite3* db = nullptr;
         sqlite3_open((t.syncFolder() / "sync.db").c_str(), &db);
         exec(db, "CREATE TABLE Other (x);");
         sqlite3_close(db);
       }},
      {"DevicePeer is a view without end",
       [](DevicesTest& t) {
         fs::create_directories(t.syncFolder());
         sqlite3* db = nullptr;
         sqlite3_open((t.syncFolder() / "sync.db").c_str(), &db);
         exec(db,
              "CREATE VIEW DevicePeer AS WITH RECURSIVE r(device_identifier, platform, last_sync_date) AS ("
              " SELECT '" +
                  phoneID + "', 2, 0.0 UNION ALL SELECT * FROM r) SELECT * FROM r;");
         sqlite3_close(db);
       }},
      {"unreadable sync.db",
       [](DevicesTest& t) {
         t.writeSyncDB({{phoneID, 2, 0.0}});
         fs::permissions(t.syncFolder() / "sync.db", fs::perms::none);
       }},
      {"temporary folder missing",
       [](DevicesTest& t) {
         t.writeSyncDB({{phoneID, 2, 0.0}});
         ::setenv("TMPDIR", (t.tmp() / "missing").c_str(), 1);
       }},
      {"temporary folder not writable",
       [](DevicesTest& t) {
         t.writeSyncDB({{phoneID, 2, 0.0}});
         fs::permissions(t.tmp(), fs::perms::owner_read | fs::perms::owner_exec);
       }},
  };
  for (const PeerFailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(syncFolder());
    c.make(*this);
    test::ObeyFilePermissions obey;
    ASSERT_TRUE(obey.active());
    auto reading = std::async(std::launch::async, [&] {
      test::ObeyFilePermissions obeyToo;  // capabilities are per thread
      return Devices::peerInfo(home());
    });
    if (reading.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
      for (const char* name : {"sync.db", "sync.db-wal"}) {
        const int fd = ::open((syncFolder() / name).c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) {
          ::close(fd);
        }
      }
      FAIL() << "the peer reader blocked";
    }
    const auto peers = reading.get();
    ASSERT_TRUE(peers);
    EXPECT_TRUE(peers->empty());
    ::setenv("TMPDIR", tmp().c_str(), 1);
    fs::permissions(tmp(), fs::perms::owner_all);
    EXPECT_TRUE(fs::is_empty(tmp()));
  }
}

// What a file is, to the last change of its bytes or its inode.
struct Version {
  dev_t device;
  ino_t inode;
  off_t size;
  std::int64_t modified, changed;
  friend bool operator==(const Version&, const Version&) = default;
};

// Every name in the folder with its version: a file written, created,
// removed or replaced shows here.
std::map<std::string, Version> versions(const fs::path& folder) {
  std::map<std::string, Version> result;
  for (const auto& entry : fs::directory_iterator(folder)) {
    struct stat info {};
    if (::lstat(entry.path().c_str(), &info) == 0) {
      const auto ns = [](const timespec& t) { return std::int64_t{t.tv_sec} * 1000000000 + t.tv_nsec; };
      result[entry.path().filename().string()] = {info.st_dev, info.st_ino, info.st_size, ns(info.st_mtim),
                                                  ns(info.st_ctim)};
    }
  }
  return result;
}

// Grows a file with a hole: beyond the copy's bound, yet it costs the test no disk.
void growSparse(const fs::path& file) {
  if (!fs::exists(file)) {
    test::writeBytes(file, {});
  }
  fs::resize_file(file, std::uintmax_t{300} << 20);
}

// A database too large to copy (a write-ahead log the system never
// checkpointed, or a huge file) is read where it lies: the kinds are still
// known, nothing in the sync folder changes and nothing is created there or
// in the temporary folder. One that cannot be read there either fails, so
// that no device is chosen without its kind.
TEST_F(DevicesTest, ADatabaseTooLargeToCopyIsReadWhereItLies) {
  const std::map<std::string, Peer> both = {{phoneID, {2, 1600000000.0 - referenceEpochUnix}},
                                            {macID, {3, std::nullopt}}};
  struct Case {
    const char* name;
    std::function<sqlite3*(DevicesTest&)> make;        // returns a writer that stays open, if any
    std::optional<std::map<std::string, Peer>> peers;  // absent: peersUnreadable
  };
  const auto insertBoth = insertRows({{phoneID, 2, 1600000000.0}, {macID, 3, std::nullopt}});
  const Case cases[] = {
      {"rows only in a write-ahead log past the bound",
       [&](DevicesTest& t) {
         sqlite3* writer = t.openSyncDB(true);
         exec(writer, insertBoth);
         growSparse(t.syncFolder() / "sync.db-wal");
         return writer;
       },
       both},
      {"a log past the bound and no index beside it",
       [&](DevicesTest& t) -> sqlite3* {
         sqlite3* writer = t.openSyncDB(true);
         exec(writer, insertBoth);
         // Copied while the writer holds them, as a backup or a sync tool would.
         const fs::path copy = t.dir_ / "copied";
         fs::create_directories(copy);
         for (const char* name : {"sync.db", "sync.db-wal"}) {
           fs::copy_file(t.syncFolder() / name, copy / name);
         }
         sqlite3_close(writer);
         fs::remove_all(t.syncFolder());
         fs::rename(copy, t.syncFolder());
         growSparse(t.syncFolder() / "sync.db-wal");
         return nullptr;
       },
       both},
      {"a database file past the bound",
       [&](DevicesTest& t) -> sqlite3* {
         t.writeSyncDB({{phoneID, 2, 1600000000.0}, {macID, 3, std::nullopt}});
         growSparse(t.syncFolder() / "sync.db");
         return nullptr;
       },
       both},
      {"in log mode, past the bound, without its log",
       [&](DevicesTest& t) -> sqlite3* {
         sqlite3* writer = t.openSyncDB(true);
         exec(writer, insertBoth);
         sqlite3_close(writer);  // checkpoints and removes the log
         EXPECT_FALSE(fs::exists(t.syncFolder() / "sync.db-wal"));
         growSparse(t.syncFolder() / "sync.db");
         return nullptr;
       },
       both},
      {"past the bound and not a database",
       [](DevicesTest& t) -> sqlite3* {
         fs::create_directories(t.syncFolder());
         growSparse(t.syncFolder() / "sync.db");
         return nullptr;
       },
       std::nullopt},
      {"past the bound without a DevicePeer table",
       [](DevicesTest& t) -> sqlite3* {
         sqlite3* writer = t.openSyncDB(true);
         exec(writer, "DROP TABLE DevicePeer;");
         growSparse(t.syncFolder() / "sync.db-wal");
         return writer;
       },
       std::nullopt},
      {"past the bound, its log a FIFO",
       [](DevicesTest& t) -> sqlite3* {
         t.writeSyncDB({{phoneID, 2, 0.0}});
         growSparse(t.syncFolder() / "sync.db");
         EXPECT_EQ(::mkfifo((t.syncFolder() / "sync.db-wal").c_str(), 0600), 0);
         return nullptr;
       },
       std::nullopt},
      {"past the bound and refused to this user",
       [](DevicesTest& t) -> sqlite3* {
         t.writeSyncDB({{phoneID, 2, 0.0}});
         growSparse(t.syncFolder() / "sync.db");
         fs::permissions(t.syncFolder() / "sync.db", fs::perms::none);
         return nullptr;
       },
       std::nullopt},
  };
  addFolder(phoneID);
  addFolder(macID);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(syncFolder());
    sqlite3* writer = c.make(*this);
    const auto before = versions(syncFolder());
    test::ObeyFilePermissions obey;
    ASSERT_TRUE(obey.active());
    const auto peers = Devices::peerInfo(home());
    const auto devices = Devices::remote(home());
    EXPECT_EQ(versions(syncFolder()), before);
    EXPECT_TRUE(fs::is_empty(tmp()));
    if (c.peers) {
      EXPECT_TRUE(peers) << "peersUnreadable";
      if (peers) {
        EXPECT_EQ(*peers, *c.peers);
      }
      EXPECT_TRUE(devices);
      for (const RemoteDevice& device : devices.value_or(std::vector<RemoteDevice>{})) {
        EXPECT_EQ(device.kind, device.id == phoneID ? Kind::iOS : Kind::mac) << device.id;
      }
    } else {
      EXPECT_FALSE(peers) << peers->size() << " rows";
      EXPECT_FALSE(devices) << devices->size() << " devices";
      EXPECT_TRUE(!peers && peers.error() == Failure::peersUnreadable);
      EXPECT_TRUE(!devices && devices.error() == Failure::peersUnreadable);
    }
    sqlite3_close(writer);
  }
}

TEST_F(DevicesTest, AMissingPeerTableLeavesDevicesUnknown) {
  addFolder(phoneID);
  const auto devices = Devices::remote(home());
  ASSERT_TRUE(devices.has_value());
  EXPECT_EQ(*devices, (std::vector<RemoteDevice>{{phoneID, Kind::unknown, std::nullopt, std::nullopt}}));
}

struct HeuristicCase {
  const char* name;
  std::vector<std::string> ids;
  bool watch, phone;
};

TEST(DeviceHeuristicsTest, WatchAndPhone) {
  const std::vector<HeuristicCase> cases = {
      {"no events", {}, false, false},
      {"springboard", {"com.apple.mobilesafari", "com.apple.springboard"}, false, true},
      {"springboard prefix", {"com.apple.springboard.home-screen"}, false, true},
      {"Preferences exactly", {"com.apple.Preferences"}, false, true},
      {"not a Preferences prefix", {"com.apple.PreferencesExtra"}, false, false},
      {"Carousel with springboard", {"com.apple.springboard", "com.apple.Carousel"}, true, false},
      {"Nano prefix", {"com.apple.NanoSettings"}, true, false},
      {"lower-case nano", {"com.apple.nanosettings", "com.apple.Preferences"}, false, true},
      {"watchkitapp anywhere", {"com.example.watchkitapp.widget", "com.apple.springboard"}, true, false},
      {"WatchKitApp case matters", {"com.example.WatchKitApp"}, false, false},
      {"other apps only", {"com.example.app"}, false, false},
  };
  for (const HeuristicCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<FocusEvent> events;
    for (const std::string& id : c.ids) {
      events.emplace_back(1.0, id, true);
    }
    EXPECT_EQ(Devices::looksLikeWatch(events), c.watch);
    EXPECT_EQ(Devices::looksLikePhone(events), c.phone);
  }
}

TEST(RemoteDeviceTest, KindsAndFolder) {
  for (Kind kind : {Kind::iOS, Kind::mac, Kind::unknown}) {
    EXPECT_EQ(RemoteDevice::kindFromRawValue(RemoteDevice::rawValue(kind)), kind);
  }
  EXPECT_EQ(RemoteDevice::rawValue(Kind::iOS), "iOS");
  EXPECT_EQ(RemoteDevice::rawValue(Kind::mac), "mac");
  EXPECT_EQ(RemoteDevice::rawValue(Kind::unknown), "unknown");
  for (const char* other : {"ios", "IOS", "Mac", "", "unknown "}) {
    EXPECT_EQ(RemoteDevice::kindFromRawValue(other), std::nullopt) << other;
  }
  const RemoteDevice device{phoneID, Kind::iOS, std::nullopt, std::nullopt};
  EXPECT_EQ(device.folder("/home/ana"),
            fs::path("/home/ana/Library/Biome/streams/restricted/App.InFocus/remote") / phoneID);
  RemoteDevice later = device;
  later.lastEvent = 5.0;
  EXPECT_FALSE(later == device);
}

TEST_F(DevicesTest, StaleWorkingFoldersOfAKilledReaderAreRemoved) {
  const fs::path shared = dir_ / "shared-tmp";
  fs::create_directories(shared);
  const auto age = [](const fs::path& path, std::chrono::seconds by) {
    const timespec old{std::time(nullptr) - static_cast<std::time_t>(by.count()), 0};
    const timespec times[2] = {old, old};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
  };
  const fs::path stale = shared / "vumomac-sync-0A1B2C3D-4E5F-4061-8293-A4B5C6D7E8F9";
  fs::create_directories(stale);
  test::writeBytes(stale / "sync.db", {1, 2, 3});
  age(stale, std::chrono::hours(2));
  const fs::path inUse = shared / "vumomac-sync-11111111-2222-4333-8444-555555555555";
  fs::create_directories(inUse);
  const fs::path unrelated = shared / "other-sync-folder";
  fs::create_directories(unrelated);
  age(unrelated, std::chrono::hours(2));
  // A link under our name leads elsewhere: neither it nor its target is ours to remove.
  const fs::path target = dir_ / "someone-elses";
  fs::create_directories(target);
  test::writeBytes(target / "keep", {1});
  const fs::path link = shared / "vumomac-sync-99999999-8888-4777-8666-555555555555";
  fs::create_directory_symlink(target, link);
  age(link, std::chrono::hours(2));

  Devices::removeStaleWorkingFolders(shared, std::chrono::minutes(10));

  EXPECT_FALSE(fs::exists(stale));
  EXPECT_TRUE(fs::is_directory(inUse));
  EXPECT_TRUE(fs::is_directory(unrelated));
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_TRUE(fs::exists(target / "keep"));
}

}  // namespace
}  // namespace vumo
