#include <malloc.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <thread>
#include <vector>

#include "TestHelpers.h"
#include "linux/AgentSettings.h"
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

// A settings file that another program filled with keys of its own.
QByteArray fileWithForeignKeys(int count) {
  QByteArray text = "[General]\naskedLaunchAtLogin=true\n";
  for (int i = 0; i < count; ++i) {
    text += "junk" + QByteArray::number(i) + "=valor " + QByteArray::number(i) + "\n";
  }
  return text;
}

// What the heap holds now, in every thread's arena.
std::size_t heapInUse() {
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

// Holds the store's first rewrite of a file on its thread until the test
// lets it go, and counts the rewrites. What the test does meanwhile returns
// while the rewrite is under way, or it never would: the hold gives up after
// a minute, so that such a test ends, and says so.
class HeldRewrite {
 public:
  explicit HeldRewrite(Settings& settings) : settings_(settings) {
    settings.beforeEachRewrite([this] {
      if (rewrites_++ == 0) {
        entered_.set_value();
        releasedInTime_ =
            released_.get_future().wait_for(std::chrono::minutes(1)) == std::future_status::ready;
      }
      if (onLater_ && rewrites_ > 1) {
        onLater_();
      }
    });
  }
  ~HeldRewrite() {
    release();
    settings_.waitForWrites();
    settings_.beforeEachRewrite(nullptr);
  }
  HeldRewrite(const HeldRewrite&) = delete;
  HeldRewrite& operator=(const HeldRewrite&) = delete;

  // Whether the first rewrite began (it gives up after a minute, too).
  bool waitUntilHeld() {
    return entered_.get_future().wait_for(std::chrono::minutes(1)) == std::future_status::ready;
  }
  void release() {
    if (!releasedOnce_) {
      releasedOnce_ = true;
      released_.set_value();
    }
  }
  // Runs on the store's thread as each later rewrite begins.
  void onLaterRewrites(std::function<void()> check) { onLater_ = std::move(check); }
  // After release(): whether the hold lasted until the test let it go.
  bool heldUntilReleased() {
    settings_.waitForWrites();
    return releasedInTime_;
  }
  int rewrites() const { return rewrites_; }

 private:
  Settings& settings_;
  std::promise<void> entered_;
  std::promise<void> released_;
  bool releasedOnce_ = false;
  std::atomic<bool> releasedInTime_{false};
  std::atomic<int> rewrites_{0};
  std::function<void()> onLater_;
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
  void anUnchangedFileIsReadOnce_data() {
    QTest::addColumn<bool>("agentsKeysOnly");
    QTest::addColumn<int>("listed");
    QTest::newRow("every key") << false << 20001;
    QTest::newRow("the agent's keys") << true << 1;
  }

  void anUnchangedFileIsReadOnce() {
    QFETCH(bool, agentsKeysOnly);
    QFETCH(int, listed);
    QTemporaryDir dir;
    auto file = path(dir, "VumoMac.conf");
    writeFile(file, fileWithForeignKeys(20000));
    FileReads reads(file);
    QVERIFY(reads.watching());
    const auto open = [&] {
      return agentsKeysOnly ? std::make_unique<Settings>(file, agentSettingsKeys())
                            : std::make_unique<Settings>(file);
    };
    auto first = open();
    auto second = open();
    int readingCalls = 0;
    const auto call = [&](auto&& operation) {
      operation();
      readingCalls += reads.readSinceLastAsked() ? 1 : 0;
    };
    for (int i = 0; i < 5; ++i) {
      call([&] { QVERIFY(second->get("askedLaunchAtLogin") == UserDefaults::Value(true)); });
      call([&] { QVERIFY(!first->get("lastRun").has_value()); });
      call([&] { QCOMPARE(first->keys().size(), std::size_t(listed)); });
    }
    QCOMPARE(readingCalls, 1);
    // A rewrite reads the whole file, as no parse of it is kept; what comes after it does not.
    QVERIFY(first->set("lastSentDay.A", Date{1000.0}));
    (void)reads.readSinceLastAsked();
    call([&] { QVERIFY(second->get("lastSentDay.A") == UserDefaults::Value(Date{1000.0})); });
    call([&] { QVERIFY(first->get("askedLaunchAtLogin") == UserDefaults::Value(true)); });
    QCOMPARE(readingCalls, 1);
    QCOMPARE(readFile(file).count("\njunk"), 20000);

    // Another program rewrites the file.
    writeFile(file, readFile(file) + "serviceURL=https://vumo.example\n");
    (void)reads.readSinceLastAsked();  // the test's own reads
    call([&] {
      QVERIFY(first->get("serviceURL") == UserDefaults::Value(std::string("https://vumo.example")));
    });
    call([&] { QVERIFY(second->get("lastSentDay.A") == UserDefaults::Value(Date{1000.0})); });
    QCOMPARE(readingCalls, 2);
    // A key the store does not hold is still read, from the file.
    QVERIFY(first->get("junk19999") == UserDefaults::Value(std::string("valor 19999")));
  }

  // Only the agent's own keys stay in memory: the parse of a large file is
  // dropped once they are out of it, and a write or a read of another key
  // keeps none either.
  void onlyTheAgentsKeysStayInMemory() {
    QTemporaryDir dir;
    auto file = path(dir, "VumoMac.conf");
    writeFile(file, fileWithForeignKeys(50000));
    qint64 parse = 0;
    {
      const auto before = static_cast<qint64>(heapInUse());
      QSettings view(QString::fromStdString(file.string()), QSettings::IniFormat);
      QCOMPARE(view.value("askedLaunchAtLogin").toString(), QStringLiteral("true"));
      parse = static_cast<qint64>(heapInUse()) - before;
    }
    if (parse <= 0) {
      QSKIP("this allocator does not report its heap (a sanitizer's)");
    }
    const auto before = static_cast<qint64>(heapInUse());
    Settings settings(file, agentSettingsKeys());
    QVERIFY(settings.get("askedLaunchAtLogin") == UserDefaults::Value(true));
    QVERIFY(settings.set("lastSentDay.A", Date{1000.0}));
    QVERIFY(settings.get("junk49999") == UserDefaults::Value(std::string("valor 49999")));
    const qint64 held = static_cast<qint64>(heapInUse()) - before;
    QVERIFY2(
        held * 20 < parse,
        qPrintable(
            QStringLiteral("the store holds %1 bytes; a parse of the file takes %2").arg(held).arg(parse)));
  }

  // The file is rewritten on the store's thread, which holds nothing a read or
  // a new write needs: they go on while a rewrite is under way, and the writes
  // that arrive meanwhile reach the disk in one rewrite after it. set()
  // returns once its own value is on disk, not when the rewrite under way ends.
  void readsAndWritesGoOnWhileTheFileIsRewritten() {
    QTemporaryDir dir;
    auto file = path(dir, "VumoMac.conf");
    writeFile(file, fileWithForeignKeys(2000));
    Settings settings(file, agentSettingsKeys());
    QVERIFY(settings.set("lastRun", Date{1.0}));
    HeldRewrite held(settings);
    std::atomic<bool> recordReturned{false};
    std::atomic<bool> returnedBeforeItsRewrite{false};
    held.onLaterRewrites([&] { returnedBeforeItsRewrite = returnedBeforeItsRewrite || recordReturned; });

    const UserDefaults::Write run = settings.setSoon("lastRun", Date{2.0});
    QVERIFY(held.waitUntilHeld());
    QVERIFY(settings.get("lastRun") == UserDefaults::Value(Date{2.0}));
    QVERIFY(settings.get("askedLaunchAtLogin") == UserDefaults::Value(true));
    const UserDefaults::Write tray = settings.setSoon("trayIcon", std::string("dark"));
    QVERIFY(settings.get("trayIcon") == UserDefaults::Value(std::string("dark")));
    QCOMPARE(settings.keys(), (std::vector<std::string>{"askedLaunchAtLogin", "lastRun", "trayIcon"}));
    (void)settings.lock();
    bool recordOnDisk = false;
    std::thread pass([&] {
      const bool kept = settings.set("lastSentDay.A", Date{3.0});
      recordReturned = true;
      recordOnDisk = kept && readFile(file).contains("\nlastSentDay.A=");
    });
    while (!settings.get("lastSentDay.A")) {
      std::this_thread::yield();
    }
    held.release();
    pass.join();
    QVERIFY(held.heldUntilReleased());
    QVERIFY(UserDefaults::settled(run));
    QVERIFY(UserDefaults::settled(tray));
    QVERIFY(recordOnDisk);
    QVERIFY(!returnedBeforeItsRewrite);
    QCOMPARE(held.rewrites(), 2);
    QVERIFY(readBackFromDisk(file, "lastRun") == UserDefaults::Value(Date{2.0}));
    QVERIFY(readBackFromDisk(file, "trayIcon") == UserDefaults::Value(std::string("dark")));
    QCOMPARE(readFile(file).count("\njunk"), 2000);
  }

  // A pass waits for its record outside the transaction lock: the sign-out's
  // reset does not wait for the disk behind it, and still removes the record.
  void aPassWaitingForItsRecordHoldsNoLock() {
    QTemporaryDir dir;
    auto file = path(dir, "VumoMac.conf");
    Settings settings(file, agentSettingsKeys());
    SyncState state(settings);
    const std::uint64_t generation = state.generation();
    HeldRewrite held(settings);
    SyncState::Record record = SyncState::Record::notSaved;
    std::thread pass([&] { record = SyncState(settings).setLastSentDay(1000.0, "A", generation); });
    QVERIFY(held.waitUntilHeld());
    const UserDefaults::Write reset = state.reset();
    QVERIFY(!state.lastSentDay("A").has_value());
    QCOMPARE(state.generation(), generation + 1);
    held.release();
    pass.join();
    QVERIFY(held.heldUntilReleased());
    QVERIFY(UserDefaults::settled(reset));
    QVERIFY(record == SyncState::Record::saved);  // it was kept until the reset removed it
    QVERIFY(!readBackFromDisk(file, "lastSentDay.A").has_value());
    QVERIFY(readBackFromDisk(file, "syncGeneration") == UserDefaults::Value(double(generation + 1)));
  }

  // Keys of other programs survive the store's writes, and so does another
  // writer's change made between them, which the store then sees.
  void anotherWritersChangesSurvive() {
    QTemporaryDir dir;
    auto file = path(dir, "VumoMac.conf");
    writeFile(file, fileWithForeignKeys(3000));
    Settings settings(file, agentSettingsKeys());
    QVERIFY(settings.set("lastSentDay.A", Date{1000.0}));
    QByteArray text = readFile(file);
    text.replace("askedLaunchAtLogin=true", "askedLaunchAtLogin=false");
    writeFile(file, text + "outro=1\n");
    QVERIFY(settings.set("lastRun", Date{2000.0}));
    QVERIFY(settings.get("askedLaunchAtLogin") == UserDefaults::Value(false));
    const QByteArray onDisk = readFile(file);
    QCOMPARE(onDisk.count("\njunk"), 3000);
    QVERIFY(onDisk.contains("\noutro=1\n"));
    QVERIFY(readBackFromDisk(file, "lastSentDay.A") == UserDefaults::Value(Date{1000.0}));
    QVERIFY(readBackFromDisk(file, "lastRun") == UserDefaults::Value(Date{2000.0}));
    QVERIFY(readBackFromDisk(file, "askedLaunchAtLogin") == UserDefaults::Value(false));
  }

  // A write the disk refused is reported, still seen by this process, and
  // written again with the next write.
  void aRefusedWriteIsSeenAndWrittenWithTheNext() {
    QTemporaryDir dir;
    // A regular file where the folder should be: no write can land, even for root.
    writeFile(path(dir, "blocker"), "x");
    const auto file = path(dir, "blocker") / "VumoMac.conf";
    Settings settings(file, agentSettingsKeys());
    QVERIFY(!settings.set("lastSentDay.A", Date{1000.0}));
    QVERIFY(!UserDefaults::settled(settings.removeSoon("lastRun")));
    QVERIFY(settings.get("lastSentDay.A") == UserDefaults::Value(Date{1000.0}));
    QCOMPARE(settings.keys(), std::vector<std::string>{"lastSentDay.A"});
    std::filesystem::remove(path(dir, "blocker"));
    std::filesystem::create_directory(path(dir, "blocker"));
    QVERIFY(settings.set("trayIcon", std::string("dark")));
    QVERIFY(readBackFromDisk(file, "lastSentDay.A") == UserDefaults::Value(Date{1000.0}));
    QVERIFY(readBackFromDisk(file, "trayIcon") == UserDefaults::Value(std::string("dark")));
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
