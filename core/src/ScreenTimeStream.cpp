// The stream locations and the focus event reader.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <memory>
#include <new>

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

  bool reserve(std::size_t n) {
    if (n > capacity) {
      data.reset(new (std::nothrow) std::uint8_t[n]);
      capacity = data ? n : 0;
    }
    return capacity >= n;
  }
  ByteView view() const { return {data.get(), size}; }
};

// Reads a regular file whole with read(), never mapping it: a mapped file
// that the system shrinks while we read it would kill the process.
bool readRegularFile(const std::filesystem::path& path, ReadBuffer& buffer) {
  struct stat info {};
  // Only regular files (symlinks followed): opening a FIFO, socket or device
  // in the folder could block or have side effects.
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
    return false;
  }
  // Non-blocking, in case the entry was swapped for a FIFO since the stat.
  posix::FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (fd.get() < 0 || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
    return false;
  }
  if (info.st_size < 0 || info.st_size > maxSegmentFileSize) {
    return false;
  }
  const auto expected = static_cast<std::size_t>(info.st_size);
  if (!buffer.reserve(expected)) {
    return false;
  }
  std::size_t done = 0;
  while (done < expected) {
    const ssize_t n = ::pread(fd.get(), buffer.data.get() + done, expected - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      // Failed, or shrank while we read: its table is not where we would look.
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  buffer.size = done;
  return true;
}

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
  std::string bundleID(reinterpret_cast<const char*>(f.bundle.payload.data()), f.bundle.payload.size());
  out.emplace_back(time, std::move(bundleID), f.state.bits == 1);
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

Expected<std::vector<FocusEvent>, std::error_code> events(const std::filesystem::path& inDeviceFolder) {
  auto names = posix::listNames(inDeviceFolder);
  if (!names) {
    return make_unexpected(names.error());
  }
  // Code-point order, which is byte order of UTF-8: "10" before "9".
  std::sort(names->begin(), names->end());
  std::vector<FocusEvent> result;
  ReadBuffer buffer;
  for (const std::string& name : *names) {
    if (!unicode::startsWithNumeric(name)) {
      continue;
    }
    if (!readRegularFile(inDeviceFolder / name, buffer)) {
      continue;
    }
    SEGB::walk(buffer.view(), [&](ByteView payload) { appendEvent(payload, result); });
  }
  sortEvents(result);
  return result;
}

}  // namespace vumo::ScreenTime
