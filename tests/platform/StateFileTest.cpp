#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <filesystem>
#include <thread>
#include <vector>

#include "TestHelpers.h"
#include "linux/AgentSettings.h"
#include "linux/StateFile.h"
#include "vumo/SyncState.h"

using namespace vumo;
using vumo::test::path;
using vumo::test::readFile;
using vumo::test::writeFile;

namespace {

const std::string phoneA = "5C0FFEE0-1111-2222-3333-444455556666";
const std::string phoneB = "0A1B2C3D-4444-5555-6666-777788889999";

ino_t inodeOf(const std::filesystem::path& file) {
  struct stat status {};
  return ::stat(file.c_str(), &status) == 0 ? status.st_ino : 0;
}

QString iniValue(const std::filesystem::path& file, const char* key) {
  return QSettings(QString::fromStdString(file.string()), QSettings::IniFormat).value(key).toString();
}

}  // namespace

// The agent's own state file, and the move of an earlier version's keys into it.
class StateFileTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  // Each kind of value reads back as itself from a new object over the file;
  // dates to the full precision stored.
  void valuesKeepTheirTypeAcrossRuns() {
    const std::vector<UserDefaults::Value> values = {Date{757382400.123456},
                                                     Date{-86400.0},
                                                     true,
                                                     false,
                                                     42.25,
                                                     3.0,
                                                     std::string("texto"),
                                                     std::string("true"),
                                                     std::string("{\"date\": 1}"),
                                                     std::string(),
                                                     std::string("São Paulo ☂")};
    QTemporaryDir dir;
    const auto file = path(dir, "state.json");
    {
      StateFile state(file);
      QVERIFY(!state.found());
      for (std::size_t i = 0; i < values.size(); ++i) {
        QVERIFY(state.set("key" + std::to_string(i), values[i]));
      }
    }
    StateFile again(file);
    QVERIFY(again.found());
    QCOMPARE(again.keys().size(), values.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
      QVERIFY2(again.get("key" + std::to_string(i)) == values[i], qPrintable(QString::number(i)));
    }
  }

  // Every write replaces the file whole and is on disk when it returns; a
  // batch is one write; nothing is left beside the file.
  void everyWriteReplacesTheFileWhole() {
    QTemporaryDir dir;
    const auto file = path(dir, "Vumo") / "state.json";
    StateFile state(file);
    QVERIFY(state.set("lastSentDay.A", Date{1000.0}));
    const ino_t first = inodeOf(file);
    QVERIFY(readFile(file).contains("lastSentDay.A"));
    QCOMPARE(std::filesystem::status(file).permissions() & std::filesystem::perms::all,
             std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    QVERIFY(state.write({{"lastSentDay.A", std::nullopt}, {"lastRun", Date{2.0}}}));
    QVERIFY(inodeOf(file) != first);
    QVERIFY(!readFile(file).contains("lastSentDay.A"));
    QVERIFY(StateFile(file).get("lastRun") == UserDefaults::Value(Date{2.0}));
    QCOMPARE(std::distance(std::filesystem::directory_iterator(file.parent_path()),
                           std::filesystem::directory_iterator()),
             1);
  }

  // A writer killed at any moment leaves a file that reads whole, and holds
  // every record whose write had returned.
  void aKillAtAnyMomentLosesNoRecord() {
    QTemporaryDir dir;
    const auto file = path(dir, "state.json");
    for (int round = 0; round < 20; ++round) {
      int report[2];
      QVERIFY(::pipe(report) == 0);
      const pid_t writer = ::fork();
      QVERIFY(writer >= 0);
      if (writer == 0) {
        ::close(report[0]);
        StateFile state(file);
        SyncState sync(state);
        for (int day = 1 + round * 100000;; ++day) {
          if (sync.setLastSentDay(day, "A") && sync.setLastRun(day)) {
            (void)!::write(report[1], &day, sizeof day);
          }
        }
      }
      ::close(report[1]);
      int recorded = 0;
      int day = 0;
      for (int reads = 0; reads < 3 + round % 7 && ::read(report[0], &day, sizeof day) == sizeof day;
           ++reads) {
        recorded = day;
      }
      ::kill(writer, SIGKILL);
      ::waitpid(writer, nullptr, 0);
      while (::read(report[0], &day, sizeof day) == sizeof day) {
        recorded = day;
      }
      ::close(report[0]);
      StateFile after(file);
      const SyncState sync(after);
      QVERIFY2(sync.lastSentDay("A") >= std::optional<Timestamp>(recorded),
               qPrintable(QString::number(round)));
      QVERIFY(sync.lastRun().has_value());
    }
  }

  // A write the disk refused is reported, still seen by this process, and
  // carried by the next write that lands.
  void aRefusedWriteIsSeenAndWrittenWithTheNext() {
    QTemporaryDir dir;
    // A regular file where the folder should be: no write can land, even for root.
    writeFile(path(dir, "blocker"), "x");
    const auto file = path(dir, "blocker") / "state.json";
    StateFile state(file);
    QVERIFY(!state.set("lastSentDay.A", Date{1000.0}));
    QVERIFY(!state.remove("lastRun"));
    QVERIFY(state.get("lastSentDay.A") == UserDefaults::Value(Date{1000.0}));
    std::filesystem::remove(path(dir, "blocker"));
    QVERIFY(state.set("askedLaunchAtLogin", true));
    QVERIFY(StateFile(file).get("lastSentDay.A") == UserDefaults::Value(Date{1000.0}));
  }

  // A disk that fills up midway through a write refuses it and leaves the
  // file as it was, with nothing beside it.
  void aFullDiskLeavesTheFileAsItWas() {
    QTemporaryDir dir;
    const auto file = path(dir, "state.json");
    StateFile state(file);
    QVERIFY(state.set("lastSentDay.A", Date{1000.0}));
    const QByteArray before = readFile(file);
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit saved{};
    QVERIFY(::getrlimit(RLIMIT_FSIZE, &saved) == 0);
    rlimit full = saved;
    full.rlim_cur = static_cast<rlim_t>(before.size() + 16);
    QVERIFY(::setrlimit(RLIMIT_FSIZE, &full) == 0);
    const bool kept = state.set("lastSentDay.B", Date{2000.0});
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);
    QVERIFY(!kept);
    QCOMPARE(readFile(file), before);
    QCOMPARE(
        std::distance(std::filesystem::directory_iterator(path(dir)), std::filesystem::directory_iterator()),
        1);
    QVERIFY(state.get("lastSentDay.B") == UserDefaults::Value(Date{2000.0}));
  }

  // The file stays small: one that is not the agent's (too large, damaged)
  // reads as empty and is replaced by the next write, and a write that would
  // pass the bound is refused.
  void theFileIsBoundedAndDamageCostsOnlyItself() {
    QTemporaryDir dir;
    const auto file = path(dir, "state.json");
    writeFile(file, "{\"lastRun\": {\"date\": 5}, \"x\": \"" + QByteArray(StateFile::maxBytes, 'x') + "\"}");
    QVERIFY(StateFile(file).keys().empty());
    writeFile(file, "\xff\xfe{{{\"lastRun\": {\"date\": 5}");
    {
      StateFile state(file);
      QVERIFY(state.found());
      QVERIFY(state.keys().empty());
      QVERIFY(state.set("lastRun", Date{6.0}));
    }
    QVERIFY(StateFile(file).get("lastRun") == UserDefaults::Value(Date{6.0}));
    writeFile(file, "{\"lastRun\": \"texto\", \"a\": [1], \"b\": {\"date\": \"x\"}, \"c\": null}");
    QVERIFY(StateFile(file).get("lastRun") == UserDefaults::Value(std::string("texto")));
    QCOMPARE(StateFile(file).keys(), std::vector<std::string>{"lastRun"});

    StateFile state(file);
    QVERIFY(!state.set("big", std::string(StateFile::maxBytes, 'y')));
    QVERIFY(!readFile(file).contains("big"));
  }

  // The pass records days from its own thread while the main thread writes
  // too; the sign-out's reset and a pass's guarded record never interleave.
  void threadsWriteAtOnce() {
    QTemporaryDir dir;
    const auto file = path(dir, "state.json");
    StateFile state(file);
    constexpr int perThread = 40;
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t) {
      writers.emplace_back([&state, t] {
        SyncState sync(state);
        for (int i = 0; i < perThread; ++i) {
          sync.setLastSentDay(i, "T" + std::to_string(t));
          (void)state.keys();
        }
      });
    }
    SyncState sync(state);
    const std::uint64_t start = sync.generation();
    std::thread pass([&state, start] {
      SyncState passState(state);
      for (int i = 0; i < 100; ++i) {
        passState.setLastSentDay(i, "A", start);
      }
    });
    QTest::qWait(1);
    QVERIFY(sync.reset());
    pass.join();
    for (auto& writer : writers) {
      writer.join();
    }
    // Whatever the pass managed before the reset is gone, and nothing after it landed.
    StateFile reread(file);
    QVERIFY(!SyncState(reread).lastSentDay("A").has_value());
    QCOMPARE(SyncState(reread).generation(), start + 1);
  }

  void defaultLocationFollowsXdgStateHome() {
    QByteArray saved = qgetenv("XDG_STATE_HOME");
    qputenv("XDG_STATE_HOME", "/somewhere/state");
    QCOMPARE(StateFile::defaultLocation(), std::filesystem::path("/somewhere/state/Vumo/state.json"));
    qputenv("XDG_STATE_HOME", "relative/ignored");
    QCOMPARE(StateFile::defaultLocation(), vumo::homeFolder() / ".local/state/Vumo/state.json");
    qputenv("XDG_STATE_HOME", saved);
  }

  // The settings file as the last release wrote it: the first start moves
  // every key of the agent's bookkeeping into the state file with its value,
  // and leaves the person's settings and every other program's keys as they
  // were. A later start moves nothing and rewrites nothing.
  void theFirstStartMovesTheLastReleasesKeys() {
    QTemporaryDir dir;
    const auto settingsFile = path(dir, "config") / "VumoMac.conf";
    const auto stateFile = path(dir, "state") / "state.json";
    std::filesystem::create_directories(settingsFile.parent_path());
    std::filesystem::copy_file(VUMO_TEST_DATA "/VumoMac-0.1.conf", settingsFile);
    {
      const AgentStores stores = openAgentStores(settingsFile, stateFile);
      const SyncState sync(*stores.state);
      QCOMPARE(sync.lastSentDay(phoneA), std::optional<Timestamp>(762912000.0));
      QCOMPARE(sync.lastSentDay(phoneB), std::optional<Timestamp>(762825600.0));
      QCOMPARE(sync.lastRun(), std::optional<Timestamp>(763041600.5));
      QCOMPARE(sync.generation(), 1u);
      QVERIFY(stores.state->get("failingSince") == UserDefaults::Value(Date{762998400.25}));
      QVERIFY(stores.state->get("askedLaunchAtLogin") == UserDefaults::Value(true));
      QCOMPARE(stores.state->keys().size(), std::size_t(6));
      QVERIFY(stores.settings->get("serviceURL") ==
              UserDefaults::Value(std::string("http://127.0.0.1:8080")));
      QVERIFY(stores.settings->get("trayIcon") == UserDefaults::Value(std::string("dark")));
      QCOMPARE(stores.settings->keys(), (std::vector<std::string>{"serviceURL", "trayIcon"}));
    }
    QCOMPARE(StateFile(stateFile).keys().size(), std::size_t(6));
    const QByteArray settings = readFile(settingsFile);
    for (const char* moved :
         {"lastSentDay.", "lastRun", "syncGeneration", "failingSince", "askedLaunchAtLogin"}) {
      QVERIFY2(!settings.contains(moved), moved);
    }
    QCOMPARE(iniValue(settingsFile, "serviceURL"), QStringLiteral("http://127.0.0.1:8080"));
    QCOMPARE(iniValue(settingsFile, "trayIcon"), QStringLiteral("dark"));
    QCOMPARE(iniValue(settingsFile, "outroPrograma"), QStringLiteral("valor dele"));
    QCOMPARE(iniValue(settingsFile, "lastSentDayX"), QStringLiteral("de outro"));
    QCOMPARE(iniValue(settingsFile, "Outro/chave"), QStringLiteral("1"));

    const ino_t before = inodeOf(settingsFile);
    const QByteArray state = readFile(stateFile);
    openAgentStores(settingsFile, stateFile);
    QCOMPARE(inodeOf(settingsFile), before);
    QCOMPARE(readFile(settingsFile), settings);
    QCOMPARE(readFile(stateFile), state);
  }

  // While the state file cannot be written, the old keys stay in the
  // settings for the next start, and this run holds them. A move that
  // stopped after the state file was written only removes what the settings
  // still hold: the state file is newer.
  void aMoveThatCannotFinishLosesNothing() {
    QTemporaryDir dir;
    const auto settingsFile = path(dir, "config") / "VumoMac.conf";
    std::filesystem::create_directories(settingsFile.parent_path());
    std::filesystem::copy_file(VUMO_TEST_DATA "/VumoMac-0.1.conf", settingsFile);
    const QByteArray old = readFile(settingsFile);
    writeFile(path(dir, "blocker"), "x");
    {
      const AgentStores stores = openAgentStores(settingsFile, path(dir, "blocker") / "state.json");
      QCOMPARE(SyncState(*stores.state).lastSentDay(phoneA), std::optional<Timestamp>(762912000.0));
      QCOMPARE(readFile(settingsFile), old);
    }

    const auto stateFile = path(dir, "state.json");
    StateFile newer(stateFile);
    QVERIFY(SyncState(newer).setLastSentDay(763000000.0, phoneA));
    {
      const AgentStores stores = openAgentStores(settingsFile, stateFile);
      QCOMPARE(SyncState(*stores.state).lastSentDay(phoneA), std::optional<Timestamp>(763000000.0));
      QVERIFY(!SyncState(*stores.state).lastSentDay(phoneB).has_value());
    }
    QVERIFY(!readFile(settingsFile).contains("lastSentDay."));
    QCOMPARE(iniValue(settingsFile, "outroPrograma"), QStringLiteral("valor dele"));
  }
};

QTEST_GUILESS_MAIN(StateFileTest)
#include "StateFileTest.moc"
