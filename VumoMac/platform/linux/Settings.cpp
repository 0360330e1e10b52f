#include "linux/Settings.h"

#include <QByteArray>
#include <QDateTime>
#include <QSettings>
#include <QVariant>
#include <cmath>
#include <map>

#include "linux/XdgPaths.h"

namespace vumo {

namespace {

// One lock per file for the whole process: QSettings shares its file cache
// between objects, and the sync state's read-then-write must be atomic against
// every writer of the same file.
std::recursive_mutex& mutexFor(const std::filesystem::path& file) {
  static std::mutex registryMutex;
  static std::map<std::filesystem::path, std::unique_ptr<std::recursive_mutex>> registry;
  std::lock_guard guard(registryMutex);
  auto& slot = registry[file.lexically_normal()];
  if (!slot) {
    slot = std::make_unique<std::recursive_mutex>();
  }
  return *slot;
}

std::unique_ptr<QSettings> openSettings(const std::filesystem::path& file) {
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

}  // namespace

std::filesystem::path Settings::defaultLocation() { return XdgPaths::configHome() / "Vumo" / "VumoMac.conf"; }

Settings::Settings(std::filesystem::path file) : file_(std::move(file)), mutex_(&mutexFor(file_)) {
  std::lock_guard guard(*mutex_);
  settings_ = openSettings(file_);
  // A damaged file still yields what could be read; the first write replaces it with a clean one.
  damagedOnOpen_ = settings_->status() == QSettings::FormatError;
}

Settings::~Settings() = default;

std::unique_lock<std::recursive_mutex> Settings::lock() const { return std::unique_lock(*mutex_); }

std::optional<UserDefaults::Value> Settings::get(const std::string& key) const {
  auto guard = lock();
  QVariant variant = settings_->value(QString::fromStdString(key));
  if (!variant.isValid()) {
    return std::nullopt;
  }
  return valueFromVariant(variant);
}

void Settings::set(const std::string& key, const Value& value) {
  auto guard = lock();
  settings_->setValue(QString::fromStdString(key), variantFromValue(value));
  commit();
}

void Settings::remove(const std::string& key) {
  auto guard = lock();
  settings_->remove(QString::fromStdString(key));
  commit();
}

std::vector<std::string> Settings::keys() const {
  auto guard = lock();
  std::vector<std::string> result;
  for (const QString& key : settings_->allKeys()) {
    result.push_back(key.toStdString());
  }
  return result;
}

bool Settings::lastWriteSucceeded() const {
  auto guard = lock();
  return lastWriteSucceeded_;
}

void Settings::commit() {
  settings_->sync();
  QSettings::Status status = settings_->status();
  if (status == QSettings::FormatError && damagedOnOpen_) {
    // The status keeps the damage found on opening; a fresh view tells whether this write landed.
    damagedOnOpen_ = false;
    settings_ = openSettings(file_);
    status = settings_->status();
  }
  lastWriteSucceeded_ = status == QSettings::NoError;
  if (!lastWriteSucceeded_) {
    // QSettings keeps the first error for good; start over so the next write reports its own outcome.
    settings_ = openSettings(file_);
  }
}

}  // namespace vumo
