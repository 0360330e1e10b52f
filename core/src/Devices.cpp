#include "vumo/Devices.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <string_view>

#include "PosixFiles.h"
#include "SqliteReadOnly.h"
#include "UnicodeText.h"
#include "vumo/ScreenTime.h"

namespace vumo::Devices {

namespace {

constexpr const char* peerQuery = "SELECT device_identifier, platform, last_sync_date FROM DevicePeer";
constexpr std::chrono::milliseconds peerReadLimit{1000};
// The peer table is a few rows; files beyond this in all hold something else
// (a write-ahead log the system never checkpointed), and copying them would
// fill the temporary folder, which is often memory: they are read in place.
constexpr std::uintmax_t peerSourceLimit = std::uintmax_t{256} << 20;
constexpr const char* databaseSuffixes[] = {"", "-wal", "-shm"};

RemoteDevice::Kind kindOf(int platform) {
  switch (platform) {
    case 2:
      return RemoteDevice::Kind::iOS;
    case 3:
      return RemoteDevice::Kind::mac;
    default:
      return RemoteDevice::Kind::unknown;
  }
}

// A random (version 4) UUID in canonical upper-case form, from the system's
// random source.
std::optional<std::string> randomUUID() {
  std::array<std::uint8_t, 16> bytes{};
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    const ssize_t n = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      return std::nullopt;
    }
    filled += static_cast<std::size_t>(n);
  }
  bytes[6] = (bytes[6] & 0x0F) | 0x40;
  bytes[8] = (bytes[8] & 0x3F) | 0x80;
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string text;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) {
      text += '-';
    }
    text += hex[bytes[i] >> 4];
    text += hex[bytes[i] & 0x0F];
  }
  return text;
}

// The working folder, removed with everything in it on every way out.
class WorkingFolder {
 public:
  explicit WorkingFolder(std::filesystem::path path) : path_(std::move(path)) {}
  ~WorkingFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  WorkingFolder(const WorkingFolder&) = delete;
  WorkingFolder& operator=(const WorkingFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

constexpr std::string_view workingFolderPrefix = "vumomac-sync-";

// The temporary folder is shared with other users on Linux: the working
// folder must be new (never one someone prepared for us) and ours alone.
std::optional<std::filesystem::path> createPrivateFolder() {
  std::error_code error;
  const std::filesystem::path temp = std::filesystem::temp_directory_path(error);
  const std::optional<std::string> uuid = randomUUID();
  if (error || !uuid) {
    return std::nullopt;
  }
  std::filesystem::path folder = temp / (std::string(workingFolderPrefix) + *uuid);
  if (::mkdir(folder.c_str(), 0700) != 0) {
    return std::nullopt;
  }
  return folder;
}

enum class Copy { copied, missing, failed, tooLarge };

// Copies a regular file's bytes, at most `budget` of them (what is left of
// the bound for all the files) and no more than the file held when opened, so
// a file that grows meanwhile cannot make the copy larger than the source.
// Anything else under the name (a FIFO that would block the reader, a
// folder, a device) fails the copy.
Copy copyRegularFile(const std::filesystem::path& from, const std::filesystem::path& to,
                     std::uintmax_t& budget) {
  posix::FileDescriptor in(::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!in.valid()) {
    return errno == ENOENT ? Copy::missing : Copy::failed;
  }
  struct stat info {};
  if (::fstat(in.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
    return Copy::failed;
  }
  auto left = static_cast<std::uintmax_t>(info.st_size);
  if (left > budget) {
    return Copy::tooLarge;
  }
  budget -= left;
  posix::FileDescriptor out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!out.valid()) {
    return Copy::failed;
  }
  std::array<char, 64 * 1024> chunk;
  while (left > 0) {
    const ssize_t n = ::read(in.get(), chunk.data(), std::min<std::uintmax_t>(chunk.size(), left));
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0) {
      return Copy::failed;
    }
    if (n == 0) {
      return Copy::copied;  // shrank meanwhile: SQLite judges what is there
    }
    if (!posix::writeAll(out.get(), chunk.data(), static_cast<std::size_t>(n))) {
      return Copy::failed;
    }
    left -= static_cast<std::uintmax_t>(n);
  }
  return Copy::copied;
}

// The peer table of the database at `database`; absent when it cannot be read.
// With `inPlace`, the live files are read through the VFS that changes nothing.
std::optional<std::map<std::string, Peer>> readPeers(const std::filesystem::path& database, bool inPlace) {
  std::map<std::string, Peer> peers;
  const char* vfs = inPlace ? sqlite::readOnlyInPlace() : nullptr;
  if (inPlace && vfs == nullptr) {
    return std::nullopt;
  }
  sqlite3* db = nullptr;
  // Read-only: closing a writable connection checkpoints the write-ahead log
  // into the copy, doubling what the temporary folder holds for nothing.
  if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READONLY, vfs) != SQLITE_OK) {
    sqlite3_close(db);
    return std::nullopt;
  }
  // That VFS has no shared-memory index, which SQLite allows in exclusive
  // mode only (it takes no real lock there). Nothing is checkpointed on close.
  if (inPlace &&
      (sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr) != SQLITE_OK ||
       sqlite3_exec(db, "PRAGMA locking_mode=EXCLUSIVE", nullptr, nullptr, nullptr) != SQLITE_OK)) {
    sqlite3_close(db);
    return std::nullopt;
  }
  // The table is a handful of rows. A database whose DevicePeer never ends (a
  // recursive view, say) must not hold the caller, which may be the interface
  // thread: past the bound the read is abandoned like any other failure.
  using Clock = std::chrono::steady_clock;
  Clock::time_point deadline = Clock::now() + peerReadLimit;
  const auto pastDeadline = [](void* limit) {
    return int(Clock::now() > *static_cast<Clock::time_point*>(limit));
  };
  sqlite3_progress_handler(db, 1000, pastDeadline, &deadline);
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db, peerQuery, -1, &statement, nullptr) != SQLITE_OK) {
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return std::nullopt;
  }
  int step = SQLITE_OK;
  while ((step = sqlite3_step(statement)) == SQLITE_ROW) {
    const unsigned char* text = sqlite3_column_text(statement, 0);
    if (text == nullptr) {
      continue;
    }
    Peer peer;
    peer.platform = sqlite3_column_int(statement, 1);
    if (sqlite3_column_type(statement, 2) != SQLITE_NULL) {
      peer.lastSync = sqlite3_column_double(statement, 2) - referenceEpochUnix;
    }
    peers[unicode::canonicalUTF8(reinterpret_cast<const char*>(text))] = peer;
  }
  sqlite3_finalize(statement);
  sqlite3_close(db);
  if (step != SQLITE_DONE) {
    return std::nullopt;  // cut short: interrupted, or damaged past the first rows
  }
  return peers;
}

// What the database's files hold together; a name that is missing or not a
// regular file counts nothing (the copy turns those away).
std::uintmax_t databaseSize(const std::filesystem::path& database) {
  std::uintmax_t total = 0;
  for (const char* suffix : databaseSuffixes) {
    struct stat info {};
    const std::string name = database.string() + suffix;
    if (::stat(name.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
      total += static_cast<std::uintmax_t>(info.st_size);
    }
  }
  return total;
}

bool isRefusal(const std::error_code& error) { return error.value() == EACCES || error.value() == EPERM; }

}  // namespace

Expected<std::vector<RemoteDevice>, Failure> remote(const std::filesystem::path& home) {
  auto names = posix::listNames(ScreenTime::remoteStream(home));
  if (!names) {
    auto area = posix::listNames(ScreenTime::biomeRoot(home) / "streams/restricted");
    // Most Linux computers have no mirrored stream at all: a missing area is
    // no stream, and only a refusal means missing permission.
    if (area || !isRefusal(area.error())) {
      return make_unexpected(Failure::noStream);
    }
    return make_unexpected(Failure::noPermission);
  }
  const auto peers = peerInfo(home);
  if (!peers) {
    return make_unexpected(peers.error());
  }
  std::vector<RemoteDevice> devices;
  for (std::string& name : *names) {
    if (unicode::characterCount(name) != 36) {
      continue;
    }
    RemoteDevice device;
    if (auto peer = peers->find(unicode::canonicalUTF8(name)); peer != peers->end()) {
      device.kind = kindOf(peer->second.platform);
      device.lastSync = peer->second.lastSync;
    }
    // The raw name, so the folder can be opened whatever its normal form.
    device.id = std::move(name);
    devices.push_back(std::move(device));
  }
  if (devices.empty()) {
    return make_unexpected(Failure::noStream);
  }
  return devices;
}

void removeStaleWorkingFolders(const std::filesystem::path& temp, std::chrono::seconds minimumAge) {
  auto names = posix::listNames(temp);
  if (!names) {
    return;
  }
  const auto now = std::chrono::system_clock::now();
  for (const std::string& name : *names) {
    if (!name.starts_with(workingFolderPrefix)) {
      continue;
    }
    // lstat: a link under our name is someone else's, and so is a folder of another user.
    const std::filesystem::path folder = temp / name;
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) {
      continue;
    }
    const auto modified = std::chrono::system_clock::from_time_t(info.st_mtim.tv_sec);
    if (now - modified < minimumAge) {
      continue;  // possibly another reader's copy in use
    }
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }
}

std::filesystem::path syncDatabase(const std::filesystem::path& home) {
  return ScreenTime::biomeRoot(home) / "sync/sync.db";
}

Expected<std::map<std::string, Peer>, Failure> peerInfo(const std::filesystem::path& home) {
  const std::filesystem::path source = syncDatabase(home);
  // Too large to copy: the kinds must still be known, or a Mac could be
  // taken for the phone by its events, so a read that fails fails the call.
  const auto inPlace = [&]() -> Expected<std::map<std::string, Peer>, Failure> {
    if (auto peers = readPeers(source, true)) {
      return std::move(*peers);
    }
    return make_unexpected(Failure::peersUnreadable);
  };
  if (databaseSize(source) > peerSourceLimit) {
    return inPlace();
  }
  // A copy lives for milliseconds, so one ten minutes old was left by a kill.
  static std::once_flag swept;
  std::call_once(swept, [] {
    std::error_code error;
    const std::filesystem::path temp = std::filesystem::temp_directory_path(error);
    if (!error) {
      removeStaleWorkingFolders(temp, std::chrono::minutes(10));
    }
  });
  const std::optional<std::filesystem::path> created = createPrivateFolder();
  if (!created) {
    return std::map<std::string, Peer>{};
  }
  const WorkingFolder work(*created);
  std::uintmax_t budget = peerSourceLimit;
  for (const char* suffix : databaseSuffixes) {
    const std::string name = source.filename().string() + suffix;
    const Copy copy = copyRegularFile(source.parent_path() / name, work.path() / name, budget);
    if (copy == Copy::tooLarge) {
      return inPlace();  // grew past the bound since it was measured
    }
    if (copy == Copy::failed) {
      return std::map<std::string, Peer>{};
    }
  }
  return readPeers(work.path() / source.filename(), false).value_or(std::map<std::string, Peer>{});
}

unsigned marksOf(std::string_view id) {
  unsigned marks = 0;
  if (id.starts_with("com.apple.Nano") || id.starts_with("com.apple.Carousel") ||
      id.find("watchkitapp") != std::string_view::npos) {
    marks |= watchApp;
  }
  if (id.starts_with("com.apple.springboard") || id == "com.apple.Preferences") {
    marks |= phoneScreen;
  }
  return marks;
}

bool looksLikeWatch(unsigned marks) { return (marks & watchApp) != 0; }

bool looksLikePhone(unsigned marks) { return !looksLikeWatch(marks) && (marks & phoneScreen) != 0; }

bool looksLikeWatch(const std::vector<FocusEvent>& events) {
  return std::any_of(events.begin(), events.end(),
                     [](const FocusEvent& event) { return looksLikeWatch(marksOf(event.bundleID)); });
}

bool looksLikePhone(const std::vector<FocusEvent>& events) {
  if (looksLikeWatch(events)) {
    return false;
  }
  return std::any_of(events.begin(), events.end(),
                     [](const FocusEvent& event) { return (marksOf(event.bundleID) & phoneScreen) != 0; });
}

}  // namespace vumo::Devices
