#include "linux/Settings.h"

#include <sys/stat.h>

#include <QByteArray>
#include <QDateTime>
#include <QSettings>
#include <QVariant>
#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <map>
#include <set>
#include <thread>

#include "FreedMemory.h"
#include "vumo/XdgPaths.h"

namespace vumo {

namespace {

std::unique_ptr<QSettings> openView(const std::filesystem::path& file) {
  return std::make_unique<QSettings>(QString::fromStdString(file.string()), QSettings::IniFormat);
}

std::optional<double> numberFromText(const QString& text) {
  bool ok = false;
  double number = text.toDouble(&ok);
  if (!ok) {
    return std::nullopt;
  }
  return number;
}

// In a file written by an earlier run, flags and numbers come back as text.
std::optional<UserDefaults::Value> valueFromText(const QString& text) {
  if (text == QLatin1String("true")) {
    return true;
  }
  if (text == QLatin1String("false")) {
    return false;
  }
  if (auto number = numberFromText(text)) {
    return *number;
  }
  return text.toStdString();
}

std::optional<UserDefaults::Value> valueFromVariant(const QVariant& variant) {
  switch (variant.typeId()) {
    case QMetaType::QDateTime: {
      QDateTime time = variant.toDateTime();
      if (!time.isValid()) {
        return std::nullopt;
      }
      return Date{static_cast<double>(time.toMSecsSinceEpoch()) / 1000.0 - referenceEpochUnix};
    }
    case QMetaType::Bool:
      return variant.toBool();
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
      return variant.toDouble();
    case QMetaType::QByteArray:
      return variant.toByteArray().toStdString();
    case QMetaType::QString:
      return valueFromText(variant.toString());
    default:
      // Anything else in the file was not written by us; it reads as absent.
      return std::nullopt;
  }
}

QVariant variantFromValue(const UserDefaults::Value& value) {
  struct Visitor {
    QVariant operator()(const Date& date) const {
      auto msecs = static_cast<qint64>(std::llround((date.time + referenceEpochUnix) * 1000.0));
      return QDateTime::fromMSecsSinceEpoch(msecs, Qt::UTC);
    }
    QVariant operator()(bool flag) const { return flag; }
    QVariant operator()(double number) const { return number; }
    QVariant operator()(const std::string& text) const {
      QString qtext = QString::fromStdString(text);
      auto readBack = valueFromText(qtext);
      if (readBack && std::holds_alternative<std::string>(*readBack)) {
        return qtext;
      }
      return QByteArray::fromStdString(text);
    }
  };
  return std::visit(Visitor{}, value);
}

// What tells one version of the file from another: a rewrite replaces the
// file (a new inode), an edit in place changes its time or size.
struct FileStamp {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  timespec modified{};
  bool exists = false;
  friend bool operator==(const FileStamp& a, const FileStamp& b) {
    return a.exists == b.exists && a.device == b.device && a.inode == b.inode && a.size == b.size &&
           a.modified.tv_sec == b.modified.tv_sec && a.modified.tv_nsec == b.modified.tv_nsec;
  }
};

FileStamp stampOf(const std::filesystem::path& file) {
  struct stat status {};
  if (::stat(file.c_str(), &status) != 0) {
    return {};
  }
  return {status.st_dev, status.st_ino, status.st_size, status.st_mtim, true};
}

// What the store holds of a file: the keys of the Settings objects over it.
struct Held {
  bool everyKey = false;
  Settings::Keys keys;
  bool contains(const std::string& key) const { return everyKey || keys.contains(key); }
};

// The held keys in the file, by name; a key whose value is not one of ours
// is there but reads as absent.
using HeldValues = std::map<std::string, std::optional<UserDefaults::Value>>;

HeldValues heldValues(const QSettings& view, const Held& held) {
  HeldValues values;
  for (const QString& name : view.allKeys()) {
    std::string key = name.toStdString();
    // A damaged file may list an empty key, which no one can read or write.
    if (!key.empty() && held.contains(key)) {
      QVariant variant = view.value(name);
      values.emplace(std::move(key), variant.isValid() ? valueFromVariant(variant) : std::nullopt);
    }
  }
  return values;
}

struct Unwritten {
  std::optional<UserDefaults::Value> value;  // absent: a removal
  std::uint64_t number = 0;                  // which write of the process it was
};

// A rewrite's outcome, and the held keys as the file has them after it when
// another writer had changed it.
struct Rewritten {
  bool kept = false;
  std::optional<HeldValues> values;
  FileStamp stamp;
};

// `known` is the file the held values came from; an absent file when none is.
Rewritten rewrite(const std::filesystem::path& file, const std::map<std::string, Unwritten>& writes,
                  const Held& held, const FileStamp& known, bool loaded) {
  Rewritten result;
  // Listing a large file's keys costs a good part of its rewrite; the held
  // values only need it when another writer changed the file.
  const bool changed = !loaded || !(stampOf(file) == known);
  {
    auto opened = openView(file);
    // A view keeps the first error it met for good. The damage a first view
    // found on reading says nothing about this write; a second view shares the
    // parsed file and starts clean, so its status is this write's outcome.
    std::unique_ptr<QSettings> clean;
    if (opened->status() == QSettings::FormatError) {
      clean = openView(file);
    }
    QSettings& settings = clean ? *clean : *opened;
    for (const auto& [key, write] : writes) {
      if (write.value) {
        settings.setValue(QString::fromStdString(key), variantFromValue(*write.value));
      } else {
        settings.remove(QString::fromStdString(key));
      }
    }
    // Another writer's change since the file was read is merged in here, so
    // what the view holds now is the file.
    settings.sync();
    result.kept = settings.status() == QSettings::NoError;
    result.stamp = stampOf(file);
    if (changed) {
      result.values = heldValues(settings, held);
    }
  }
  // Parsing and rewriting a large file leaves a heap of freed buffers behind.
  FreedMemory::giveBack();
  return result;
}

}  // namespace

// One per file for the whole process: the held values, the writes on their
// way to the disk and the thread that writes them, and the lock that makes
// the sync state's read-then-write atomic against every writer of the file.
struct Settings::Shared {
  explicit Shared(std::filesystem::path path) : file(std::move(path)) {}
  ~Shared() {
    if (writer.joinable()) {
      writer.join();
    }
  }

  const std::filesystem::path file;
  std::recursive_mutex transaction;  // lock()
  std::mutex reading;                // one read of the whole file at a time

  // The rest is under `mutex`, which is only held for short spells: never
  // through a read or a rewrite of the file.
  std::mutex mutex;
  std::condition_variable settledChanged;
  Held held;
  std::uint64_t heldChanges = 0;
  bool loaded = false;  // `values` and `stamp` are from a read of the file
  HeldValues values;
  FileStamp stamp;          // the file `values` came from
  std::uint64_t loads = 0;  // counts what replaced `values`
  // Writes not yet known to be on disk, the newest by key: waiting, being
  // written, or refused by the disk.
  std::map<std::string, Unwritten> unwritten;
  std::uint64_t writes = 0;
  bool queued = false;                              // writes arrived since the writer took its last batch
  bool writing = false;                             // the writer's thread runs
  std::shared_ptr<std::promise<bool>> nextOutcome;  // of the writes queued since then
  Write nextWrite;
  std::thread writer;
  std::function<void()> beforeRewrite;

  void hold(const Held& more) {
    std::lock_guard guard(mutex);
    bool grew = more.everyKey && !held.everyKey;
    held.everyKey = held.everyKey || more.everyKey;
    const auto merge = [&grew](std::vector<std::string>& into, const std::vector<std::string>& from) {
      for (const std::string& item : from) {
        if (std::find(into.begin(), into.end(), item) == into.end()) {
          into.push_back(item);
          grew = true;
        }
      }
    };
    merge(held.keys.names, more.keys.names);
    merge(held.keys.prefixes, more.keys.prefixes);
    if (grew) {
      loaded = false;
      ++heldChanges;
    }
  }

  // Rewrites the file until no write is waiting. It is started by the first
  // write and ends when none is left, so no thread waits while nothing is
  // written.
  void writeLoop() {
    std::unique_lock guard(mutex);
    while (queued) {
      queued = false;
      const std::map<std::string, Unwritten> batch = unwritten;
      const std::shared_ptr<std::promise<bool>> outcome = std::exchange(nextOutcome, nullptr);
      nextWrite = {};
      const Held rule = held;
      const std::uint64_t ruleChanges = heldChanges;
      const FileStamp known = stamp;
      const bool wasLoaded = loaded;
      const std::function<void()> hook = beforeRewrite;
      guard.unlock();
      if (hook) {
        hook();
      }
      Rewritten done = rewrite(file, batch, rule, known, wasLoaded);
      guard.lock();
      if (done.kept) {
        for (const auto& [key, write] : batch) {
          if (auto left = unwritten.find(key);
              left != unwritten.end() && left->second.number == write.number) {
            unwritten.erase(left);
          }
        }
      }
      if (done.values) {
        values = std::move(*done.values);
        loaded = ruleChanges == heldChanges;
      } else if (done.kept) {
        for (const auto& [key, write] : batch) {
          if (!rule.contains(key)) {
            continue;
          }
          if (write.value) {
            values.insert_or_assign(key, write.value);
          } else {
            values.erase(key);
          }
        }
      }
      stamp = done.stamp;
      ++loads;
      outcome->set_value(done.kept);
      settledChanged.notify_all();
    }
    writing = false;
    settledChanged.notify_all();
  }
};

namespace {

Settings::Shared& sharedFor(const std::filesystem::path& file) {
  static std::mutex registryMutex;
  static std::map<std::filesystem::path, std::unique_ptr<Settings::Shared>> registry;
  std::lock_guard guard(registryMutex);
  auto& slot = registry[file.lexically_normal()];
  if (!slot) {
    slot = std::make_unique<Settings::Shared>(file);
  }
  return *slot;
}

std::optional<UserDefaults::Value> readOne(const std::filesystem::path& file, const std::string& key) {
  std::optional<UserDefaults::Value> value;
  {
    QVariant variant = openView(file)->value(QString::fromStdString(key));
    if (variant.isValid()) {
      value = valueFromVariant(variant);
    }
  }
  FreedMemory::giveBack();
  return value;
}

}  // namespace

bool Settings::Keys::contains(const std::string& key) const {
  return std::find(names.begin(), names.end(), key) != names.end() ||
         std::any_of(prefixes.begin(), prefixes.end(),
                     [&key](const std::string& prefix) { return key.starts_with(prefix); });
}

std::filesystem::path Settings::defaultLocation() { return XdgPaths::configHome() / "Vumo" / "VumoMac.conf"; }

Settings::Settings(std::filesystem::path file) : file_(std::move(file)), shared_(&sharedFor(file_)) {
  shared_->hold(Held{true, {}});
}

Settings::Settings(std::filesystem::path file, Keys ours)
    : file_(std::move(file)), shared_(&sharedFor(file_)) {
  shared_->hold(Held{false, std::move(ours)});
}

Settings::~Settings() { waitForWrites(); }

std::unique_lock<std::recursive_mutex> Settings::lock() const {
  return std::unique_lock(shared_->transaction);
}

void Settings::refresh() const {
  Shared& s = *shared_;
  // While this process rewrites the file its stamp changes under us; the
  // rewrite brings the held values up to date itself.
  const auto current = [&s](const FileStamp& now) { return s.loaded && (s.writing || now == s.stamp); };
  {
    const FileStamp now = stampOf(file_);
    std::lock_guard guard(s.mutex);
    if (current(now)) {
      return;
    }
  }
  std::lock_guard reading(s.reading);
  const FileStamp now = stampOf(file_);
  Held held;
  std::uint64_t loads = 0;
  std::uint64_t heldChanges = 0;
  {
    std::lock_guard guard(s.mutex);
    if (current(now)) {
      return;  // another caller read it meanwhile
    }
    held = s.held;
    loads = s.loads;
    heldChanges = s.heldChanges;
  }
  // The parse is dropped as soon as the held keys are out of it.
  HeldValues values = heldValues(*openView(file_), held);
  FreedMemory::giveBack();
  std::lock_guard guard(s.mutex);
  // A rewrite that ended meanwhile left newer values.
  if (s.loads == loads && s.heldChanges == heldChanges) {
    s.values = std::move(values);
    s.stamp = now;
    s.loaded = true;
    ++s.loads;
  }
}

std::optional<UserDefaults::Value> Settings::get(const std::string& key) const {
  Shared& s = *shared_;
  // Ours, from memory; nothing when it is not held or not read yet.
  const auto known = [&s, &key]() -> std::optional<std::optional<Value>> {
    if (auto write = s.unwritten.find(key); write != s.unwritten.end()) {
      return write->second.value;
    }
    if (!s.held.contains(key) || !s.loaded) {
      return std::nullopt;
    }
    auto found = s.values.find(key);
    return found == s.values.end() ? std::nullopt : found->second;
  };
  bool held = false;
  {
    std::lock_guard guard(s.mutex);
    if (auto write = s.unwritten.find(key); write != s.unwritten.end()) {
      return write->second.value;
    }
    held = s.held.contains(key);
  }
  if (held) {
    refresh();
    std::lock_guard guard(s.mutex);
    if (auto value = known()) {
      return *value;
    }
  }
  // Not one of ours, or the held keys changed while the file was read.
  return readOne(file_, key);
}

Settings::Write Settings::setSoon(const std::string& key, const Value& value) { return start(key, value); }

Settings::Write Settings::removeSoon(const std::string& key) { return start(key, std::nullopt); }

Settings::Write Settings::start(const std::string& key, std::optional<Value> value) {
  Shared& s = *shared_;
  std::lock_guard guard(s.mutex);
  s.unwritten.insert_or_assign(key, Unwritten{std::move(value), ++s.writes});
  s.queued = true;
  if (!s.nextOutcome) {
    s.nextOutcome = std::make_shared<std::promise<bool>>();
    s.nextWrite = s.nextOutcome->get_future().share();
  }
  if (!s.writing) {
    s.writing = true;
    // The thread of the last rewrite has ended, or is about to.
    if (s.writer.joinable()) {
      s.writer.join();
    }
    s.writer = std::thread([&s] { s.writeLoop(); });
  }
  return s.nextWrite;
}

std::vector<std::string> Settings::keys() const {
  refresh();
  Shared& s = *shared_;
  std::lock_guard guard(s.mutex);
  std::set<std::string> result;
  for (const auto& [key, value] : s.values) {
    result.insert(key);
  }
  for (const auto& [key, write] : s.unwritten) {
    if (write.value) {
      result.insert(key);
    } else {
      result.erase(key);
    }
  }
  return {result.begin(), result.end()};
}

void Settings::waitForWrites() const {
  Shared& s = *shared_;
  std::thread ended;
  {
    std::unique_lock guard(s.mutex);
    s.settledChanged.wait(guard, [&s] { return !s.writing; });
    ended = std::move(s.writer);
  }
  if (ended.joinable()) {
    ended.join();
  }
}

void Settings::beforeEachRewrite(std::function<void()> hook) {
  std::lock_guard guard(shared_->mutex);
  shared_->beforeRewrite = std::move(hook);
}

}  // namespace vumo
