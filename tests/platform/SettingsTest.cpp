#include <sys/inotify.h>
#include <unistd.h>

#include <QTemporaryDir>
#include <QTest>
#include <filesystem>
#include <thread>
#include <vector>

#include "TestHelpers.h"
#include "linux/Settings.h"
#include "vumo/SyncState.h"

using namespace vumo;
using vumo::test::path;
using vumo::test::readFile;
using vumo::test::writeFile;

namespace {

// Copies the file to a path this process has never opened, so the values
// come from the text on disk rather than QSettings' in-process cache.
std::optional<UserDefaults::Value> readBackFromDisk(const std::filesystem::path& file,
                                                    const std::string& key) {
  static int copies = 0;
  auto copy = file.parent_path() / ("copy" + std::to_string(++copies) + ".conf");
  std::filesystem::copy_file(file, copy);
  Settings fresh(copy);
  return fresh.get(key);
}

// Tells whether a file was read since it last asked: inotify reports each
// read of a file in the watched folder by name. Asked after every call, so
// that the reads of two calls never merge into one report.
class FileReads {
 public:
  explicit FileReads(const std::filesystem::path& file)
      : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)), name_(file.filename().string()) {
    watching_ = fd_ >= 0 && inotify_add_watch(fd_, file.parent_path().c_str(), IN_ACCESS) >= 0;
  }
  ~FileReads() {
    if (fd_ >= 0) {
      ::close(fd_);
    }
  }
  FileReads(const FileReads&) = delete;
  FileReads& operator=(const FileReads&) = delete;

  bool watching() const { return watching_; }
  bool readSinceLastAsked() {
    alignas(inotify_event) char buffer[4096];
    bool read = false;
    ssize_t length = 0;
    while ((length = ::read(fd_, buffer, sizeof buffer)) > 0) {
      for (char* at = buffer; at < buffer + length;) {
        const auto* event = reinterpret_cast<const inotify_event*>(at);
        read = read || (event->len > 0 && name_ == event->name);
        at += sizeof(inotify_event) + event->len;
      }
    }
    return read;
  }

 private:
  int fd_;
  std::string name_;
  bool watching_ = false;
};

}  // namespace

class SettingsTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void valuesKeepTheirTypeAcrossRuns_data() {
    QTest::addColumn<int>("row");
    QTest::newRow("date") << 0;
    QTest::newRow("flag true") << 1;
    QTest::newRow("flag false") << 2;
    QTest::newRow("number") << 3;
    QTest::newRow("text") << 4;
    QTest::newRow("text that looks like a flag") << 5;
    QTest::newRow("text that looks like a number") << 6;
    QTest::newRow("text starting with @") << 7;
    QTest::newRow("empty text") << 8;
    QTest::newRow("non-ASCII text") << 9;
    QTest::newRow("date before the epoch") << 10;
  }

  void valuesKeepTheirTypeAcrossRuns() {
    QFETCH(int, row);
    const std::vector<UserDefaults::Value> values = {Date{757382400.5},
                                                     true,
                                                     false,
                                                     42.25,
                                                     std::string("https://vumo.example"),
                                                     std::string("true"),
                                                     std::string("12"),
                                                     std::string("@Variant(x)"),
                                                     std::string(),
                                                     std::string("São Paulo ☂"),
                                                     Date{-86400.0}};
    const UserDefaults::Value& value = values.at(static_cast<size_t>(row));
    QTemporaryDir dir;
    auto file = path(dir, "VumoMac.conf");
    {
      Settings settings(file);
      QVERIFY(settings.set("key", value));
      QVERIFY(settings.get("key") == value);
    }
    QVERIFY(readBackFromDisk(file, "key") == value);
  }

  void aFileFromAnEarlierRunReadsWithTypes() {
    QTemporaryDir dir;
    auto file = path(dir, "VumoMac.conf");
    writeFile(file,
              "[General]\naskedLaunchAtLogin=true\nsyncGeneration=3\nserviceURL=http://127.0.0.1:8080\n"
              "lastRun=not a date\n");
    Settings settings(file);
    QVERIFY(settings.get("askedLaunchAtLogin") == UserDefaults::Value(true));
    QVERIFY(settings.get("syncGeneration") == UserDefaults::Value(3.0));
    QVERIFY(settings.get("serviceURL") == UserDefaults::Value(std::string("http://127.0.0.1:8080")));
    SyncState state(settings);
    QVERIFY(!state.lastRun().has_value());
    QCOMPARE(state.generation(), 3u);
  }

  void datesKeepMilliseconds() {
    QTemporaryDir dir;
    auto file = path(dir, "VumoMac.conf");
    Settings(file).set("d", Date{757382400.1234});
    auto back = readBackFromDisk(file, "d");
    QVERIFY(back && std::holds_alternative<Date>(*back));
    QCOMPARE(std::get<Date>(*back).time, 757382400.123);
  }

  void everyWriteIsOnDiskWhenItReturns() {
    QTemporaryDir dir;
    auto file = path(dir, "VumoMac.conf");
    Settings settings(file);
    settings.set("lastSentDay.A", Date{1000.0});
    QVERIFY(readFile(file).contains("lastSentDay.A="));
    settings.remove("lastSentDay.A");
    QVERIFY(!readFile(file).contains("lastSentDay.A="));
  }

  void resetKeepsTheAppsOwnKeys() {
    QTemporaryDir dir;
    Settings settings(path(dir, "VumoMac.conf"));
    SyncState state(settings);
    settings.set("askedLaunchAtLogin", true);
    settings.set("lastSentDayX", std::string("kept"));
    state.setLastSentDay(1000.0, "A");
    state.setLastSentDay(2000.0, "B");
    state.setLastRun(3000.0);
    state.reset();
    QVERIFY(!state.lastSentDay("A") && !state.lastSentDay("B") && !state.lastRun());
    QVERIFY(settings.get("askedLaunchAtLogin") == UserDefaults::Value(true));
    QVERIFY(settings.get("lastSentDayX").has_value());
  }

  void aDamagedFileDoesNotStopTheStore() {
    QTemporaryDir dir;
    auto file = path(dir, "VumoMac.conf");
    writeFile(file, QByteArray("\x01\x02garbage=\xff\xfe\n[[[\n[General\nlastRun\n=\n") +
                        QByteArray(5000, '\0') + "\naskedLaunchAtLogin=true\n");
    Settings settings(file);
    (void)settings.keys();
    (void)settings.get("lastRun");
    QVERIFY(settings.set("lastSentDay.A", Date{1000.0}));
    QVERIFY(readBackFromDisk(file, "lastSentDay.A") == UserDefaults::Value(Date{1000.0}));
  }

  // A file that has not changed is read once, whichever object and call asks
  // (every call used to read it whole again), and not again after this
  // process's own write; a change by another writer is read once more. Keys
  // the agent does not know survive its writes.
  void anUnchangedFileIsReadOnce() {
    QTemporaryDir dir;
    auto file = path(dir, "VumoMac.conf");
    QByteArray text = "[General]\naskedLaunchAtLogin=true\n";
    for (int i = 0; i < 20000; ++i) {
      text += "junk" + QByteArray::number(i) + "=valor " + QByteArray::number(i) + "\n";
    }
    writeFile(file, text);
    FileReads reads(file);
    QVERIFY(reads.watching());
    Settings first(file);
    Settings second(file);
    int readingCalls = 0;
    const auto call = [&](auto&& operation) {
      operation();
      readingCalls += reads.readSinceLastAsked() ? 1 : 0;
    };
    for (int i = 0; i < 5; ++i) {
      call([&] { QVERIFY(second.get("askedLaunchAtLogin") == UserDefaults::Value(true)); });
      call([&] { QVERIFY(!first.get("lastRun").has_value()); });
      call([&] { QCOMPARE(first.keys().size(), std::size_t{20001}); });
    }
    QCOMPARE(readingCalls, 1);
    call([&] { QVERIFY(first.set("lastSentDay.A", Date{1000.0})); });
    call([&] { QVERIFY(second.get("lastSentDay.A") == UserDefaults::Value(Date{1000.0})); });
    QCOMPARE(readingCalls, 1);
    QCOMPARE(readFile(file).count("\njunk"), 20000);

    // Another program rewrites the file.
    writeFile(file, readFile(file) + "serviceURL=https://vumo.example\n");
    (void)reads.readSinceLastAsked();  // the test's own reads
    call([&] {
      QVERIFY(first.get("serviceURL") == UserDefaults::Value(std::string("https://vumo.example")));
    });
    call([&] { QVERIFY(second.get("lastSentDay.A") == UserDefaults::Value(Date{1000.0})); });
    QCOMPARE(readingCalls, 2);
  }

  void aWriteThatCannotReachTheDiskIsReportedAndStillSeen() {
    QTemporaryDir dir;
    // A regular file where the folder should be: no write can land, even for root.
    writeFile(path(dir, "blocker"), "x");
    Settings settings(path(dir, "blocker") / "VumoMac.conf");
    QVERIFY(!settings.set("lastSentDay.A", Date{1000.0}));
    QVERIFY(settings.get("lastSentDay.A") == UserDefaults::Value(Date{1000.0}));
  }

  void defaultLocationFollowsXdgConfigHome() {
    QByteArray saved = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", "/somewhere/config");
    QCOMPARE(Settings::defaultLocation(), std::filesystem::path("/somewhere/config/Vumo/VumoMac.conf"));
    qputenv("XDG_CONFIG_HOME", "relative/ignored");
    QCOMPARE(Settings::defaultLocation(), vumo::homeFolder() / ".config/Vumo/VumoMac.conf");
    qputenv("XDG_CONFIG_HOME", saved);
  }

  // The pass records days from its own thread while the main thread writes too.
  void threadsWriteAtOnce() {
    QTemporaryDir dir;
    auto file = path(dir, "VumoMac.conf");
    Settings settings(file);
    constexpr int perThread = 40;
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t) {
      writers.emplace_back([&settings, t] {
        SyncState state(settings);
        for (int i = 0; i < perThread; ++i) {
          state.setLastSentDay(i, "T" + std::to_string(t));
          (void)settings.keys();
          (void)state.lastRun();
        }
      });
    }
    SyncState state(settings);
    for (int i = 0; i < perThread; ++i) {
      state.setLastRun(i);
    }
    for (auto& writer : writers) {
      writer.join();
    }
    for (int t = 0; t < 4; ++t) {
      auto key = "lastSentDay.T" + std::to_string(t);
      QVERIFY(readBackFromDisk(file, key) == UserDefaults::Value(Date{perThread - 1.0}));
    }
  }

  // The sign-out's reset and a pass's guarded record never interleave: a record
  // made under the old generation never survives the reset.
  void resetAndGuardedRecordsNeverInterleave() {
    QTemporaryDir dir;
    Settings settings(path(dir, "VumoMac.conf"));
    SyncState state(settings);
    std::uint64_t start = state.generation();
    std::thread pass([&settings, start] {
      SyncState passState(settings);
      for (int i = 0; i < 200; ++i) {
        passState.setLastSentDay(i, "A", start);
      }
    });
    QTest::qWait(1);
    state.reset();
    pass.join();
    // Whatever the pass managed before the reset is gone, and nothing after it landed.
    QVERIFY(!state.lastSentDay("A").has_value());
  }
};

QTEST_GUILESS_MAIN(SettingsTest)
#include "SettingsTest.moc"
