/*
 * Runs the vumo-inspect binary as a child process against sample trees written by the fixture
 * library, and compares its standard output and exit status with what that library says a correct
 * reader returns. A run goes through inspect, which builds a shell command and collects the
 * output, and then usually through parsed, which turns the text into JSON. The fixture class
 * generates a fresh tree for each of its tests, while the tests on time precision and failures
 * build their own small homes.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>

#include "TempDir.h"
#include "biome/Fixture.h"

namespace vumo::fixture {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::TempDir;

// A status of -1 means the command could not be started or did not exit normally, so it matches
// none of the exit codes expected below.
struct Output {
  int status = -1;
  std::string out;
};

// Runs vumo-inspect with `args` (already quoted where needed) and HOME set to `home`.
Output inspect(const std::string& args, const fs::path& home) {
  // The HOME prefix applies to this one command. Standard error is dropped, so the captured text
  // is standard output alone.
  const std::string command =
      "HOME='" + home.string() + "' '" + VUMO_TOOL_VUMO_INSPECT + "' " + args + " 2>/dev/null";
  Output run;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) {
    ADD_FAILURE() << "cannot run " << command;
    return run;
  }
  std::array<char, 4096> chunk;
  // Appending by count keeps short reads and zero bytes intact. The loop drains the pipe before
  // pclose, so the child can finish writing.
  while (std::size_t n = std::fread(chunk.data(), 1, chunk.size(), pipe)) {
    run.out.append(chunk.data(), n);
  }
  const int status = ::pclose(pipe);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

json parsed(const Output& run) {
  // With exceptions off, malformed output gives a discarded value, and the failure message can
  // show the text.
  json document = json::parse(run.out, nullptr, false);
  EXPECT_FALSE(document.is_discarded()) << run.out;
  return document;
}

class VumoInspect : public ::testing::Test {
 protected:
  // Watch and Mac are both on so that every kind occurs: "iOS", "mac" and "unknown" for the watch.
  // The Mac's last sync is NULL, which exercises the null branch.
  void SetUp() override {
    Options options;
    options.home = home.path();
    options.days = 2;
    options.seed = 5;
    options.watch = true;
    options.mac = true;
    manifest = generate(options);
  }
  std::string homeArg() const { return "--home '" + home.path().string() + "'"; }

  // Nothing is generated in elsewhere. As HOME it proves that --home decides where the tool reads.
  TempDir home, elsewhere;
  Manifest manifest;
};

TEST_F(VumoInspect, DevicesListsIdKindAndLastSyncOfEveryDevice) {
  const Output run = inspect("devices " + homeArg(), elsewhere.path());
  ASSERT_EQ(run.status, 0);
  const json list = parsed(run);
  ASSERT_TRUE(list.is_array());
  // The tree also has a peer row without an identifier, one for a device with no folder, and a
  // "local" folder beside the devices. Listing any of them breaks this count.
  ASSERT_EQ(list.size(), manifest.devices.size());
  for (const json& device : list) {
    ASSERT_TRUE(device.is_object());
    EXPECT_EQ(device.size(), 3u) << device;
    const auto written = std::find_if(manifest.devices.begin(), manifest.devices.end(),
                                      [&](const Device& d) { return d.id == device.at("id"); });
    ASSERT_NE(written, manifest.devices.end()) << device;
    EXPECT_EQ(device.at("kind"), written->kind);
    if (written->lastSync) {
      // Exact equality holds because generated sync times end in .25, which a double represents
      // exactly before and after the shift from 1970 to 2001.
      EXPECT_EQ(device.at("lastSync").get<double>(), *written->lastSync);
    } else {
      EXPECT_TRUE(device.at("lastSync").is_null());
    }
  }
}

TEST_F(VumoInspect, HomeDefaultsToTheHomeVariable) {
  EXPECT_EQ(inspect("devices", home.path()).out, inspect("devices " + homeArg(), elsewhere.path()).out);
  const std::string phone = "--device " + manifest.devices[0].id;
  EXPECT_EQ(inspect("events " + phone, home.path()).out,
            inspect("events " + phone + " " + homeArg(), elsewhere.path()).out);
}

TEST_F(VumoInspect, EventsPrintsTimeIdentifierAndStartInOrder) {
  for (const Device& device : manifest.devices) {
    const Output run = inspect("events --device " + device.id + " " + homeArg(), elsewhere.path());
    ASSERT_EQ(run.status, 0) << device.role;
    const json list = parsed(run);
    ASSERT_TRUE(list.is_array());
    std::vector<Event> read;
    for (const json& e : list) {
      // Checking the shape first stops the test with the offending element, where the get calls
      // below would throw.
      ASSERT_TRUE(e.is_array() && e.size() == 3 && e[0].is_number() && e[1].is_string() && e[2].is_boolean())
          << e;
      read.push_back({e[0].get<double>(), e[1].get<std::string>(), e[2].get<bool>()});
    }
    // Comparing whole vectors also checks order and repeats: a phone record stored in two segment
    // files must be printed twice.
    EXPECT_EQ(read, device.events) << device.role;
  }
}

TEST(VumoInspectTimes, PrintedTimesReadBackAsTheSameDouble) {
  TempDir home;
  // These values expose lost digits or range: 0.1 + 0.2 needs 17 significant digits, 5e-324 is the
  // smallest positive double and 1.7976931348623157e308 the largest finite one.
  const std::vector<Event> events = {
      {0.1 + 0.2, "a", true}, {763000000.12345678, "b", true},     {-1.0e-300, "c", false},
      {5e-324, "d", true},    {1.7976931348623157e308, "e", true}, {700000000.0, "f", false}};
  writeDevice(home.path(), "D", events);
  const Output run = inspect("events --device D --home '" + home.path().string() + "'", home.path());
  ASSERT_EQ(run.status, 0);
  // Read the numbers with strtod from the text itself, not through a JSON library.
  std::vector<double> times;
  for (const json& e : parsed(run)) {
    const std::string text = e[0].dump();
    times.push_back(std::strtod(text.c_str(), nullptr));
  }
  std::vector<double> expected;
  for (const Event& e : events) {
    expected.push_back(e.time);
  }
  // The input is deliberately unsorted; the tool must print -1.0e-300 first, then 5e-324, and the
  // largest value last.
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(times, expected);
}

struct FailureCase {
  const char* label;
  std::string args;
  int status;
  const char* failure;  // null: no JSON expected
};

TEST(VumoInspectFailures, ReportFailuresAsJsonOrUsage) {
  TempDir empty, restrictedOnly;
  fs::create_directories(restrictedOnly / "Library/Biome/streams/restricted");
  const auto at = [](const TempDir& dir) { return " --home '" + dir.path().string() + "'"; };
  // Failures while reading exit with 2 and name the failure in JSON; usage errors exit with 64 and
  // print nothing to standard output. Devices "X" and "../.." use the same empty home, so only the
  // identifier itself separates cannotList from badDevice.
  const std::vector<FailureCase> cases = {
      {"no stream area", "devices" + at(empty), 2, "noStream"},
      {"area without the remote folder", "devices" + at(restrictedOnly), 2, "noStream"},
      {"missing device folder", "events --device X" + at(empty), 2, "cannotList"},
      {"device outside the stream", "events --device ../.." + at(empty), 2, "badDevice"},
      {"no device", "events" + at(empty), 2, "badDevice"},
      {"option without value", "events --device", 64, nullptr},
      {"unknown option", "devices --verbose", 64, nullptr},
      {"unknown subcommand", "frobnicate", 64, nullptr},
      {"no subcommand", "", 64, nullptr},
  };
  for (const FailureCase& c : cases) {
    const Output run = inspect(c.args, empty.path());
    EXPECT_EQ(run.status, c.status) << c.label;
    if (c.failure) {
      // An object without the key yields an empty string, which shows up as a mismatch under the
      // case's label.
      EXPECT_EQ(parsed(run).value("failure", ""), c.failure) << c.label;
    } else {
      EXPECT_EQ(run.out, "") << c.label;
    }
  }
}

}  // namespace
}  // namespace vumo::fixture
