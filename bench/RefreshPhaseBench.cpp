// The app's phase check on the main thread: Devices::remote, which lists the
// device folders and reads the peers from a private copy of the sync
// database, with a 1 MB and a 20 MB database, against copying the same files
// (sync.db, -wal, -shm) into a fresh folder and removing them again.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "Ratios.h"
#include "TempFolder.h"
#include "biome/Fixture.h"
#include "vumo/Devices.h"

namespace {

namespace fs = std::filesystem;

using vumo::bench::TempFolder;

// A phone, a watch and a Mac, with the sync database grown to `megabytes`.
struct Home {
  TempFolder folder;
  std::uintmax_t syncBytes = 0;

  explicit Home(int megabytes) {
    vumo::fixture::Options options;
    options.home = folder.path;
    options.days = 2;
    options.watch = true;
    options.mac = true;
    options.syncFillBytes = std::size_t(megabytes) << 20;
    vumo::fixture::generate(options);
    for (const char* suffix : {"", "-wal", "-shm"}) {
      std::error_code missing;
      const auto size = fs::file_size(sync() / (std::string("sync.db") + suffix), missing);
      if (!missing) syncBytes += size;
    }
  }
  fs::path sync() const { return folder.path / "Library/Biome/sync"; }
};

const Home& home(int megabytes) {
  static Home small(1);
  static Home large(20);
  return megabytes == 1 ? small : large;
}

void refreshPhase(benchmark::State& state) {
  const Home& h = home(int(state.range(0)));
  for (auto _ : state) {
    auto devices = vumo::Devices::remote(h.folder.path);
    if (!devices || devices->size() != 3) {
      state.SkipWithError("Devices::remote did not find the three devices");
      break;
    }
    benchmark::DoNotOptimize(devices);
  }
  state.SetBytesProcessed(std::int64_t(h.syncBytes) * state.iterations());
}

// The yardstick: the copy alone, into a new folder of its own, removed after.
void copyFiles(benchmark::State& state) {
  const Home& h = home(int(state.range(0)));
  const fs::path base = fs::temp_directory_path();
  for (auto _ : state) {
    std::string pattern = (base / "vumo-refresh-copy-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      state.SkipWithError("mkdtemp failed");
      break;
    }
    const fs::path work = pattern;
    for (const char* suffix : {"", "-wal", "-shm"}) {
      const std::string name = std::string("sync.db") + suffix;
      std::error_code ignored;  // -wal and -shm exist only in WAL mode
      fs::copy_file(h.sync() / name, work / name, ignored);
    }
    fs::remove_all(work);
  }
  state.SetBytesProcessed(std::int64_t(h.syncBytes) * state.iterations());
}

BENCHMARK(refreshPhase)->Arg(1)->Arg(20)->Unit(benchmark::kMillisecond);
BENCHMARK(copyFiles)->Arg(1)->Arg(20)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return vumo::bench::runWithRatios(argc, argv, [](const vumo::bench::Seconds& s) {
    using vumo::bench::printRatio;
    printRatio(s, "refresh_phase_over_copy_1mb", "refreshPhase/1", "copyFiles/1", "(goal <= 1.5)");
    printRatio(s, "refresh_phase_over_copy_20mb", "refreshPhase/20", "copyFiles/20", "(goal <= 1.5)");
    // Wall clock too: the check runs on the app's main thread, where one
    // frame is 16 ms.
    for (const int megabytes : {1, 20}) {
      const std::string name = "refreshPhase/" + std::to_string(megabytes);
      if (s.contains(name + "@real")) {
        std::printf("figure refresh_phase_%dmb_ms_wall %.3f (%.1f MB of sync database files)\n", megabytes,
                    s.at(name + "@real") * 1e3, double(home(megabytes).syncBytes) / 1e6);
      }
    }
  });
}
