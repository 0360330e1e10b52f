/*
 * Runs the report command of vumo-inspect as a child process on a device tree in a temporary
 * folder and checks its exit status and JSON. The fixture writes one day of focus events before
 * each test, reportArgs builds a valid command line for it, and inspect spawns the tool, collects
 * its standard output and reaps it. The tests then vary one thing at a time: the names file, the
 * day, a file that changes during the read, or a bad argument. Status 0 comes with a report, 2
 * with a device or stream that cannot be read, and 64 with a command line that is refused.
 */
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "Instants.h"
#include "TempDir.h"
#include "biome/Fixture.h"

// POSIX leaves this declaration to the program. It is passed to posix_spawn so the child gets the
// same environment as the test.
extern char** environ;

namespace {

using vumo::test::instant;

// A status of -1 means the tool never started or was killed at the deadline. Death by another
// signal gives 128 plus its number, for example 139 for signal 11.
struct Outcome {
  int status = -1;
  std::string out;
};

// Runs vumo-inspect with `args`; gives up (and kills it) after 10 s.
Outcome inspect(std::vector<std::string> args) {
  Outcome outcome;
  int fds[2];
  if (pipe(fds) != 0) {
    return outcome;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  // The tool's path is both the file to run and argv[0]. It goes in before the pointers are taken,
  // because argv points into these strings and a later insert could move them.
  args.insert(args.begin(), VUMO_TOOL_VUMO_INSPECT);
  std::vector<char*> argv;
  for (std::string& arg : args) {
    argv.push_back(arg.data());
  }
  argv.push_back(nullptr);
  pid_t pid = -1;
  // posix_spawn returns the error number itself and 0 on success, so errno is not looked at.
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent has to give up its write end. While it stays open, read never reports the end of
  // the output, and the loop would run until the deadline.
  close(fds[1]);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  char buffer[4096];
  pollfd ready{fds[0], POLLIN, 0};
  // Polling in steps of 100 ms lets the deadline be checked even when the tool prints nothing. The
  // same deadline covers the wait for its exit below.
  while (spawned == 0 && std::chrono::steady_clock::now() < deadline && poll(&ready, 1, 100) >= 0) {
    if (ready.revents == 0) {
      continue;
    }
    const ssize_t got = read(fds[0], buffer, sizeof buffer);
    // Zero is the end of the output, when the tool has closed its side.
    if (got <= 0) {
      break;
    }
    outcome.out.append(buffer, static_cast<std::size_t>(got));
  }
  close(fds[0]);
  if (spawned != 0) {
    return outcome;
  }
  int status = 0;
  // Closed output does not prove that the tool has exited, so the wait does not block and goes on
  // until the deadline.
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(pid, SIGKILL);
      // After SIGKILL a blocking wait is short, and it keeps a zombie from staying behind. The
      // outcome keeps its -1.
      waitpid(pid, &status, 0);
      return outcome;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return outcome;
}

const std::string phone = "8A6F3C1E-2B4D-4E5F-9A7B-0C1D2E3F4A5B";

class InspectReport : public testing::Test {
 protected:
  // Safari runs from 00:50 to 02:20 UTC, 5400 s, across the clock change. The two bank apps each
  // run 100.4 s and share one name. The springboard hour must not show up in the report, and the
  // events are deliberately not listed in time order.
  void SetUp() override {
    // The repeated hour of 2019-02-16 in Sao Paulo, a merged name and a system screen.
    vumo::fixture::writeDevice(home_.path(), phone,
                               {{instant("2019-02-16T22:50:00-02:00"), "com.apple.mobilesafari", true},
                                {instant("2019-02-16T23:20:00-03:00"), "com.apple.mobilesafari", false},
                                {instant("2019-02-16T10:00:00-02:00"), "br.com.nubank.nu", true},
                                {instant("2019-02-16T10:01:40.4-02:00"), "br.com.nubank.nu", false},
                                {instant("2019-02-16T10:05:00-02:00"), "com.nu.iphone", true},
                                {instant("2019-02-16T10:06:40.4-02:00"), "com.nu.iphone", false},
                                {instant("2019-02-16T11:00:00-02:00"), "com.apple.springboard", true},
                                {instant("2019-02-16T12:00:00-02:00"), "com.apple.springboard", false}});
  }

  // RefusesWhatIsNotADeviceDayOrZone uses the same order in its own lists: the device is at index
  // 2 and the day at index 4.
  std::vector<std::string> reportArgs(const char* day = "2019-02-16") {
    return {"report", "--device", phone, "--day", day, "--tz", "America/Sao_Paulo", "--home", home_.path()};
  }

  vumo::test::TempDir home_;
};

TEST_F(InspectReport, PrintsTotalsSlotsAndTheDocument) {
  const Outcome outcome = inspect(reportArgs());
  ASSERT_EQ(outcome.status, 0) << outcome.out;
  // Both sides are parsed, so key order and spacing do not matter. Nubank is 200.8 s rounded once
  // to 201; rounding each part first would give 200. Slot 91 starts at 22:45 and holds the 600 s
  // from 22:50. Slots 92 to 95 cover 23:00 to midnight, which happens twice, yet each stays at
  // 900, so the slots add up to 4200 while the app total is 5400.
  EXPECT_EQ(nlohmann::json::parse(outcome.out), nlohmann::json::parse(R"({
    "date": "2019-02-16",
    "apps": {"Nubank": 201, "Safari": 5400},
    "slots": {"40": {"Nubank": 201}, "91": {"Safari": 600}, "92": {"Safari": 900}, "93": {"Safari": 900},
              "94": {"Safari": 900}, "95": {"Safari": 900}},
    "payload": {"device": "iphone", "date": "2019-02-16",
      "apps": [{"bundle_id": "Nubank", "name": "Nubank", "seconds": 201},
               {"bundle_id": "Safari", "name": "Safari", "seconds": 5400}],
      "slots": [{"slot": 40, "bundle_id": "Nubank", "name": "Nubank", "seconds": 201},
                {"slot": 91, "bundle_id": "Safari", "name": "Safari", "seconds": 600},
                {"slot": 92, "bundle_id": "Safari", "name": "Safari", "seconds": 900},
                {"slot": 93, "bundle_id": "Safari", "name": "Safari", "seconds": 900},
                {"slot": 94, "bundle_id": "Safari", "name": "Safari", "seconds": 900},
                {"slot": 95, "bundle_id": "Safari", "name": "Safari", "seconds": 900}]}})"));
}

TEST_F(InspectReport, NamesFileOverlaysTheBuiltInNames) {
  const std::string names = home_.path() / "names.json";
  std::ofstream(names) << R"({"com.apple.mobilesafari": "Navegador"})";
  std::vector<std::string> args = reportArgs();
  args.insert(args.end(), {"--names", names});
  const Outcome outcome = inspect(args);
  ASSERT_EQ(outcome.status, 0) << outcome.out;
  const nlohmann::json out = nlohmann::json::parse(outcome.out);
  // Only the name given in the file changes. Nubank is still merged under its built-in name.
  EXPECT_EQ(out["apps"], nlohmann::json::parse(R"({"Nubank": 201, "Navegador": 5400})"));
}

TEST_F(InspectReport, ADayWithoutUsageIsEmpty) {
  const Outcome outcome = inspect(reportArgs("2019-02-18"));
  ASSERT_EQ(outcome.status, 0) << outcome.out;
  const nlohmann::json out = nlohmann::json::parse(outcome.out);
  // The totals must be an empty object and the payload list an empty array, not null or left out.
  EXPECT_EQ(out["apps"], nlohmann::json::object());
  EXPECT_EQ(out["payload"]["apps"], nlohmann::json::array());
}

// A segment file that keeps changing while the day is read is a failure,
// never totals from what happened to be on disk.
TEST_F(InspectReport, AFileThatWillNotHoldStillIsAFailure) {
  const auto file = vumo::fixture::deviceFolder(home_.path(), phone) / "1";
  std::atomic<bool> stop{false};
  std::thread toucher([&] {
    while (!stop) {
      // Only the modification time changes, every 50 ms, and the bytes stay the same. That alone
      // must make the tool give up.
      std::filesystem::last_write_time(file, std::filesystem::file_time_type::clock::now());
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });
  const Outcome outcome = inspect(reportArgs());
  stop = true;
  // The thread is joined before any check, since destroying a joinable std::thread ends the whole
  // program.
  toucher.join();
  EXPECT_EQ(outcome.status, 2) << outcome.out;
  const nlohmann::json out = nlohmann::json::parse(outcome.out, nullptr, false);
  EXPECT_EQ(out.value("failure", ""), "streamChanging") << outcome.out;
  EXPECT_FALSE(out.contains("apps"));
}

TEST_F(InspectReport, RefusesWhatIsNotADeviceDayOrZone) {
  struct Case {
    std::vector<std::string> args;
    int status;
  };
  const std::string home = home_.path();
  // A device name that is a path is answered like an absent device, with 2. An impossible date
  // such as 02-30, another date format, an unknown zone, a missing --tz and an unknown option are
  // mistakes in the command line and give 64.
  const Case cases[] = {
      {{"report", "--device", "../..", "--day", "2019-02-16", "--tz", "UTC", "--home", home}, 2},
      {{"report", "--device", "a/b", "--day", "2019-02-16", "--tz", "UTC", "--home", home}, 2},
      {{"report", "--device", "absent", "--day", "2019-02-16", "--tz", "UTC", "--home", home}, 2},
      {{"report", "--device", phone, "--day", "2019-02-30", "--tz", "UTC", "--home", home}, 64},
      {{"report", "--device", phone, "--day", "16/02/2019", "--tz", "UTC", "--home", home}, 64},
      {{"report", "--device", phone, "--day", "2019-02-16", "--tz", "Mars/Olympus", "--home", home}, 64},
      {{"report", "--device", phone, "--day", "2019-02-16", "--home", home}, 64},
      {{"report", "--device", phone, "--day", "2019-02-16", "--tz", "UTC", "--bogus", "x"}, 64},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[2] + " " + c.args[4]);
    EXPECT_EQ(inspect(c.args).status, c.status);
  }
}

}  // namespace
