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
  timespec modified{};  // of the version read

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
      buffer.modified = opened.st_mtim;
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
  buffer.modified = opened.st_mtim;
  return Attempt{};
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

// Records are appended in time order, so a folder's events arrive as a few
// long ascending runs, one or so per file: merging the runs costs far less
// than sorting afresh. Merges keep equal events in reading order, as a
// stable sort would.
void sortEvents(std::vector<FocusEvent>& events) {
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
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + settling.limit;
  auto names = posix::listNames(inDeviceFolder);
  if (!names) {
    return make_unexpected(names.error());
  }
  // Files of plain decimal names in numeric order, the order the phone wrote
  // them in, so that their records arrive sorted and need no merging; any
  // other name after them, in code-point order (byte order of UTF-8).
  const auto decimal = [](const std::string& name) {
    return std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  std::sort(names->begin(), names->end(), [&](const std::string& a, const std::string& b) {
    const bool da = decimal(a), db = decimal(b);
    if (da != db) {
      return da;
    }
    if (da && a.size() != b.size()) {
      return a.size() < b.size();
    }
    return a < b;
  });
  // Room for every event the files could hold, asked for once: growing the
  // list as it fills would hold the old and the new list together, and room
  // never written to is never made resident. A live focus record takes at
  // least its 16-byte table entry, its 8-byte header and a 16-byte payload.
  std::uintmax_t bytes = 0;
  for (const std::string& name : *names) {
    struct stat info {};
    if (unicode::startsWithNumeric(name) && ::stat((inDeviceFolder / name).c_str(), &info) == 0 &&
        S_ISREG(info.st_mode) && info.st_size > 0 && info.st_size <= maxSegmentFileSize) {
      bytes += static_cast<std::uintmax_t>(info.st_size);
    }
  }
  constexpr std::uintmax_t leastRecordBytes = 40;
  std::vector<FocusEvent> result;
  try {
    result.reserve(static_cast<std::size_t>(std::min<std::uintmax_t>(bytes / leastRecordBytes, 1u << 26)));
  } catch (const std::bad_alloc&) {
    // The list grows as it fills instead.
  }
  ReadBuffer buffer;
  for (const std::string& name : *names) {
    if (!unicode::startsWithNumeric(name)) {
      continue;
    }
    const std::filesystem::path path = inDeviceFolder / name;
    Attempt attempt = readOnce(path, buffer, settling.quiet);
    while (attempt.kind == Attempt::Kind::changing) {
      const Clock::time_point now = Clock::now();
      if (now >= deadline) {
        return make_unexpected(make_error_code(ReadError::changing));
      }
      const auto pause = std::max<Clock::duration>(attempt.settlesIn, std::chrono::milliseconds(1));
      std::this_thread::sleep_for(std::min<Clock::duration>(pause, deadline - now));
      attempt = readOnce(path, buffer, settling.quiet);
    }
    if (attempt.kind == Attempt::Kind::failed) {
      return make_unexpected(make_error_code(ReadError::unreadable));
    }
    if (attempt.kind == Attempt::Kind::skipped) {
      continue;
    }
    const SEGB::End end = SEGB::walk(buffer.view(), [&](ByteView payload) { appendEvent(payload, result); });
    if (end == SEGB::End::damaged && damaged != nullptr) {
      damaged->push_back({path, static_cast<double>(buffer.modified.tv_sec) - referenceEpochUnix +
                                    static_cast<double>(buffer.modified.tv_nsec) * 1e-9});
    }
  }
  sortEvents(result);
  return result;
}

}  // namespace vumo::ScreenTime
