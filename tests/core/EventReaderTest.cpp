#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <iostream>
#include <limits>
#include <thread>

#include "FileAccess.h"
#include "StreamBytes.h"
#include "TempDir.h"
#include "vumo/ScreenTime.h"

namespace vumo {
namespace {

namespace fs = std::filesystem;
using test::focusRecord;
using test::segmentFile;
using test::Wire;
using test::writeBytes;
using test::writeSettled;
using Events = std::vector<FocusEvent>;

class EventReaderTest : public ::testing::Test {
 protected:
  fs::path folder() const { return dir_ / "device"; }
  void SetUp() override { fs::create_directories(folder()); }
  void write(const std::string& name, const std::vector<Bytes>& records) {
    writeSettled(folder() / name, segmentFile(records));
  }
  Events read() const {
    auto events = ScreenTime::events(folder());
    EXPECT_TRUE(events.has_value()) << (events ? "" : events.error().message());
    return events.value_or(Events{});
  }

  test::TempDir dir_;
};

TEST_F(EventReaderTest, Locations) {
  EXPECT_EQ(ScreenTime::biomeRoot("/home/ana"), fs::path("/home/ana/Library/Biome"));
  EXPECT_EQ(ScreenTime::remoteStream("/home/ana"),
            fs::path("/home/ana/Library/Biome/streams/restricted/App.InFocus/remote"));
}

TEST_F(EventReaderTest, ReadsASafariStart) {
  write("1", {focusRecord(700000000.0, "com.apple.mobilesafari")});
  // 700000000 s after 2001-01-01 is 2023-03-08 20:26:40 UTC.
  EXPECT_EQ(700000000.0 + referenceEpochUnix, 1678307200.0);
  EXPECT_EQ(read(), (Events{{700000000.0, "com.apple.mobilesafari", true}}));
}

struct RecordCase {
  const char* name;
  Bytes record;
  std::optional<FocusEvent> event;
};

TEST_F(EventReaderTest, MapsRecords) {
  const double t = 700000000.0;
  const std::string app = "com.apple.mobilesafari";
  const std::vector<RecordCase> cases = {
      {"start", focusRecord(t, app, 1), FocusEvent(t, app, true)},
      {"state 0 is a stop", focusRecord(t, app, 0), FocusEvent(t, app, false)},
      {"state 2 is a stop", focusRecord(t, app, 2), FocusEvent(t, app, false)},
      {"kind 2 is not a focus event", Wire().varint(2, 2).varint(3, 1).fixed64(4, t).bytes(6, app),
       std::nullopt},
      {"time as fixed32", Wire().varint(2, 1).varint(3, 1).fixed32(4, 1.0f).bytes(6, app), std::nullopt},
      {"kind missing", Wire().varint(3, 1).fixed64(4, t).bytes(6, app), std::nullopt},
      {"state missing", Wire().varint(2, 1).fixed64(4, t).bytes(6, app), std::nullopt},
      {"time missing", Wire().varint(2, 1).varint(3, 1).bytes(6, app), std::nullopt},
      {"identifier missing", Wire().varint(2, 1).varint(3, 1).fixed64(4, t), std::nullopt},
      {"identifier as varint", Wire().varint(2, 1).varint(3, 1).fixed64(4, t).varint(6, 5), std::nullopt},
      {"state as bytes", Wire().varint(2, 1).bytes(3, "\x01").fixed64(4, t).bytes(6, app), std::nullopt},
      {"other fields are ignored",
       Wire()
           .bytes(1, "x")
           .varint(2, 1)
           .varint(3, 1)
           .fixed64(4, t)
           .fixed32(5, 2)
           .bytes(6, app)
           .bytes(7, "y")
           .varint(13, 9),
       FocusEvent(t, app, true)},
      {"first occurrence wins",
       Wire()
           .varint(2, 1)
           .varint(3, 0)
           .fixed64(4, t)
           .bytes(6, app)
           .varint(3, 1)
           .fixed64(4, 1.0)
           .bytes(6, "other")
           .varint(2, 2),
       FocusEvent(t, app, false)},
      {"a later wrong-typed repeat is ignored",
       Wire().varint(2, 1).varint(3, 1).fixed64(4, t).bytes(6, app).fixed32(4, 1.0f),
       FocusEvent(t, app, true)},
      {"a first wrong-typed occurrence rules the record out",
       Wire().varint(2, 1).varint(3, 1).fixed32(4, 1.0f).fixed64(4, t).bytes(6, app), std::nullopt},
      {"not a protobuf message", Wire(focusRecord(t, app)).raw({0x0B}), std::nullopt},
      {"invalid UTF-8 repaired", focusRecord(t, "f\xff"), FocusEvent(t, "f\xef\xbf\xbd", true)},
      {"empty identifier kept", focusRecord(t, ""), FocusEvent(t, "", true)},
      {"far past kept", focusRecord(-1e300, app), FocusEvent(-1e300, app, true)},
      {"far future kept", focusRecord(1e300, app), FocusEvent(1e300, app, true)},
      {"NaN left out", focusRecord(std::numeric_limits<double>::quiet_NaN(), app), std::nullopt},
      {"infinity left out", focusRecord(std::numeric_limits<double>::infinity(), app), std::nullopt},
      {"minus infinity left out", focusRecord(-std::numeric_limits<double>::infinity(), app), std::nullopt},
  };
  for (const RecordCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The case's record between two good ones: a bad record skips only itself.
    write("1", {focusRecord(1, "com.first"), c.record, focusRecord(1e301, "com.last")});
    Events expected = {{1, "com.first", true}};
    if (c.event) {
      expected.push_back(*c.event);
    }
    expected.push_back({1e301, "com.last", true});
    std::stable_sort(expected.begin(), expected.end());
    EXPECT_EQ(read(), expected);
  }
}

TEST_F(EventReaderTest, SkipsEntriesThatAreNotSegmentFiles) {
  write(".1", {focusRecord(1, "hidden")});
  write("tombstone", {focusRecord(2, "letter")});
  write("a1", {focusRecord(3, "letter")});
  write(std::string("\xff") + "1", {focusRecord(4, "invalid name")});
  fs::create_directory(folder() / "1");
  write("1/2", {focusRecord(5, "nested")});
  writeSettled(folder() / "2", {});
  writeSettled(folder() / "3", Bytes(47, 'S'));
  EXPECT_EQ(read(), Events{});
}

TEST_F(EventReaderTest, NumericFirstCharacters) {
  // Any numeric type passes: other scripts' digits, numerals, fractions.
  write("\xd9\xa3", {focusRecord(1, "arabic-indic three")});
  write("\xe2\x85\xab", {focusRecord(2, "roman twelve")});
  write("\xc2\xbd", {focusRecord(3, "one half")});
  write("7z", {focusRecord(4, "digit then letter")});
  EXPECT_EQ(read(), (Events{{1, "arabic-indic three", true},
                            {2, "roman twelve", true},
                            {3, "one half", true},
                            {4, "digit then letter", true}}));
}

TEST_F(EventReaderTest, ReadsEveryFileAndSortsOnce) {
  writeSettled(folder() / "0", Bytes(100, 'x'));
  write("10", {focusRecord(30, "com.b"), focusRecord(10, "com.a", 0)});
  write("9", {focusRecord(20, "com.b", 0), focusRecord(10, "com.a"), focusRecord(10, "com.b")});
  write("11", {focusRecord(30, "com.b")});
  EXPECT_EQ(read(), (Events{{10, "com.a", false},
                            {10, "com.a", true},
                            {10, "com.b", true},
                            {20, "com.b", false},
                            {30, "com.b", true},
                            {30, "com.b", true}}));
}

TEST_F(EventReaderTest, SortsFewAndManyRuns) {
  // Three files of ascending runs interleaved in time, and one file written
  // backwards (a run per record).
  for (int file = 0; file < 3; ++file) {
    std::vector<Bytes> records;
    for (int i = 0; i < 50; ++i) {
      records.push_back(focusRecord(i * 3 + file, "com.run" + std::to_string(file), i % 2));
    }
    write(std::to_string(file), records);
  }
  std::vector<Bytes> backwards;
  for (int i = 400; i > 0; --i) {
    backwards.push_back(focusRecord(i + 0.5, "com.backwards"));
  }
  write("9", backwards);
  const Events events = read();
  ASSERT_EQ(events.size(), 550u);
  EXPECT_TRUE(std::is_sorted(events.begin(), events.end()));
  EXPECT_EQ(events.front(), FocusEvent(0, "com.run0", false));
  EXPECT_EQ(events.back(), FocusEvent(400.5, "com.backwards", true));
}

// A phone writes the events of one instant in its own order: hundreds of
// breaks in the order, each a few steps back, and once an event far out of
// place. The folder still reads sorted.
TEST_F(EventReaderTest, SortsEventsOfAnInstantWrittenInAnotherOrder) {
  for (const bool farOff : {false, true}) {
    SCOPED_TRACE(farOff);
    Events expected;
    std::vector<Bytes> records;
    for (int t = 0; t < 600; ++t) {
      // Three apps switching at one instant, written last id first.
      for (int app = 2; app >= 0; --app) {
        const std::string id = "com.app" + std::to_string(app);
        records.push_back(focusRecord(t, id, app % 2));
        expected.emplace_back(t, id, app % 2 == 1);
      }
    }
    if (farOff) {
      records.insert(records.begin() + 300, focusRecord(0.5, "com.late"));
      expected.emplace_back(0.5, "com.late", true);
    }
    write("1", records);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(read(), expected);
  }
}

TEST_F(EventReaderTest, DeletedRecordsAndDamagedTables) {
  writeSettled(folder() / "1", segmentFile({{focusRecord(1, "live"), 1},
                                            {focusRecord(2, "deleted"), 3},
                                            {focusRecord(3, "live"), 1}}));
  Bytes damaged = segmentFile({focusRecord(4, "before"), focusRecord(5, "after")});
  // The second entry's end offset now points past the file.
  damaged[damaged.size() - 32 + 3] = 0x7F;
  writeSettled(folder() / "2", damaged);
  EXPECT_EQ(read(), (Events{{1, "live", true}, {3, "live", true}, {4, "before", true}}));
}

TEST_F(EventReaderTest, FollowsSymlinksToFilesOnly) {
  write("source", {focusRecord(1, "via link")});
  fs::create_symlink(folder() / "source", folder() / "1");
  fs::create_directory(dir_ / "elsewhere");
  write("../elsewhere/1", {focusRecord(2, "inside a linked folder")});
  fs::create_directory_symlink(dir_ / "elsewhere", folder() / "2");
  fs::create_symlink(folder() / "missing", folder() / "3");
  fs::create_symlink("4", folder() / "4");  // a loop
  EXPECT_EQ(read(), (Events{{1, "via link", true}}));
}

TEST_F(EventReaderTest, NeverOpensAFifoOrADevice) {
  ASSERT_EQ(::mkfifo((folder() / "1").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", folder() / "2");
  write("3", {focusRecord(1, "after the fifo")});
  auto reading = std::async(std::launch::async, [&] { return ScreenTime::events(folder()); });
  if (reading.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    // Unblock the reader so the test can end, then fail.
    const int fd = ::open((folder() / "1").c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) {
      ::close(fd);
    }
    FAIL() << "the reader blocked on a FIFO";
  }
  const auto events = reading.get();
  ASSERT_TRUE(events.has_value());
  EXPECT_EQ(*events, (Events{{1, "after the fifo", true}}));
}

TEST_F(EventReaderTest, SkipsOversizedFiles) {
  write("2", {focusRecord(2, "readable")});
  // Sparse, so it costs no disk; far larger than any segment file.
  writeSettled(folder() / "3", segmentFile({focusRecord(3, "huge")}));
  fs::resize_file(folder() / "3", std::uintmax_t(1) << 34);
  EXPECT_EQ(read(), (Events{{2, "readable", true}}));
}

// A file of a readable folder that cannot be read says nothing about its
// content: the folder's events without it would be short, so the read fails.
TEST_F(EventReaderTest, AFileThatCannotBeReadFailsTheFolder) {
  write("1", {focusRecord(1, "unreadable")});
  ASSERT_EQ(::chmod((folder() / "1").c_str(), 0), 0);
  write("2", {focusRecord(2, "readable")});
  test::ObeyFilePermissions obey;
  ASSERT_TRUE(obey.active());
  const auto events = ScreenTime::events(folder());
  ASSERT_FALSE(events.has_value());
  EXPECT_EQ(events.error(), ScreenTime::ReadError::unreadable);
}

// --- Files that change while they are read ---

// Rewrites a file in place, over and over, as the mirror does: truncate, then
// the same bytes again in 4 KiB chunks. Bursts of rewrites 1 to 10 ms apart,
// one in three longer than a read waits, each followed by a rest of 300 ms.
class InPlaceWriter {
 public:
  InPlaceWriter(fs::path file, Bytes bytes) : file_(std::move(file)), bytes_(std::move(bytes)) {
    thread_ = std::thread([this] { run(); });
  }
  ~InPlaceWriter() { stop(); }
  void stop() {
    stop_ = true;
    if (thread_.joinable()) {
      thread_.join();
    }
  }
  int rewrites() const { return rewrites_; }

 private:
  void run() {
    constexpr int bursts[] = {6, 24, 100};
    for (int i = 0, b = 0, left = bursts[0]; !stop_; ++i) {
      const int fd = ::open(file_.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
      if (fd < 0) {
        return;
      }
      for (std::size_t at = 0; at < bytes_.size(); at += 4096) {
        const std::size_t length = std::min<std::size_t>(4096, bytes_.size() - at);
        if (::write(fd, bytes_.data() + at, length) != static_cast<ssize_t>(length)) {
          break;
        }
      }
      ::close(fd);
      ++rewrites_;
      if (--left == 0) {
        left = bursts[++b % std::size(bursts)];
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(i % 2 == 0 ? 1 : 10));
      }
    }
  }

  fs::path file_;
  Bytes bytes_;
  std::atomic<bool> stop_{false};
  std::atomic<int> rewrites_{0};
  std::thread thread_;
};

// Each read either has every event or fails as changing; none comes out short.
TEST_F(EventReaderTest, AFileRewrittenInPlaceIsNeverReadShort) {
  std::vector<Bytes> records;
  for (int i = 0; i < 400; ++i) {
    records.push_back(focusRecord(1000.0 + i, "com.example.app" + std::to_string(i % 7), i % 2 == 0));
  }
  const Bytes bytes = segmentFile(records);
  ASSERT_GT(bytes.size(), 20000u);  // several chunks
  writeSettled(folder() / "1", bytes);
  write("2", {focusRecord(5000, "com.other")});
  const Events whole = read();
  ASSERT_EQ(whole.size(), 401u);

  // Shorter windows than the agent's, so that many reads fit in a test; the rule is the same.
  // Still long enough that a writer held up by a busy machine in the middle
  // of a rewrite does not look settled.
  const ScreenTime::Settling settling{std::chrono::milliseconds(200), std::chrono::milliseconds(600)};
  constexpr int readers = 4;
  constexpr int readsEach = 50;
  std::atomic<int> complete{0}, shortResults{0}, failures{0}, otherErrors{0};
  InPlaceWriter writer(folder() / "1", bytes);
  std::vector<std::thread> threads;
  for (int r = 0; r < readers; ++r) {
    threads.emplace_back([&] {
      for (int i = 0; i < readsEach; ++i) {
        // Reads spread over the writer's bursts and rests, not all in one rest.
        std::this_thread::sleep_for(std::chrono::milliseconds(i * 7 % 31));
        const auto events = ScreenTime::events(folder(), settling);
        if (!events) {
          ++(events.error() == ScreenTime::ReadError::changing ? failures : otherErrors);
        } else {
          ++(*events == whole ? complete : shortResults);
        }
      }
    });
  }
  for (auto& thread : threads) {
    thread.join();
  }
  writer.stop();
  std::cout << "reads " << readers * readsEach << ", complete " << complete << ", short " << shortResults
            << ", failed " << failures << ", rewrites " << writer.rewrites() << '\n';
  RecordProperty("complete", complete);
  RecordProperty("short", shortResults);
  RecordProperty("failed", failures);
  EXPECT_GT(writer.rewrites(), 20);  // the writer was at work throughout
  EXPECT_EQ(shortResults, 0);
  EXPECT_EQ(otherErrors, 0);
  // Once the writer is done and the file has held still, it reads whole again.
  std::this_thread::sleep_for(settling.quiet);
  const auto settled = ScreenTime::events(folder(), settling);
  ASSERT_TRUE(settled.has_value()) << settled.error().message();
  EXPECT_EQ(*settled, whole);
}

// A file touched a moment ago is read once it has held still; one that keeps
// being touched fails the folder once the wait runs out.
TEST_F(EventReaderTest, WaitsForARecentFileToHoldStill) {
  const ScreenTime::Settling settling{std::chrono::milliseconds(200), std::chrono::milliseconds(1000)};
  writeBytes(folder() / "1", segmentFile({focusRecord(1, "fresh")}));
  // Written now and never again: read after the wait.
  auto events = ScreenTime::events(folder(), settling);
  ASSERT_TRUE(events.has_value()) << events.error().message();
  EXPECT_EQ(*events, (Events{{1, "fresh", true}}));

  fs::last_write_time(folder() / "1", fs::file_time_type::clock::now());
  std::atomic<bool> stop{false};
  std::thread toucher([&] {
    while (!stop) {
      fs::last_write_time(folder() / "1", fs::file_time_type::clock::now());
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  events = ScreenTime::events(folder(), settling);
  stop = true;
  toucher.join();
  ASSERT_FALSE(events.has_value());
  EXPECT_EQ(events.error(), ScreenTime::ReadError::changing);
}

struct ListingCase {
  const char* name;
  std::function<fs::path(const fs::path& dir)> make;
  std::errc error;
};

TEST_F(EventReaderTest, RaisesTheListingError) {
  const std::vector<ListingCase> cases = {
      {"missing folder", [](const fs::path& d) { return d / "missing"; },
       std::errc::no_such_file_or_directory},
      {"a file named like a folder",
       [](const fs::path& d) {
         writeSettled(d / "file", segmentFile({focusRecord(1, "x")}));
         return d / "file";
       },
       std::errc::not_a_directory},
      {"unreadable folder",
       [](const fs::path& d) {
         fs::create_directory(d / "locked");
         writeSettled(d / "locked/1", segmentFile({focusRecord(1, "x")}));
         fs::permissions(d / "locked", fs::perms::none);
         return d / "locked";
       },
       std::errc::permission_denied},
  };
  for (const ListingCase& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = c.make(dir_.path());
    test::ObeyFilePermissions obey;
    ASSERT_TRUE(obey.active());
    const auto events = ScreenTime::events(path);
    ASSERT_FALSE(events.has_value());
    EXPECT_EQ(events.error(), c.error);
  }
  fs::permissions(dir_ / "locked", fs::perms::owner_all);
}

}  // namespace
}  // namespace vumo
