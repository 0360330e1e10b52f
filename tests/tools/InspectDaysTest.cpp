// vumo-inspect days, the executable, against trees on disk and the engine itself.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>

#include "StreamTree.h"
#include "TempDir.h"
#include "vumo/Syncer.h"

namespace vumo {
namespace {

using nlohmann::json;

const std::string phoneID = "A1B2C3D4-0000-1111-2222-333344445555";
// Written to the tree as peer type 3, where the phone gets 2. With only this device present the
// tool must answer noPhone, although the device has an event on disk.
const std::string macID = "FEEDFACE-0000-1111-2222-333344445555";

// The status stays -1 when the pipe cannot be opened or the tool ends by a signal, so it never
// equals an exit code the tests expect.
struct Outcome {
  int status = -1;
  json output;
};

// The arguments go through a shell, so they are one string split at spaces, and a path with a
// space in it would fall apart. Standard error is dropped to keep usage messages out of the test
// log.
Outcome inspect(const std::string& arguments) {
  Outcome outcome;
  const std::string command = std::string(VUMO_TOOL_VUMO_INSPECT) + " days " + arguments + " 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) {
    return outcome;
  }
  std::string text;
  char buffer[4096];
  while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) {
    text.append(buffer, n);
  }
  // pclose waits for the tool to end, so the output is drained first. A tool blocked on a full
  // pipe would otherwise never finish.
  const int status = pclose(pipe);
  outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  // With exceptions off, text that is not JSON gives a discarded value instead of a throw.
  // CommandLineMistakes relies on this, as it looks at the status alone.
  outcome.output = json::parse(text, nullptr, false);
  return outcome;
}

// 2025-03-01 08:00 to 2025-03-08 22:00 in São Paulo (UTC-3), a day of use each day.
void writePhone(const std::filesystem::path& home) {
  const Calendar calendar = *Calendar::named("America/Sao_Paulo");
  // Seconds count from 2001-01-01 UTC: 8825 days make 762480000, and the three hours of UTC-3 make
  // 762490800. Eight more hours give 08:00 local time.
  const Timestamp first = 762490800 + 8 * 3600;  // 2025-03-01 00:00 in São Paulo is 762490800
  std::vector<FocusEvent> events;
  for (int d = 0; d < 8; ++d) {
    const Timestamp start = calendar.addingDays(first, d);
    events.emplace_back(start, "com.apple.springboard", true);
    events.emplace_back(start + 60, "com.apple.springboard", false);
  }
  // 08:00 plus 14 hours is 22:00 on 03-08. This is the newest event, so 03-08 may still be growing
  // on the phone, and 03-07 is the last day that can be sent.
  events.emplace_back(calendar.addingDays(first, 7) + 14 * 3600, "com.example.app", true);  // 03-08 22:00
  test::StreamTree tree{home};
  tree.writeDevice(phoneID, events);
  tree.addPeer(phoneID, 2);
}

TEST(InspectDays, MatchesTheEngine) {
  test::TempDir home;
  writePhone(home.path());
  // Days up to 03-07 are sendable, and those from 03-08 to the day before --now wait. At 03:30Z on
  // the 10th it is 00:30 in São Paulo, so 03-09 has ended and waits too; an hour earlier it has
  // not.
  const struct {
    const char* arguments;
    std::vector<std::string> send;
    std::vector<std::string> waiting;
  } cases[] = {
      {"--now 2025-03-10T15:00:00-03:00",
       {"2025-03-01", "2025-03-02", "2025-03-03", "2025-03-04", "2025-03-05", "2025-03-06", "2025-03-07"},
       {"2025-03-08", "2025-03-09"}},
      {"--now 2025-03-10T15:00:00-03:00 --last-sent 2025-03-05",
       {"2025-03-06", "2025-03-07"},
       {"2025-03-08", "2025-03-09"}},
      {"--now 2025-03-09T23:30 --last-sent 2025-03-07", {}, {"2025-03-08"}},
      // The same instant in UTC is already the 10th there, not in São Paulo.
      {"--now 2025-03-10T02:30:00Z --last-sent 2025-03-07", {}, {"2025-03-08"}},
      {"--now 2025-03-10T02:30:00.250+00:00 --last-sent 2025-03-07", {}, {"2025-03-08"}},
      {"--now 2025-03-10T03:30Z --last-sent 2025-03-07", {}, {"2025-03-08", "2025-03-09"}},
      {"--now 2025-03-08T10:00 --last-sent 2025-03-08", {}, {}},
  };
  for (const auto& c : cases) {
    const Outcome outcome =
        inspect("--tz America/Sao_Paulo --home " + home.path().string() + " " + c.arguments);
    ASSERT_EQ(outcome.status, 0) << c.arguments;
    // An empty vector becomes [], so the tool has to print the array even when it holds no day. A
    // missing key would read as null and fail here.
    EXPECT_EQ(outcome.output["send"], json(c.send)) << c.arguments;
    EXPECT_EQ(outcome.output["waiting"], json(c.waiting)) << c.arguments;
    EXPECT_EQ(outcome.output["phone"]["id"], phoneID) << c.arguments;
    EXPECT_EQ(outcome.output["phone"]["kind"], "iOS") << c.arguments;
  }

  // The phone and its last event are what the engine reads.
  MemoryDefaults defaults;
  // Reading the phone needs neither a token nor a reachable service, so the address is only a
  // filler.
  Syncer syncer(VumoAPI("https://vumo.example", std::nullopt, "test"), *Calendar::named("America/Sao_Paulo"),
                AppNames(AppNames::Table{}), SyncState(defaults));
  syncer.home = home.path();
  auto phone = syncer.readPhone(763311600);  // 2025-03-10T15:00Z
  ASSERT_TRUE(phone);
  const Outcome outcome =
      inspect("--tz America/Sao_Paulo --now 2025-03-10T15:00Z --home " + home.path().string());
  // Compared exactly, so the printed number has to keep the full precision of the engine's double.
  EXPECT_EQ(outcome.output["phone"]["lastEvent"].get<double>(), *phone->device.lastEvent);
}

TEST(InspectDays, Failures) {
  test::TempDir home;
  test::StreamTree tree{home.path()};
  const std::string common = " --tz UTC --now 2025-03-10T12:00:00Z";
  // No device has been written to the tree yet, which must be told apart from a tree that has
  // devices but no phone.
  EXPECT_EQ(inspect("--home " + home.path().string() + common).output, json({{"failure", "noStream"}}));
  EXPECT_EQ(inspect("--home " + home.path().string() + common).status, 2);

  tree.writeDevice(macID, {{762519600, "com.apple.springboard", true}});
  tree.addPeer(macID, 3);
  const Outcome onlyMac = inspect("--home " + home.path().string() + common);
  EXPECT_EQ(onlyMac.status, 2);
  EXPECT_EQ(onlyMac.output, json({{"failure", "noPhone"}}));
}

// The tree is a good one and each line has one mistake, so status 64 can come only from the
// arguments. Trouble with the data gives 2 instead.
TEST(InspectDays, CommandLineMistakes) {
  test::TempDir home;
  writePhone(home.path());
  const std::string h = " --home " + home.path().string();
  for (const std::string& arguments :
       {"--tz UTC" + h, "--now 2025-03-10T12:00Z" + h, "--tz Nowhere/City --now 2025-03-10T12:00Z" + h,
        "--tz UTC --now yesterday" + h, "--tz UTC --now 2025-03-10T12:00Zjunk" + h,
        "--tz UTC --now 2025-03-10T12:00Z --last-sent 2025-13-01" + h,
        "--tz UTC --now 2025-03-10T12:00Z --what" + h}) {
    EXPECT_EQ(inspect(arguments).status, 64) << arguments;
  }
}

}  // namespace
}  // namespace vumo
