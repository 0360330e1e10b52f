#include <malloc.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <filesystem>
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

const Settings::Keys oneKey{{"key"}, {}};

// Copies the file to a path this process has never opened, so the values
// come from the text on disk rather than QSettings' in-process cache.
std::optional<UserDefaults::Value> readBackFromDisk(const std::filesystem::path& file,
                                                    const std::string& key) {
  static int copies = 0;
  auto copy = file.parent_path() / ("copy" + std::to_string(++copies) + ".conf");
  std::filesystem::copy_file(file, copy);
  return Settings(copy, Settings::Keys{{key}, {}}).get(key);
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

}  // namespace

// The person's settings file.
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
      Settings settings(file, oneKey);
      QVERIFY(settings.set("key", value));
      QVERIFY(settings.get("key") == value);
    }
    QVERIFY(readBackFromDisk(file, "key") == value);
  }

  void datesKeepMilliseconds() {
    QTemporaryDir dir;
    auto file = path(dir, "VumoMac.conf");
    Settings(file, oneKey).set("key", Date{757382400.1234});
    auto back = readBackFromDisk(file, "key");
    QVERIFY(back && std::holds_alternative<Date>(*back));
    QCOMPARE(std::get<Date>(*back).time, 757382400.123);
  }

  // The file is read once, when the object is built; reads and listings after
  // that never touch it, and only the held keys are listed.
  void theFileIsReadOnceWhenBuilt() {
    QTemporaryDir dir;
    auto file = path(dir, "VumoMac.conf");
    writeFile(file, fileWithForeignKeys(20000) + "serviceURL=https://vumo.example\n");
    FileReads reads(file);
    QVERIFY(reads.watching());
    Settings settings(file, settingsKeys());
    QVERIFY(reads.readSinceLastAsked());
    for (int i = 0; i < 5; ++i) {
      QVERIFY(settings.get("serviceURL") == UserDefaults::Value(std::string("https://vumo.example")));
      QVERIFY(!settings.get("trayIcon").has_value());
      QVERIFY(!settings.get("junk1").has_value());
      QCOMPARE(settings.keys(), std::vector<std::string>{"serviceURL"});
    }
    QVERIFY(!reads.readSinceLastAsked());
  }

  // Only the held keys stay in memory: the parse of a large file is dropped
  // once they are out of it, and a write keeps none either.
  void onlyTheHeldKeysStayInMemory() {
    QTemporaryDir dir;
    auto file = path(dir, "VumoMac.conf");
    writeFile(file, fileWithForeignKeys(50000) + "trayIcon=dark\n");
    qint64 parse = 0;
    {
      const auto before = static_cast<qint64>(heapInUse());
      QSettings view(QString::fromStdString(file.string()), QSettings::IniFormat);
      QCOMPARE(view.value("trayIcon").toString(), QStringLiteral("dark"));
      parse = static_cast<qint64>(heapInUse()) - before;
    }
    if (parse <= 0) {
      QSKIP("this allocator does not report its heap (a sanitizer's)");
    }
    const auto before = static_cast<qint64>(heapInUse());
    Settings settings(file, settingsKeys());
    QVERIFY(settings.get("trayIcon") == UserDefaults::Value(std::string("dark")));
    QVERIFY(settings.set("trayIcon", std::string("light")));
    const qint64 held = static_cast<qint64>(heapInUse()) - before;
    QVERIFY2(
        held * 20 < parse,
        qPrintable(
            QStringLiteral("the store holds %1 bytes; a parse of the file takes %2").arg(held).arg(parse)));
  }

  // Keys of other programs survive a write, and so does another writer's
  // change made since the file was read.
  void anotherWritersKeysSurviveAWrite() {
    QTemporaryDir dir;
    auto file = path(dir, "VumoMac.conf");
    writeFile(file, fileWithForeignKeys(3000));
    Settings settings(file, settingsKeys());
    QByteArray text = readFile(file);
    text.replace("askedLaunchAtLogin=true", "askedLaunchAtLogin=false");
    writeFile(file, text + "outro=1\n");
    QVERIFY(settings.set("trayIcon", std::string("dark")));
    const QByteArray onDisk = readFile(file);
    QCOMPARE(onDisk.count("\njunk"), 3000);
    QVERIFY(onDisk.contains("\noutro=1\n"));
    QVERIFY(onDisk.contains("\naskedLaunchAtLogin=false\n"));
    QVERIFY(readBackFromDisk(file, "trayIcon") == UserDefaults::Value(std::string("dark")));
  }

  // A write the disk refused is reported and still seen by this process.
  void aRefusedWriteIsReportedAndSeen() {
    QTemporaryDir dir;
    // A regular file where the folder should be: no write can land, even for root.
    writeFile(path(dir, "blocker"), "x");
    Settings settings(path(dir, "blocker") / "VumoMac.conf", settingsKeys());
    QVERIFY(!settings.set("trayIcon", std::string("dark")));
    QVERIFY(settings.get("trayIcon") == UserDefaults::Value(std::string("dark")));
  }

  void aDamagedFileDoesNotStopTheStore() {
    QTemporaryDir dir;
    auto file = path(dir, "VumoMac.conf");
    writeFile(file, QByteArray("\x01\x02garbage=\xff\xfe\n[[[\n[General\ntrayIcon\n=\n") +
                        QByteArray(5000, '\0') + "\nserviceURL=http://127.0.0.1:8080\n");
    Settings settings(file, settingsKeys());
    (void)settings.keys();
    QVERIFY(settings.set("trayIcon", std::string("light")));
    QVERIFY(readBackFromDisk(file, "trayIcon") == UserDefaults::Value(std::string("light")));
  }

  void defaultLocationFollowsXdgConfigHome() {
    QByteArray saved = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", "/somewhere/config");
    QCOMPARE(Settings::defaultLocation(), std::filesystem::path("/somewhere/config/Vumo/VumoMac.conf"));
    qputenv("XDG_CONFIG_HOME", "relative/ignored");
    QCOMPARE(Settings::defaultLocation(), vumo::homeFolder() / ".config/Vumo/VumoMac.conf");
    qputenv("XDG_CONFIG_HOME", saved);
  }
};

QTEST_GUILESS_MAIN(SettingsTest)
#include "SettingsTest.moc"
