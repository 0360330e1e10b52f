// biome-fixture: writes a sample mirrored-stream tree under a home folder and
// says what a correct reader finds in it.
#include <fstream>
#include <iostream>
#include <string>

#include "biome/Fixture.h"

namespace {

constexpr const char* usage =
    "usage: biome-fixture --home DIR [--days N] [--seed S] [--watch] [--mac] [--wal]\n"
    "                     [--end YYYY-MM-DD | --now SECONDS_SINCE_2001] [--tz ZONE]\n"
    "                     [--sessions PER_DAY] [--sync-fill BYTES] [--large] [--replace]\n"
    "Writes DIR/Library/Biome/... and DIR/biome-fixture.json (devices, peer rows and the\n"
    "focus events a correct reader returns per device), and prints a summary as JSON.\n"
    "--large: 60 days of heavy use, about 150,000 records. --replace: remove an existing\n"
    "DIR/Library/Biome first. Defaults: 7 days, seed 1, end 2025-03-07, zone UTC.\n";

// Accepts text only if the conversion uses all of it: "12x" stops after 2 of 3 characters and
// fails. The check for a minus is needed because stoull takes "-1" and wraps it to a huge value.
// Text that is no number or is out of range throws, which becomes false. On false, out may already
// have been changed.
template <class T>
bool number(const std::string& text, T& out) {
  try {
    std::size_t used = 0;
    if constexpr (std::is_same_v<T, double>) {
      out = std::stod(text, &used);
    } else {
      out = static_cast<T>(std::stoull(text, &used));
    }
    return used == text.size() && !text.empty() && text[0] != '-';
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

int main(int argc, char** argv) {
  using namespace vumo::fixture;
  Options options;
  bool large = false, replace = false, haveHome = false;
  // Kept apart from options until the whole line is read, so that an explicit value beats --large
  // wherever the two stand.
  std::optional<int> days, sessions;
  std::optional<std::uint64_t> seed;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool hasValue = i + 1 < argc;
    unsigned long long n = 0;
    double d = 0;
    bool ok = true;
    if (arg == "--help" || arg == "-h") {
      std::cout << usage;
      return 0;
    } else if (arg == "--watch") {
      options.watch = true;
    } else if (arg == "--mac") {
      options.mac = true;
    } else if (arg == "--wal") {
      options.wal = true;
    } else if (arg == "--large") {
      large = true;
    } else if (arg == "--replace") {
      replace = true;
    } else if (!hasValue) {
      // The plain switches are handled above, so whatever reaches this point needs a value and is
      // the last argument.
      ok = false;
    } else if (const std::string value = argv[++i]; arg == "--home") {
      // The condition has already stepped i past the value, which stays in scope for the rest of
      // the chain. A bad number, as in --days 12x, fails its own branch, matches no later one and
      // ends in the usage text.
      options.home = value;
      haveHome = true;
    } else if (arg == "--days" && number(value, n) && n <= 100000) {
      // The limit of 100000 keeps the cast to int in range.
      days = int(n);
    } else if (arg == "--seed" && number(value, n)) {
      seed = n;
    } else if (arg == "--end") {
      options.endDate = value;
    } else if (arg == "--now" && number(value, d)) {
      options.now = d;
    } else if (arg == "--tz") {
      options.zone = value;
    } else if (arg == "--sessions" && number(value, n) && n <= 100000) {
      sessions = int(n);
    } else if (arg == "--sync-fill" && number(value, n)) {
      options.syncFillBytes = std::size_t(n);
    } else {
      ok = false;
    }
    if (!ok) {
      std::cerr << usage;
      // Status 2 marks a refused command line or an existing tree, 1 an error while working.
      return 2;
    }
  }
  if (!haveHome) {
    std::cerr << usage;
    return 2;
  }
  if (large) {
    // Only the two size settings are taken over, so the zone, end date and switches already parsed
    // stay as given.
    Options big = largeOptions(options.home, options.seed);
    options.days = big.days;
    options.sessionsPerDay = big.sessionsPerDay;
  }
  // Explicit values go in last: --large --days 3 gives 3 days at the heavy session rate.
  options.days = days.value_or(options.days);
  options.sessionsPerDay = sessions.value_or(options.sessionsPerDay);
  options.seed = seed.value_or(options.seed);

  try {
    const std::filesystem::path biome = options.home / "Library/Biome";
    // Checked before anything is generated, so a refusal leaves the existing tree untouched.
    if (std::filesystem::exists(biome)) {
      if (!replace) {
        std::cerr << "biome-fixture: " << biome.string() << " exists; pass --replace to write over it\n";
        return 2;
      }
      std::filesystem::remove_all(biome);
    }
    const Manifest manifest = generate(options);
    const nlohmann::json json = toJson(manifest);
    const std::filesystem::path path = manifestPath(options.home);
    // The temporary stream closes at the end of this statement, so the manifest is written out
    // before the summary is printed.
    std::ofstream(path) << json.dump(1) << '\n';

    // A copy, because the loop below replaces each event list with its length: 40 events become
    // the number 40. The file keeps the full lists.
    nlohmann::json summary = json;
    for (nlohmann::json& device : summary["devices"]) {
      device["events"] = device["events"].size();
    }
    summary.erase("peers");
    summary["manifest"] = path.string();
    std::cout << summary.dump(2) << '\n';
  } catch (const std::exception& error) {
    std::cerr << "biome-fixture: " << error.what() << '\n';
    return 1;
  }
  return 0;
}
