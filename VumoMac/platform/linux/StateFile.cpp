/*
 * Keeps a small key-to-value store in memory and mirrors it to one JSON file. The constructor
 * fills the map from disk, and from then on reads are answered from the map alone. A write changes
 * the map first, then turns the whole map into JSON and swaps it in for the old file. Reads and
 * writes take the same lock, which a write holds through its disk work, so a read may wait for an
 * fsync.
 */
#include "linux/StateFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

#include "PathText.h"
#include "vumo/XdgPaths.h"

namespace vumo {

namespace {

// A date is {"date": seconds since 2001}, so that it never reads as a plain number.
const QString dateField = QStringLiteral("date");

QJsonValue jsonOf(const UserDefaults::Value& value) {
  struct Visitor {
    QJsonValue operator()(const Date& date) const { return QJsonObject{{dateField, date.time}}; }
    QJsonValue operator()(bool flag) const { return flag; }
    QJsonValue operator()(double number) const { return number; }
    QJsonValue operator()(const std::string& text) const { return QString::fromStdString(text); }
  };
  return std::visit(Visitor{}, value);
}

// The inverse of jsonOf. Null, arrays and unknown objects read as absent.
std::optional<UserDefaults::Value> valueOf(const QJsonValue& json) {
  switch (json.type()) {
    case QJsonValue::Bool:
      return json.toBool();
    case QJsonValue::Double:
      return json.toDouble();
    case QJsonValue::String:
      return json.toString().toStdString();
    case QJsonValue::Object: {
      const QJsonObject object = json.toObject();
      // The match is exact: {"date": 86400} is a date one day into 2001, while {"date": 86400,
      // "x": 1} or {"date": "86400"} is dropped.
      if (object.size() == 1 && object.value(dateField).isDouble()) {
        return Date{object.value(dateField).toDouble()};
      }
      return std::nullopt;
    }
    default:
      return std::nullopt;
  }
}

// Whatever the file holds that reads as our values; nothing from a damaged or oversized file.
std::map<std::string, UserDefaults::Value> readValues(const std::filesystem::path& path) {
  std::map<std::string, UserDefaults::Value> values;
  QFile file(PathText::toQString(path));
  if (!file.open(QIODevice::ReadOnly)) {
    return values;
  }
  // One byte past the limit tells a full file from an oversized one: 65536 bytes are accepted, a
  // 65537th refuses the file without reading the rest.
  const QByteArray bytes = file.read(StateFile::maxBytes + 1);
  if (bytes.size() > static_cast<qsizetype>(StateFile::maxBytes)) {
    return values;
  }
  // Text that doesn't parse, or whose top level isn't an object, gives an empty object here, so
  // the loop adds nothing.
  const QJsonObject object = QJsonDocument::fromJson(bytes).object();
  for (auto it = object.begin(); it != object.end(); ++it) {
    if (auto value = valueOf(it.value()); value && !it.key().isEmpty()) {
      values.emplace(it.key().toStdString(), std::move(*value));
    }
  }
  return values;
}

// write() may take only part of the bytes, so the loop goes on from where it stopped. A signal's
// interruption is retried; a result of zero counts as failure, which keeps the loop from spinning.
bool writeAll(int fd, const QByteArray& bytes) {
  const char* at = bytes.constData();
  qsizetype left = bytes.size();
  while (left > 0) {
    const ssize_t written = ::write(fd, at, static_cast<size_t>(left));
    if (written < 0 && errno == EINTR) {
      continue;
    }
    if (written <= 0) {
      return false;
    }
    at += written;
    left -= written;
  }
  return true;
}

// Replaces the file whole. The rename is atomic, and the folder's own fsync
// makes the rename itself survive a power cut.
bool replaceFile(const std::filesystem::path& path, const QByteArray& bytes) {
  const std::filesystem::path folder = path.parent_path();
  std::error_code ignored;
  std::filesystem::create_directories(folder, ignored);
  // Beside the target, so the rename stays within one file system. The name is fixed, so two
  // replacements must not overlap; write() calls this under its lock.
  const std::filesystem::path next = path.string() + ".new";
  const int fd = ::open(next.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    return false;
  }
  // The data must reach the disk before the rename, or a power cut could leave the new name on
  // incomplete contents.
  const bool written = writeAll(fd, bytes) && ::fsync(fd) == 0;
  // Runs even after a failed write, so the descriptor is never leaked.
  const bool closed = ::close(fd) == 0;
  if (!written || !closed || ::rename(next.c_str(), path.c_str()) != 0) {
    ::unlink(next.c_str());
    return false;
  }
  const int folderFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folderFd >= 0) {
    ::fsync(folderFd);
    ::close(folderFd);
  }
  return true;
}

}  // namespace

std::filesystem::path StateFile::defaultLocation() { return XdgPaths::stateHome() / "Vumo" / "state.json"; }

StateFile::StateFile(std::filesystem::path file) : file_(std::move(file)) {
  std::error_code error;
  // True for a damaged file too: it tells presence, not whether any value was read.
  found_ = std::filesystem::exists(file_, error);
  values_ = readValues(file_);
}

std::optional<UserDefaults::Value> StateFile::get(const std::string& key) const {
  auto guard = lock();
  auto found = values_.find(key);
  if (found == values_.end()) {
    return std::nullopt;
  }
  return found->second;
}

std::vector<std::string> StateFile::keys() const {
  auto guard = lock();
  std::vector<std::string> result;
  result.reserve(values_.size());
  for (const auto& [key, value] : values_) {
    result.push_back(key);
  }
  return result;
}

bool StateFile::write(const std::vector<Change>& changes) {
  auto guard = lock();
  // A refused write is still seen by this process, and the next write that
  // lands carries it too.
  for (const auto& [key, value] : changes) {
    // A change without a value removes its key; if a key comes twice, the later change wins.
    if (value) {
      values_.insert_or_assign(key, *value);
    } else {
      values_.erase(key);
    }
  }
  QJsonObject object;
  // The file is rebuilt from the map alone, so entries that readValues skipped vanish from it on
  // the next successful write.
  for (const auto& [key, value] : values_) {
    object.insert(QString::fromStdString(key), jsonOf(value));
  }
  const QByteArray bytes = QJsonDocument(object).toJson(QJsonDocument::Indented);
  // Over the limit, the disk isn't touched and the old file stays. Later writes fail as well until
  // removals or shorter values bring the text back to 65536 bytes.
  return bytes.size() <= static_cast<qsizetype>(maxBytes) && replaceFile(file_, bytes);
}

}  // namespace vumo
