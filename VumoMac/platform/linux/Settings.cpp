#include "linux/Settings.h"

#include <sys/stat.h>

#include <QByteArray>
#include <QDateTime>
#include <QSettings>
#include <QVariant>
#include <cmath>
#include <map>
#include <set>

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

}  // namespace

// One per file for the whole process: the views of a file share its parsed
// contents, and the sync state's read-then-write must be atomic against
// every writer of the same file.
struct Settings::Shared {
  std::recursive_mutex mutex;
  // Writes the disk refused, by key (absent: a removal), until one lands.
  std::map<std::string, std::optional<UserDefaults::Value>> unsaved;
  // QSettings shares one parse of a file among its live views, but keeps no
  // large file once the last view is gone, and every call makes its own
  // view: without this one, each call would read the whole file again. It
  // belongs to no thread, so it never gets events; it is only kept.
  std::unique_ptr<QSettings> keeper;
  FileStamp stamp;  // the file as the keeper read it, or as this process last wrote it
};

namespace {

Settings::Shared& sharedFor(const std::filesystem::path& file) {
  static std::mutex registryMutex;
  static std::map<std::filesystem::path, std::unique_ptr<Settings::Shared>> registry;
  std::lock_guard guard(registryMutex);
  auto& slot = registry[file.lexically_normal()];
  if (!slot) {
    slot = std::make_unique<Settings::Shared>();
  }
  return *slot;
}

}  // namespace

std::filesystem::path Settings::defaultLocation() { return XdgPaths::configHome() / "Vumo" / "VumoMac.conf"; }

Settings::Settings(std::filesystem::path file) : file_(std::move(file)), shared_(&sharedFor(file_)) {}

Settings::~Settings() = default;

std::unique_lock<std::recursive_mutex> Settings::lock() const { return std::unique_lock(shared_->mutex); }

std::unique_ptr<QSettings> Settings::view() const {
  const FileStamp now = stampOf(file_);
  if (!shared_->keeper || !(now == shared_->stamp)) {
    // Another writer changed the file: read it again, once.
    shared_->keeper.reset();
    shared_->keeper = openView(file_);
    shared_->keeper->moveToThread(nullptr);
    shared_->stamp = now;
  }
  return openView(file_);
}

std::optional<UserDefaults::Value> Settings::get(const std::string& key) const {
  auto guard = lock();
  if (auto unsaved = shared_->unsaved.find(key); unsaved != shared_->unsaved.end()) {
    return unsaved->second;
  }
  QVariant variant = view()->value(QString::fromStdString(key));
  if (!variant.isValid()) {
    return std::nullopt;
  }
  return valueFromVariant(variant);
}

bool Settings::set(const std::string& key, const Value& value) { return write(key, value); }

bool Settings::remove(const std::string& key) { return write(key, std::nullopt); }

std::vector<std::string> Settings::keys() const {
  auto guard = lock();
  std::set<std::string> result;
  for (const QString& key : view()->allKeys()) {
    result.insert(key.toStdString());
  }
  for (const auto& [key, value] : shared_->unsaved) {
    if (value) {
      result.insert(key);
    } else {
      result.erase(key);
    }
  }
  return {result.begin(), result.end()};
}

bool Settings::write(const std::string& key, const std::optional<Value>& value) {
  auto guard = lock();
  shared_->unsaved.insert_or_assign(key, value);
  auto opened = view();
  // A view keeps the first error it met for good. The damage a first view
  // found on reading says nothing about this write; a second view shares the
  // parsed file and starts clean, so its status is this write's outcome.
  std::unique_ptr<QSettings> view;
  if (opened->status() == QSettings::FormatError) {
    view = openView(file_);
  }
  QSettings& settings = view ? *view : *opened;
  for (const auto& [unsavedKey, unsavedValue] : shared_->unsaved) {
    if (unsavedValue) {
      settings.setValue(QString::fromStdString(unsavedKey), variantFromValue(*unsavedValue));
    } else {
      settings.remove(QString::fromStdString(unsavedKey));
    }
  }
  settings.sync();
  // The views share what was just written; only another writer's change is read again.
  shared_->stamp = stampOf(file_);
  // Rewriting a large file leaves a heap of freed buffers behind.
  FreedMemory::giveBack();
  if (settings.status() != QSettings::NoError) {
    return false;
  }
  shared_->unsaved.clear();
  return true;
}

}  // namespace vumo
