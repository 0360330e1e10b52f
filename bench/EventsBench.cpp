// Reading a phone's folder: ScreenTime::events on 60 days of heavy use (about
// 150,000 records), against reading the same bytes only and against parsing
// the same records with a generated protobuf message; and Devices::remote
// with a 1 MB sync database.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <vector>

#include "Ratios.h"
#include "TempFolder.h"
#include "biome/Fixture.h"
#include "focus_record.pb.h"
#include "vumo/Devices.h"
#include "vumo/SEGB.h"
#include "vumo/ScreenTime.h"

namespace {

namespace fs = std::filesystem;
using vumo::ByteView;
using vumo::FocusEvent;

using vumo::bench::TempFolder;

// The benchmark's data, written once per run.
struct Data {
  TempFolder home;       // the 60-day phone
  TempFolder smallHome;  // three devices and a 1 MB sync database
  fs::path phone;
  std::vector<std::string> names;  // the segment files the reader reads
  std::size_t bytes = 0;
  std::size_t records = 0;  // live records, all of which each variant decodes
  std::size_t syncBytes = 0;
};

// The names the reader takes: those that begin with a digit of any script.
bool startsLikeSegment(const std::string& name) {
  return !name.empty() && ((name[0] >= '0' && name[0] <= '9') || name.starts_with("\xD9\xA3"));
}

std::vector<std::string> sortedNames(const fs::path& folder) {
  std::vector<std::string> names;
  if (DIR* dir = ::opendir(folder.c_str())) {
    while (const dirent* entry = ::readdir(dir)) {
      names.emplace_back(entry->d_name);
    }
    ::closedir(dir);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Reads a regular file whole into `buffer`, the way the reader does.
bool readWhole(const fs::path& path, std::vector<std::uint8_t>& buffer) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
    return false;
  }
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    return false;
  }
  buffer.resize(std::size_t(info.st_size));
  std::size_t done = 0;
  while (done < buffer.size()) {
    const ssize_t n = ::pread(fd, buffer.data() + done, buffer.size() - done, off_t(done));
    if (n <= 0) {
      break;
    }
    done += std::size_t(n);
  }
  ::close(fd);
  buffer.resize(done);
  return true;
}

const Data& data() {
  static Data d = [] {
    Data made;
    const vumo::fixture::Manifest manifest =
        vumo::fixture::generate(vumo::fixture::largeOptions(made.home.path));
    made.phone = vumo::fixture::deviceFolder(made.home.path, manifest.devices.at(0).id);
    std::vector<std::uint8_t> buffer;
    for (const std::string& name : sortedNames(made.phone)) {
      if (startsLikeSegment(name) && readWhole(made.phone / name, buffer)) {
        made.names.push_back(name);
        made.bytes += buffer.size();
        vumo::SEGB::walk(buffer, [&](ByteView) { ++made.records; });
      }
    }
    vumo::fixture::Options small;
    small.home = made.smallHome.path;
    small.days = 2;
    small.watch = true;
    small.mac = true;
    small.syncFillBytes = 1 << 20;
    vumo::fixture::generate(small);
    made.syncBytes = fs::file_size(made.smallHome.path / "Library/Biome/sync/sync.db");
    std::printf("data: %zu segment files, %zu bytes, %zu live records; sync.db %zu bytes\n",
                made.names.size(), made.bytes, made.records, made.syncBytes);
    return made;
  }();
  return d;
}

void perRecord(benchmark::State& state, const Data& d) {
  state.SetBytesProcessed(std::int64_t(d.bytes) * state.iterations());
  state.SetItemsProcessed(std::int64_t(d.records) * state.iterations());
}

void events(benchmark::State& state) {
  const Data& d = data();
  std::size_t count = 0;
  for (auto _ : state) {
    auto result = vumo::ScreenTime::events(d.phone);
    count = result ? result->size() : 0;
    benchmark::DoNotOptimize(result);
  }
  state.counters["events"] = double(count);
  perRecord(state, d);
}

// (a) the floor: listing the folder and reading every segment file whole.
void readBytes(benchmark::State& state) {
  const Data& d = data();
  std::vector<std::uint8_t> buffer;
  for (auto _ : state) {
    std::size_t total = 0;
    for (const std::string& name : sortedNames(d.phone)) {
      if (startsLikeSegment(name) && readWhole(d.phone / name, buffer)) {
        total += buffer.size();
      }
    }
    benchmark::DoNotOptimize(total);
  }
  perRecord(state, d);
}

// (b) the same records through a generated message, to the same sorted
// events; `Event` is FocusEvent (identifiers repaired and composed) or a
// plain triple that skips that step.
struct Plain {
  double time;
  std::string bundleID;
  bool isStart;
  Plain(double t, std::string id, bool start) : time(t), bundleID(std::move(id)), isStart(start) {}
  friend bool operator<(const Plain& a, const Plain& b) {
    if (a.time != b.time) {
      return a.time < b.time;
    }
    if (a.bundleID != b.bundleID) {
      return a.bundleID < b.bundleID;
    }
    return !a.isStart && b.isStart;
  }
};

template <class Event>
void protocParseSort(benchmark::State& state) {
  const Data& d = data();
  std::vector<std::uint8_t> buffer;
  vumo::bench::FocusRecord record;
  std::size_t count = 0;
  for (auto _ : state) {
    std::vector<Event> result;
    for (const std::string& name : sortedNames(d.phone)) {
      if (!startsLikeSegment(name) || !readWhole(d.phone / name, buffer)) {
        continue;
      }
      vumo::SEGB::walk(buffer, [&](ByteView payload) {
        if (!record.ParseFromArray(payload.data(), int(payload.size()))) {
          return;
        }
        if (!record.has_kind() || record.kind() != 1 || !record.has_state() || !record.has_time() ||
            !record.has_bundle_id() || !std::isfinite(record.time())) {
          return;
        }
        result.emplace_back(record.time(), record.bundle_id(), record.state() == 1);
      });
    }
    std::stable_sort(result.begin(), result.end());
    count = result.size();
    benchmark::DoNotOptimize(result);
  }
  state.counters["events"] = double(count);
  perRecord(state, d);
}

void devicesRemote(benchmark::State& state) {
  const Data& d = data();
  for (auto _ : state) {
    auto devices = vumo::Devices::remote(d.smallHome.path);
    benchmark::DoNotOptimize(devices);
  }
  state.SetBytesProcessed(std::int64_t(d.syncBytes) * state.iterations());
}

BENCHMARK(events)->Unit(benchmark::kMillisecond);
BENCHMARK(readBytes)->Unit(benchmark::kMillisecond);
BENCHMARK(protocParseSort<FocusEvent>)->Name("protocParseSort")->Unit(benchmark::kMillisecond);
BENCHMARK(protocParseSort<Plain>)->Name("protocParseSortPlain")->Unit(benchmark::kMillisecond);
BENCHMARK(devicesRemote)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return vumo::bench::runWithRatios(argc, argv, [](const vumo::bench::Seconds& s) {
    using vumo::bench::printRatio;
    // The same records in each run, so time ratios are per-record ratios.
    printRatio(s, "events_over_protoc_per_record", "events", "protocParseSort",
               "(goal <= 1, stretch <= 0.5)");
    printRatio(s, "events_over_protoc_plain_per_record", "events", "protocParseSortPlain",
               "(generated parser without identifier repair)");
    printRatio(s, "events_over_read_bytes", "events", "readBytes");
    printRatio(s, "protoc_over_read_bytes", "protocParseSort", "readBytes");
    if (s.contains("devicesRemote")) {
      // Wall clock too: it copies files, and it runs on the app's main thread.
      std::printf("figure devices_remote_ms_cpu %.3f (1 MB sync database)\n", s.at("devicesRemote") * 1e3);
      std::printf("figure devices_remote_ms_wall %.3f\n", s.at("devicesRemote@real") * 1e3);
    }
    if (auto it = s.find("events"); it != s.end() && data().records > 0) {
      std::printf("figure events_ns_per_record %.1f\n", it->second * 1e9 / double(data().records));
      std::printf("figure events_mb_per_s %.1f\n", double(data().bytes) / it->second / 1e6);
    }
  });
}
