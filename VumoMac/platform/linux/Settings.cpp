#include "linux/Settings.h"

#include <QByteArray>
#include <QDateTime>
#include <QSettings>
#include <QVariant>
#include <algorithm>
#include <cmath>

#include "FreedMemory.h"
#include "PathText.h"
#include "vumo/XdgPaths.h"

namespace vumo {

namespace {

std::unique_ptr<QSettings> openView(const std::filesystem::path& file) {
  return std::make_unique<QSettings>(PathText::toQString(file), QSettings::IniFormat);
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

bool Settings::Keys::contains(const std::string& key) const {
  return std::find(names.begin(), names.end(), key) != names.end() ||
         std::any_of(prefixes.begin(), prefixes.end(),
                     [&key](const std::string& prefix) { return key.starts_with(prefix); });
}

std::filesystem::path Settings::defaultLocation() { return XdgPaths::configHome() / "Vumo" / "VumoMac.conf"; }

Settings::Settings(std::filesystem::path file, Keys ours) : file_(std::move(file)), ours_(std::move(ours)) {
  {
    auto view = openView(file_);
    for (const QString& name : view->allKeys()) {
      std::string key = name.toStdString();
      // A damaged file may list an empty key, which no one can read or write.
      if (key.empty() || !ours_.contains(key)) {
        continue;
      }
      if (auto value = valueFromVariant(view->value(name))) {
        values_.emplace(std::move(key), std::move(*value));
      }
    }
  }
  // Parsing a large file leaves a heap of freed buffers behind.
  FreedMemory::giveBack();
}

std::optional<UserDefaults::Value> Settings::get(const std::string& key) const {
  std::lock_guard guard(valuesMutex_);
  auto found = values_.find(key);
  if (found == values_.end()) {
    return std::nullopt;
  }
  return found->second;
}

std::vector<std::string> Settings::keys() const {
  std::lock_guard guard(valuesMutex_);
  std::vector<std::string> result;
  result.reserve(values_.size());
  for (const auto& [key, value] : values_) {
    result.push_back(key);
  }
  return result;
}

bool Settings::write(const std::vector<Change>& changes) {
  {
    std::lock_guard guard(valuesMutex_);
    for (const auto& [key, value] : changes) {
      if (!ours_.contains(key)) {
        continue;
      }
      if (value) {
        values_.insert_or_assign(key, *value);
      } else {
        values_.erase(key);
      }
    }
  }
  auto rewriting = lock();
  bool kept = false;
  {
    auto opened = openView(file_);
    // A view keeps the first error it met for good. The damage a first view
    // found on reading says nothing about this write; a second view shares the
    // parsed file and starts clean, so its status is this write's outcome.
    std::unique_ptr<QSettings> clean;
    if (opened->status() == QSettings::FormatError) {
      clean = openView(file_);
    }
    QSettings& settings = clean ? *clean : *opened;
    for (const auto& [key, value] : changes) {
      if (value) {
        settings.setValue(QString::fromStdString(key), variantFromValue(*value));
      } else {
        settings.remove(QString::fromStdString(key));
      }
    }
    // Another writer's change since the file was read is merged in here.
    settings.sync();
    kept = settings.status() == QSettings::NoError;
  }
  FreedMemory::giveBack();
  return kept;
}

}  // namespace vumo
