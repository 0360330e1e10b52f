// The stream locations and the focus event reader.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <ctime>
#include <memory>
#include <new>
#include <thread>

#include "PosixFiles.h"
#include "UnicodeText.h"
#include "vumo/Protobuf.h"
#include "vumo/SEGB.h"
#include "vumo/ScreenTime.h"

namespace vumo::ScreenTime {

namespace {

// Segment files are small; a file far beyond any of them is not read whole
// into memory, whatever it claims to be.
constexpr off_t maxSegmentFileSize = off_t(256) << 20;

// A buffer reused across the files of one folder.
struct ReadBuffer {
  std::unique_ptr<std::uint8_t[]> data;
  std::size_t capacity = 0;
  std::size_t size = 0;
  struct stat version {};  // of the version read

  bool reserve(std::size_t n) {
    if (n > capacity) {
      data.reset(new (std::nothrow) std::uint8_t[n]);
      capacity = data ? n : 0;
    }
    return capacity >= n;
  }
  ByteView view() const { return {data.get(), size}; }
};

// What one attempt at reading a file came to.
struct Attempt {
  enum class Kind { whole, skipped, changing, failed };
  Kind kind = Kind::whole;
  std::chrono::nanoseconds settlesIn{0};  // changing: until it may have held still long enough
};

constexpr Attempt skipped{Attempt::Kind::skipped};
constexpr Attempt changing{Attempt::Kind::changing};
constexpr Attempt failed{Attempt::Kind::failed};

// An entry that vanished after the listing, or a dangling link, is skipped;
// every other error (descriptors, memory, I/O, access) says nothing about
// the file's content, so leaving the file out would send its days short.
Attempt failure(int error) {
  return error == ENOENT || error == ENOTDIR || error == ELOOP ? skipped : failed;
}

bool sameVersion(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

std::chrono::nanoseconds sinceModified(const struct stat& info) {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return std::chrono::seconds(now.tv_sec - info.st_mtim.tv_sec) +
         std::chrono::nanoseconds(now.tv_nsec - info.st_mtim.tv_nsec);
}

// Reads a regular file whole with pread(), never mapping it: a mapped file
// that the system shrinks while we read it would kill the process. The file
// counts as whole only if it is the same version after the read as before
// (same inode, size and modification time, nothing beyond its end) and had
// not been touched for `quiet`: a writer that truncates and rewrites in
// place leaves it short for a moment, and a read can fall entirely into
// such a moment.
// How many quiet windows back a write still counts as recent for an empty
// file's second look.
constexpr int recentFactor = 10;

std::chrono::nanoseconds sinceChanged(const struct stat& info) {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return std::chrono::seconds(now.tv_sec - info.st_ctim.tv_sec) +
         std::chrono::nanoseconds(now.tv_nsec - info.st_ctim.tv_nsec);
}

Attempt readOnce(const std::filesystem::path& path, ReadBuffer& buffer, std::chrono::nanoseconds quiet) {
  struct stat listed {};
  // Only regular files (symlinks followed): opening a FIFO, socket or device
  // in the folder could block or have side effects.
  if (::stat(path.c_str(), &listed) != 0) {
    return failure(errno);
  }
  if (!S_ISREG(listed.st_mode)) {
    return skipped;
  }
  // Non-blocking, in case the entry was swapped for a FIFO since the stat.
  posix::FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  struct stat opened {};
  if (fd.get() < 0 || ::fstat(fd.get(), &opened) != 0) {
    return failure(errno);
  }
  if (!S_ISREG(opened.st_mode)) {
    return skipped;
  }
  if (!sameVersion(listed, opened)) {
    return changing;
  }
  if (opened.st_size < 0 || opened.st_size > maxSegmentFileSize) {
    return skipped;
  }
  const auto expected = static_cast<std::size_t>(opened.st_size);
  if (!buffer.reserve(expected)) {
    return failed;
  }
  std::size_t done = 0;
  // One byte past the end as well: a file that grew while it was read.
  std::uint8_t beyond = 0;
  for (;;) {
    const bool atEnd = done == expected;
    const ssize_t n =
        atEnd ? ::pread(fd.get(), &beyond, 1, static_cast<off_t>(done))
              : ::pread(fd.get(), buffer.data.get() + done, expected - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0) {
      return failure(errno);
    }
    if (atEnd) {
      if (n > 0) {
        return changing;
      }
      break;
    }
    if (n == 0) {
      return changing;  // cut short while we read
    }
    done += static_cast<std::size_t>(n);
  }
  struct stat after {};
  if (::fstat(fd.get(), &after) != 0) {
    return failure(errno);
  }
  if (!sameVersion(opened, after)) {
    return changing;
  }
  if (::stat(path.c_str(), &after) != 0) {
    return failure(errno);
  }
  if (!sameVersion(opened, after)) {
    return changing;  // replaced under its name
  }
  // A time well ahead of the clock says nothing about a writer; only a
  // recent one is waited out.
  const std::chrono::nanoseconds age = sinceModified(opened);
  if (age < quiet && age > -quiet) {
    return Attempt{Attempt::Kind::changing, quiet - age};
  }
  if (done == 0 && quiet.count() > 0) {
    // A file cut to nothing shows its new size before its new times (ext4
    // stamps a truncation when it has freed the blocks), so an empty file
    // with old times may be one the writer has only just cut: one that
    // still holds blocks certainly is. One written lately is empty only if
    // it is still the same a moment later; one untouched for long is a
    // finished empty file, and a still folder costs no pause.
    if (opened.st_blocks > 0) {
      return changing;
    }
    if (age >= quiet * recentFactor) {
      buffer.size = 0;
      buffer.version = opened;
      return Attempt{};
    }
    std::this_thread::sleep_for(std::min<std::chrono::nanoseconds>(quiet, std::chrono::milliseconds(50)));
    if (::stat(path.c_str(), &after) != 0) {
      return failure(errno);
    }
    if (!sameVersion(opened, after)) {
      return changing;
    }
  }
  buffer.size = done;
  buffer.version = opened;
  return Attempt{};
}

using Clock = std::chrono::steady_clock;

// Reads a file until it holds still, or the deadline passes (changing).
Attempt::Kind readSettled(const std::filesystem::path& path, ReadBuffer& buffer,
                          std::chrono::nanoseconds quiet, Clock::time_point deadline) {
  Attempt attempt = readOnce(path, buffer, quiet);
  while (attempt.kind == Attempt::Kind::changing) {
    const Clock::time_point now = Clock::now();
    if (now >= deadline) {
      return Attempt::Kind::changing;
    }
    const auto pause = std::max<Clock::duration>(attempt.settlesIn, std::chrono::milliseconds(1));
    std::this_thread::sleep_for(std::min<Clock::duration>(pause, deadline - now));
    attempt = readOnce(path, buffer, quiet);
  }
  return attempt.kind;
}

class ReadErrorCategory : public std::error_category {
 public:
  const char* name() const noexcept override { return "vumo.stream"; }
  std::string message(int value) const override {
    switch (static_cast<ReadError>(value)) {
      case ReadError::changing:
        return "a segment file kept changing while it was read";
      case ReadError::unreadable:
        return "a segment file could not be read";
    }
    return "unknown stream read error";
  }
};

// The four fields of an app-in-focus record, first occurrence of each.
struct RecordFields {
  Protobuf::RawField kind, state, time, bundle;
  bool hasKind = false, hasState = false, hasTime = false, hasBundle = false;
};

void appendEvent(ByteView payload, std::vector<FocusEvent>& out) {
  using Protobuf::Value;
  RecordFields f;
  const auto keepFirst = [](Protobuf::RawField& slot, bool& seen, const Protobuf::RawField& field) {
    if (!seen) {
      slot = field;
      seen = true;
    }
  };
  const Protobuf::ScanResult scanned = Protobuf::scan(payload, [&](const Protobuf::RawField& field) {
    switch (field.number) {
      case 2:
        keepFirst(f.kind, f.hasKind, field);
        break;
      case 3:
        keepFirst(f.state, f.hasState, field);
        break;
      case 4:
        keepFirst(f.time, f.hasTime, field);
        break;
      case 6:
        keepFirst(f.bundle, f.hasBundle, field);
        break;
      default:
        break;
    }
  });
  if (!scanned.ok() || !f.hasKind || !f.hasState || !f.hasTime || !f.hasBundle) {
    return;
  }
  if (f.kind.kind != Value::Kind::varint || f.kind.bits != 1 || f.state.kind != Value::Kind::varint ||
      f.time.kind != Value::Kind::fixed64 || f.bundle.kind != Value::Kind::bytes) {
    return;
  }
  const double time = f.time.fixed64();
  // NaN or an infinity is not a moment, and it would break the sort and
  // every later step that looks for the newest event.
  if (!std::isfinite(time)) {
    return;
  }
  const std::string_view bundleID(reinterpret_cast<const char*>(f.bundle.payload.data()),
                                  f.bundle.payload.size());
  out.emplace_back(time, AppID::of(bundleID), f.state.bits == 1);
}

// Moves each event back past the few before it that it belongs before: a
// phone writes the events of one instant in its own order, not in ours,
// which breaks a year's order at hundreds of places, each a step or two.
// False if an event had further to go (it is left part of the way back).
bool mendNearOrder(std::vector<FocusEvent>& events) {
  constexpr std::size_t reach = 16;
  bool mended = true;
  for (std::size_t i = 1; i < events.size(); ++i) {
    if (!(events[i] < events[i - 1])) {
      continue;
    }
    const FocusEvent moving = events[i];
    std::size_t j = i;
    for (; j > 0 && i - j < reach && moving < events[j - 1]; --j) {
      events[j] = events[j - 1];
    }
    events[j] = moving;
    mended = mended && (j == 0 || !(moving < events[j - 1]));
  }
  return mended;
}

// Records are appended in time order, so a folder's events arrive as a few
// long ascending runs, one or so per file: merging the runs costs far less
// than sorting afresh. Merges keep equal events in reading order, as a
// stable sort would (equal events are the same value anyway).
void sortEvents(std::vector<FocusEvent>& events) {
  if (mendNearOrder(events)) {
    return;
  }
  constexpr std::size_t maxRuns = 256;
  std::vector<std::size_t> bounds = {0};
  for (std::size_t i = 1; i < events.size(); ++i) {
    if (events[i] < events[i - 1]) {
      if (bounds.size() == maxRuns) {
        std::stable_sort(events.begin(), events.end());
        return;
      }
      bounds.push_back(i);
    }
  }
  bounds.push_back(events.size());
  const auto at = [&](std::size_t i) { return events.begin() + static_cast<std::ptrdiff_t>(i); };
  while (bounds.size() > 2) {
    std::vector<std::size_t> merged = {0};
    std::size_t r = 0;
    for (; r + 2 < bounds.size(); r += 2) {
      std::inplace_merge(at(bounds[r]), at(bounds[r + 1]), at(bounds[r + 2]));
      merged.push_back(bounds[r + 2]);
    }
    if (r + 1 < bounds.size()) {
      merged.push_back(bounds.back());  // an odd run out waits for the next round
    }
    bounds = std::move(merged);
  }
}

double modifiedAt(const struct stat& version) {
  return static_cast<double>(version.st_mtim.tv_sec) - referenceEpochUnix +
         static_cast<double>(version.st_mtim.tv_nsec) * 1e-9;
}

// Files of plain decimal names in numeric order, the order the phone wrote
// them in, so that their records arrive sorted and need no merging; any
// other name after them, in code-point order (byte order of UTF-8).
bool isDecimal(const std::string& name) {
  return std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool readingOrder(const std::string& a, const std::string& b) {
  const bool da = isDecimal(a), db = isDecimal(b);
  if (da != db) {
    return da;
  }
  if (da && a.size() != b.size()) {
    return a.size() < b.size();
  }
  return a < b;
}

void sortNames(std::vector<std::string>& names) { std::sort(names.begin(), names.end(), readingOrder); }

// Room for the events of `bytes` of segment files: a live focus record takes
// at least its 16-byte table entry, its 8-byte header and a 16-byte payload.
void reserveFor(std::vector<FocusEvent>& events, std::uintmax_t bytes) {
  constexpr std::uintmax_t leastRecordBytes = 40;
  try {
    events.reserve(events.size() +
                   static_cast<std::size_t>(std::min<std::uintmax_t>(bytes / leastRecordBytes, 1u << 26)));
  } catch (const std::bad_alloc&) {
    // The list grows as it fills instead.
  }
}

}  // namespace

std::filesystem::path biomeRoot(const std::filesystem::path& home) { return home / "Library/Biome"; }

std::filesystem::path remoteStream(const std::filesystem::path& home) {
  return biomeRoot(home) / "streams/restricted/App.InFocus/remote";
}

const std::error_category& readErrorCategory() {
  static const ReadErrorCategory category;
  return category;
}

std::error_code make_error_code(ReadError error) { return {static_cast<int>(error), readErrorCategory()}; }

Expected<std::vector<FocusEvent>, std::error_code> events(const std::filesystem::path& inDeviceFolder,
                                                          const Settling& settling,
                                                          std::vector<DamagedFile>* damaged) {
  const Clock::time_point deadline = Clock::now() + settling.limit;
  auto names = posix::listNames(inDeviceFolder);
  if (!names) {
    return make_unexpected(names.error());
  }
  sortNames(*names);
  // Room for every event the files could hold, asked for once: growing the
  // list as it fills would hold the old and the new list together, and room
  // never written to is never made resident.
  std::uintmax_t bytes = 0;
  for (const std::string& name : *names) {
    struct stat info {};
    if (unicode::startsWithNumeric(name) && ::stat((inDeviceFolder / name).c_str(), &info) == 0 &&
        S_ISREG(info.st_mode) && info.st_size > 0 && info.st_size <= maxSegmentFileSize) {
      bytes += static_cast<std::uintmax_t>(info.st_size);
    }
  }
  std::vector<FocusEvent> result;
  reserveFor(result, bytes);
  ReadBuffer buffer;
  for (const std::string& name : *names) {
    if (!unicode::startsWithNumeric(name)) {
      continue;
    }
    const std::filesystem::path path = inDeviceFolder / name;
    const Attempt::Kind attempt = readSettled(path, buffer, settling.quiet, deadline);
    if (attempt == Attempt::Kind::changing) {
      return make_unexpected(make_error_code(ReadError::changing));
    }
    if (attempt == Attempt::Kind::failed) {
      return make_unexpected(make_error_code(ReadError::unreadable));
    }
    if (attempt == Attempt::Kind::skipped) {
      continue;
    }
    const SEGB::End end = SEGB::walk(buffer.view(), [&](ByteView payload) { appendEvent(payload, result); });
    if (end == SEGB::End::damaged && damaged != nullptr) {
      damaged->push_back({path, modifiedAt(buffer.version)});
    }
  }
  sortEvents(result);
  return result;
}

// --- Reading a folder again ---

namespace kept {

// A segment file as its version was last decoded.
struct FileSummary {
  std::string name;
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  timespec modified{};
  timespec changed{};
  Timestamp first = 0;  // its oldest and newest events, when it has any
  Timestamp last = 0;
  std::uint64_t decodedAt = 0;  // the read that decoded this version
  std::uint32_t count = 0;
  std::uint8_t marks = 0;
  bool damaged = false;
  // Changed longer than the quiet window before it was decoded. One changed
  // just then may change again within the same tick of the file system's
  // clock, keeping every time it has: it is decoded again next time.
  bool settled = false;

  // The change time too: a writer can set the modification time back, but
  // not the change time, which every write and every setting of times moves.
  bool isVersion(const struct stat& info) const {
    return device == info.st_dev && inode == info.st_ino && size == info.st_size &&
           modified.tv_sec == info.st_mtim.tv_sec && modified.tv_nsec == info.st_mtim.tv_nsec &&
           changed.tv_sec == info.st_ctim.tv_sec && changed.tv_nsec == info.st_ctim.tv_nsec;
  }
  void setVersion(const struct stat& info) {
    device = info.st_dev;
    inode = info.st_ino;
    size = info.st_size;
    modified = info.st_mtim;
    changed = info.st_ctim;
  }
};

// The apps open at `at`, that is what all the events before it leave open.
struct Point {
  Timestamp at = 0;
  std::vector<OpenApp> open;
  std::uint64_t madeAt = 0;  // the read that found it
  std::size_t files = 0;     // how many files held events before `at` then
};

// A few weeks of days are asked for; more points than that only cost memory.
constexpr std::size_t maxPoints = 400;

}  // namespace kept

struct Summaries::Folder {
  std::vector<kept::FileSummary> files;  // in reading order of their names
  std::vector<kept::Point> points;       // by time
};

Summaries::Summaries() = default;
Summaries::~Summaries() = default;

Summaries::Size Summaries::size() const {
  const std::lock_guard lock(mutex_);
  Size size;
  for (const auto& [path, folder] : folders_) {
    size.files += folder->files.size();
    size.points += folder->points.size();
  }
  return size;
}

struct FolderRead::State {
  std::filesystem::path folder;
  Timestamp now = 0;
  Settling settling;
  Marks marksOf = nullptr;
  Summaries* summaries = nullptr;
  std::uint64_t number = 0;  // of this read, later than every read it learnt from
  std::vector<kept::FileSummary> files;
  std::vector<kept::Point> points;
  // The events of the files read() decoded, one run of them per file.
  std::vector<FocusEvent> events;
  struct Run {
    std::size_t file, begin, end;
  };
  std::vector<Run> runs;
  std::size_t count = 0;
  std::optional<Timestamp> first, newest;
  unsigned marks = 0;
  std::vector<DamagedFile> damaged;
  // The marks of each identifier met so far, by its number, plus one; zero when not yet known.
  std::vector<std::uint8_t> markOf;

  unsigned marksOfID(AppID id) {
    const std::uint32_t number = id.number();
    if (number >= markOf.size()) {
      markOf.resize(std::max<std::size_t>(number + 1, markOf.size() * 2), 0);
    }
    if (markOf[number] == 0) {
      markOf[number] = static_cast<std::uint8_t>((marksOf != nullptr ? marksOf(id) & 0x7F : 0) + 1);
    }
    return markOf[number] - 1u;
  }

  void publish() {
    if (summaries == nullptr) {
      return;
    }
    auto kept = std::make_shared<Summaries::Folder>();
    kept->files = files;
    kept->points = points;
    const std::lock_guard lock(summaries->mutex_);
    summaries->folders_[folder.string()] = std::move(kept);
  }
};

FolderRead::FolderRead(std::unique_ptr<State> state) : d_(std::move(state)) {}
FolderRead::FolderRead(FolderRead&&) noexcept = default;
FolderRead& FolderRead::operator=(FolderRead&&) noexcept = default;
FolderRead::~FolderRead() = default;

std::size_t FolderRead::count() const { return d_->count; }
std::optional<Timestamp> FolderRead::first() const { return d_->first; }
std::optional<Timestamp> FolderRead::newest() const { return d_->newest; }
unsigned FolderRead::marks() const { return d_->marks; }
const std::vector<DamagedFile>& FolderRead::damaged() const { return d_->damaged; }

Expected<FolderRead, std::error_code> FolderRead::read(const std::filesystem::path& folder, Timestamp now,
                                                       const Settling& settling, Marks marks,
                                                       Summaries* summaries) {
  using kept::FileSummary;
  auto d = std::make_unique<State>();
  d->folder = folder;
  d->now = now;
  d->settling = settling;
  d->marksOf = marks;
  d->summaries = summaries;
  std::shared_ptr<const Summaries::Folder> known;
  if (summaries != nullptr) {
    const std::lock_guard lock(summaries->mutex_);
    d->number = ++summaries->reads_;
    if (auto found = summaries->folders_.find(folder.string()); found != summaries->folders_.end()) {
      known = found->second;
    }
  }
  const Clock::time_point deadline = Clock::now() + settling.limit;
  auto names = posix::listNames(folder);
  if (!names) {
    return make_unexpected(names.error());
  }
  // Each file is looked up from the folder itself, not along its whole path:
  // on a year of files that is most of what a pass after the first costs.
  const posix::FileDescriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.valid()) {
    return make_unexpected(std::error_code(errno, std::system_category()));
  }
  sortNames(*names);
  const auto summaryOf = [&](const std::string& name) -> const FileSummary* {
    if (!known) {
      return nullptr;
    }
    const auto found = std::lower_bound(
        known->files.begin(), known->files.end(), name,
        [](const FileSummary& file, const std::string& n) { return readingOrder(file.name, n); });
    return found != known->files.end() && found->name == name ? &*found : nullptr;
  };

  // A file is taken from its summary only when it is the version summarised,
  // was whole (not damaged: its hold is counted from a fresh look) and holds
  // nothing later than now, whose newest event up to now the summary lacks.
  struct Decode {
    std::size_t file;
    const FileSummary* before;
  };
  std::vector<Decode> decode;
  std::uintmax_t bytes = 0;
  for (const std::string& name : *names) {
    if (!unicode::startsWithNumeric(name)) {
      continue;
    }
    struct stat info {};
    if (::fstatat(dir.get(), name.c_str(), &info, 0) != 0) {
      if (failure(errno).kind == Attempt::Kind::skipped) {
        continue;
      }
      return make_unexpected(make_error_code(ReadError::unreadable));
    }
    if (!S_ISREG(info.st_mode) || info.st_size < 0 || info.st_size > maxSegmentFileSize) {
      continue;  // as the reader skips them
    }
    const FileSummary* before = summaryOf(name);
    if (before != nullptr && before->isVersion(info) && before->settled && !before->damaged &&
        (before->count == 0 || before->last <= now)) {
      d->files.push_back(*before);
      continue;
    }
    decode.push_back({d->files.size(), before});
    d->files.emplace_back().name = name;
    bytes += static_cast<std::uintmax_t>(info.st_size);
  }

  reserveFor(d->events, bytes);
  ReadBuffer buffer;
  std::vector<bool> skipped(d->files.size(), false);
  for (const Decode& file : decode) {
    FileSummary& summary = d->files[file.file];
    const std::filesystem::path path = folder / summary.name;
    const Attempt::Kind attempt = readSettled(path, buffer, settling.quiet, deadline);
    if (attempt == Attempt::Kind::changing) {
      return make_unexpected(make_error_code(ReadError::changing));
    }
    if (attempt == Attempt::Kind::failed) {
      return make_unexpected(make_error_code(ReadError::unreadable));
    }
    if (attempt == Attempt::Kind::skipped) {
      skipped[file.file] = true;
      continue;
    }
    const std::size_t begin = d->events.size();
    const SEGB::End end =
        SEGB::walk(buffer.view(), [&](ByteView payload) { appendEvent(payload, d->events); });
    // Decoded again only because it is damaged or holds later records, the
    // version the points saw is still the one: they still hold.
    const bool same =
        file.before != nullptr && file.before->settled && file.before->isVersion(buffer.version);
    summary.setVersion(buffer.version);
    summary.decodedAt = same ? file.before->decodedAt : d->number;
    summary.damaged = end == SEGB::End::damaged;
    const std::chrono::nanoseconds changedAgo = sinceChanged(buffer.version);
    summary.settled = changedAgo >= settling.quiet || changedAgo <= -settling.quiet;
    summary.count = static_cast<std::uint32_t>(d->events.size() - begin);
    unsigned fileMarks = 0;
    for (std::size_t i = begin; i < d->events.size(); ++i) {
      const FocusEvent& event = d->events[i];
      summary.first = i == begin ? event.time : std::min(summary.first, event.time);
      summary.last = i == begin ? event.time : std::max(summary.last, event.time);
      fileMarks |= d->marksOfID(event.bundleID);
    }
    summary.marks = static_cast<std::uint8_t>(fileMarks);
    if (summary.damaged) {
      d->damaged.push_back({path, modifiedAt(buffer.version)});
    }
    d->runs.push_back({file.file, begin, d->events.size()});
  }
  if (std::find(skipped.begin(), skipped.end(), true) != skipped.end()) {
    // Gone since the listing: its place goes, and the runs follow the files.
    std::vector<std::size_t> moved(d->files.size());
    std::size_t out = 0;
    for (std::size_t i = 0; i < d->files.size(); ++i) {
      moved[i] = out;
      if (!skipped[i]) {
        d->files[out++] = std::move(d->files[i]);
      }
    }
    d->files.resize(out);
    for (State::Run& run : d->runs) {
      run.file = moved[run.file];
    }
  }

  // What the device choice asks of the folder.
  std::vector<bool> inRun(d->files.size(), false);
  for (const State::Run& run : d->runs) {
    inRun[run.file] = true;
    if (d->files[run.file].count > 0 && d->files[run.file].last > now) {
      for (std::size_t i = run.begin; i < run.end; ++i) {
        const Timestamp time = d->events[i].time;
        if (time <= now && (!d->newest || time > *d->newest)) {
          d->newest = time;
        }
      }
    }
  }
  for (const FileSummary& file : d->files) {
    if (file.count == 0) {
      continue;
    }
    d->count += file.count;
    d->marks |= file.marks;
    d->first = d->first ? std::min(*d->first, file.first) : file.first;
    if (file.last <= now && (!d->newest || file.last > *d->newest)) {
      d->newest = file.last;
    }
  }
  if (known) {
    d->points = known->points;
  }
  d->publish();
  return FolderRead(std::move(d));
}

Expected<FolderRead::Slice, std::error_code> FolderRead::from(Timestamp from,
                                                              const std::vector<Timestamp>& points) {
  using kept::FileSummary;
  using kept::Point;
  State& d = *d_;
  // A kept point still holds if every file with events before it is the
  // version it saw, and no such file has gone: the files with events
  // before it, decoded no later than the read that found it, are as many as
  // it counted.
  std::vector<const FileSummary*> byFirst;
  for (const FileSummary& file : d.files) {
    if (file.count > 0) {
      byFirst.push_back(&file);
    }
  }
  std::sort(byFirst.begin(), byFirst.end(),
            [](const FileSummary* a, const FileSummary* b) { return a->first < b->first; });
  std::vector<std::uint64_t> newestDecode(byFirst.size() + 1, 0);  // over the first k files
  for (std::size_t k = 0; k < byFirst.size(); ++k) {
    newestDecode[k + 1] = std::max(newestDecode[k], byFirst[k]->decodedAt);
  }
  const auto filesBefore = [&](Timestamp at) {
    return static_cast<std::size_t>(
        std::lower_bound(byFirst.begin(), byFirst.end(), at,
                         [](const FileSummary* file, Timestamp t) { return file->first < t; }) -
        byFirst.begin());
  };
  std::vector<Point> holding;
  for (Point& point : d.points) {
    const std::size_t k = filesBefore(point.at);
    if (k == point.files && newestDecode[k] <= point.madeAt) {
      holding.push_back(std::move(point));
    }
  }
  const Point* start = nullptr;
  for (const Point& point : holding) {
    if (point.at <= from) {
      start = &point;  // the latest, as they are by time
    }
  }

  // Every event at or after the start is in a file whose newest event is.
  std::vector<bool> needed(d.files.size(), false);
  for (std::size_t i = 0; i < d.files.size(); ++i) {
    needed[i] = d.files[i].count > 0 && (start == nullptr || d.files[i].last >= start->at);
  }
  Slice slice;
  std::vector<FocusEvent>& events = d.events;
  std::vector<bool> decoded(d.files.size(), false);
  std::size_t out = 0;
  for (const State::Run& run : d.runs) {
    decoded[run.file] = true;
    if (needed[run.file] && out == run.begin) {
      out = run.end;  // already in place, as every run is when every file is needed
    } else if (needed[run.file]) {
      std::move(events.begin() + static_cast<std::ptrdiff_t>(run.begin),
                events.begin() + static_cast<std::ptrdiff_t>(run.end),
                events.begin() + static_cast<std::ptrdiff_t>(out));
      out += run.end - run.begin;
    }
  }
  events.erase(events.begin() + static_cast<std::ptrdiff_t>(out), events.end());
  d.runs.clear();
  std::uintmax_t bytes = 0;
  for (std::size_t i = 0; i < d.files.size(); ++i) {
    if (needed[i] && !decoded[i]) {
      bytes += static_cast<std::uintmax_t>(d.files[i].size);
    }
  }
  reserveFor(events, bytes);
  ReadBuffer buffer;
  for (std::size_t i = 0; i < d.files.size(); ++i) {
    if (!needed[i] || decoded[i]) {
      continue;
    }
    // Still the version summarised, or the folder moved under the pass: a
    // pass a little later reads it again.
    const Attempt attempt = readOnce(d.folder / d.files[i].name, buffer, d.settling.quiet);
    if (attempt.kind == Attempt::Kind::failed) {
      return make_unexpected(make_error_code(ReadError::unreadable));
    }
    if (attempt.kind != Attempt::Kind::whole || !d.files[i].isVersion(buffer.version)) {
      return make_unexpected(make_error_code(ReadError::changing));
    }
    SEGB::walk(buffer.view(), [&](ByteView payload) { appendEvent(payload, events); });
  }
  sortEvents(events);
  if (start != nullptr) {
    const auto first = std::lower_bound(events.begin(), events.end(), start->at,
                                        [](const FocusEvent& event, Timestamp t) { return event.time < t; });
    events.erase(events.begin(), first);
    slice.openBefore = start->open;
  }

  if (d.summaries != nullptr) {
    // New points, from the events as they are now.
    const Timeline timeline(events, slice.openBefore);
    std::vector<Point> found;
    for (Timestamp at : points) {
      if (start == nullptr || at >= start->at) {
        found.push_back({at, timeline.openBefore(at), d.number, filesBefore(at)});
      }
    }
    std::vector<Point> merged;
    std::size_t next = 0;
    for (Point& point : holding) {
      while (next < found.size() && found[next].at < point.at) {
        merged.push_back(std::move(found[next++]));
      }
      if (next < found.size() && found[next].at == point.at) {
        continue;  // the newer finding of the same point
      }
      merged.push_back(std::move(point));
    }
    while (next < found.size()) {
      merged.push_back(std::move(found[next++]));
    }
    if (merged.size() > kept::maxPoints) {
      merged.erase(merged.begin(), merged.end() - static_cast<std::ptrdiff_t>(kept::maxPoints));
    }
    d.points = std::move(merged);
    d.publish();
  }
  slice.events = std::move(events);
  return slice;
}

}  // namespace vumo::ScreenTime
