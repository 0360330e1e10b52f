#include "vumo/SecretStore.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "TempDir.h"

extern char** environ;

namespace vumo {
namespace {

// A service text of our own per test, so the real agent's item is never touched.
std::string testService() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  return std::string("app.vumo.Agent.test.") + info->name() + "." + std::to_string(getpid());
}

std::string run(const std::string& command, int* status = nullptr) {
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) {
    return output;
  }
  char buffer[4096];
  while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) {
    output.append(buffer, n);
  }
  int result = pclose(pipe);
  if (status != nullptr) {
    *status = result;
  }
  return output;
}

int countOccurrences(const std::string& text, const std::string& needle) {
  int count = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) {
    ++count;
  }
  return count;
}

// Runs against the real GNOME Keyring of the private session scripts/test sets up.
// There it must work: a keyring that cannot be reached fails every test here.
class SecretStoreKeyring : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("VUMO_TEST_KEYRING") == nullptr) {
      GTEST_SKIP() << "needs the private keyring session of scripts/test (vumo_with_test_session)";
    }
    service = testService();
    SecretStore::save("probe", service);
    ASSERT_EQ(SecretStore::load(service), "probe")
        << "the test session's keyring is not reachable (DBUS_SESSION_BUS_ADDRESS="
        << (std::getenv("DBUS_SESSION_BUS_ADDRESS") ? std::getenv("DBUS_SESSION_BUS_ADDRESS") : "unset")
        << ")";
    SecretStore::remove(service);
  }
  void TearDown() override {
    if (!service.empty()) {
      SecretStore::remove(service);
    }
  }

  std::string search() const {
    return run("secret-tool search --all service '" + service + "' account api_token 2>&1");
  }

  std::string service;
};

TEST_F(SecretStoreKeyring, RoundTripsAndOtherToolsReadTheSameItem) {
  const std::string tokens[] = {
      "abc123", "tøkén-ação-日本語-🔑", "with spaces and \"quotes\" and 'apostrophes'", std::string(4096, 'x'),
      "",
  };
  for (const std::string& token : tokens) {
    EXPECT_TRUE(SecretStore::save(token, service)) << token.substr(0, 40);
    EXPECT_EQ(SecretStore::load(service), token) << token.substr(0, 40);
    int status = -1;
    std::string looked = run("secret-tool lookup service '" + service + "' account api_token", &status);
    if (!token.empty()) {
      EXPECT_EQ(status, 0) << token.substr(0, 40);
      EXPECT_EQ(looked, token) << token.substr(0, 40);
    }
  }
}

TEST_F(SecretStoreKeyring, NothingStoredLoadsAbsent) { EXPECT_EQ(SecretStore::load(service), std::nullopt); }

TEST_F(SecretStoreKeyring, SaveTwiceLeavesOneItemWithTheSecondToken) {
  SecretStore::save("first", service);
  SecretStore::save("second", service);
  EXPECT_EQ(SecretStore::load(service), "second");
  const std::string items = search();
  EXPECT_EQ(countOccurrences(items, "\nlabel = "), 1) << items;
  EXPECT_NE(items.find("label = Vumo\n"), std::string::npos) << items;
  EXPECT_NE(items.find("attribute.service = " + service + "\n"), std::string::npos) << items;
  EXPECT_NE(items.find("attribute.account = api_token\n"), std::string::npos) << items;
}

TEST_F(SecretStoreKeyring, SaveReplacesEveryEarlierItem) {
  // Items left by someone else under the same attributes all go.
  // An extra attribute keeps them apart (secret-tool replaces an exact match), and both still
  // match {service, account}.
  for (const char* secret : {"old-1", "old-2"}) {
    run("printf %s " + std::string(secret) + " | secret-tool store --label=other service '" + service +
        "' account api_token extra " + secret);
  }
  ASSERT_EQ(countOccurrences(search(), "\nlabel = "), 2) << search();
  SecretStore::save("mine", service);
  EXPECT_EQ(SecretStore::load(service), "mine");
  EXPECT_EQ(countOccurrences(search(), "\nlabel = "), 1) << search();
}

TEST_F(SecretStoreKeyring, RemoveIsSilentAndLeavesOtherServicesAlone) {
  SecretStore::remove(service);  // nothing stored: no effect, no report
  EXPECT_EQ(SecretStore::load(service), std::nullopt);

  const std::string other = service + ".other";
  SecretStore::save("keep", other);
  SecretStore::save("drop", service);
  SecretStore::remove(service);
  SecretStore::remove(service);
  EXPECT_EQ(SecretStore::load(service), std::nullopt);
  EXPECT_EQ(SecretStore::load(other), "keep");
  SecretStore::remove(other);
}

TEST_F(SecretStoreKeyring, BytesThatAreNotUtf8LoadAbsent) {
  run("printf '\\377\\376abc' | secret-tool store --label=other service '" + service + "' account api_token");
  ASSERT_EQ(countOccurrences(search(), "\nlabel = "), 1);
  EXPECT_EQ(SecretStore::load(service), std::nullopt);
}

// --- Without a reachable Secret Service every call must come back at once. ---

// Runs in a child process started by the test below, with the environment it set.
TEST(SecretStoreChild, DISABLED_OperationsWithoutService) {
  const char* service = std::getenv("VUMO_SECRETSTORE_CHILD_SERVICE");
  if (service == nullptr) {
    GTEST_SKIP() << "only run as a child of SecretStoreUnreachable";
  }
  EXPECT_EQ(SecretStore::load(service), std::nullopt);
  EXPECT_FALSE(SecretStore::save("secret", service));  // and says so
  EXPECT_EQ(SecretStore::load(service), std::nullopt);
  SecretStore::remove(service);
}

struct Child {
  pid_t pid = -1;
  int status = -1;
  std::chrono::milliseconds elapsed{0};
  bool finished = false;
};

// Starts a program and waits for it for at most `bound`; a child still running then is killed.
Child spawnAndWait(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                   std::chrono::seconds bound) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  Child child;
  const auto start = std::chrono::steady_clock::now();
  if (posix_spawn(&child.pid, args[0], nullptr, nullptr, args.data(), envp.data()) != 0) {
    return child;
  }
  while (std::chrono::steady_clock::now() - start < bound) {
    if (waitpid(child.pid, &child.status, WNOHANG) == child.pid) {
      child.finished = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  child.elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  if (!child.finished) {
    kill(child.pid, SIGKILL);
    waitpid(child.pid, &child.status, 0);
  }
  return child;
}

// A bus daemon of our own with no service folders: nothing owns or can be started for the secrets name.
class BareBus {
 public:
  explicit BareBus(const std::filesystem::path& dir) {
    const auto config = dir / "bus.conf";
    std::ofstream(config) << "<busconfig><type>session</type><listen>unix:dir=" << dir.string()
                          << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                          << "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                          << "<allow own=\"*\"/></policy></busconfig>";
    int fds[2];
    if (pipe(fds) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    std::string configArg = "--config-file=" + config.string();
    char* argv[] = {const_cast<char*>("dbus-daemon"), configArg.data(), const_cast<char*>("--nofork"),
                    const_cast<char*>("--print-address=1"), nullptr};
    if (posix_spawnp(&pid_, "dbus-daemon", &actions, nullptr, argv, environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    // The daemon prints its address once it listens; bound the wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    fcntl(fds[0], F_SETFL, O_NONBLOCK);
    char c;
    while (pid_ > 0 && std::chrono::steady_clock::now() < deadline) {
      ssize_t n = read(fds[0], &c, 1);
      if (n == 1 && c == '\n') break;
      if (n == 1) address_ += c;
      if (n == 0) break;
      if (n < 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    close(fds[0]);
  }
  ~BareBus() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  const std::string& address() const { return address_; }

 private:
  pid_t pid_ = -1;
  std::string address_;
};

// A socket that takes connections into its backlog and never speaks.
class SilentSocket {
 public:
  explicit SilentSocket(const std::filesystem::path& path) {
    fd_ = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    if (bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd_, 8) != 0) {
      close(fd_);
      fd_ = -1;
    }
  }
  ~SilentSocket() {
    if (fd_ >= 0) close(fd_);
  }
  bool ok() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

TEST(SecretStoreUnreachable, CallsReturnPromptlyAndFindNothing) {
  test::TempDir dir;
  BareBus bus(dir.path());
  SilentSocket silent(dir / "silent");
  ASSERT_TRUE(silent.ok());
  ASSERT_FALSE(bus.address().empty()) << "could not start a private dbus-daemon";
  const auto emptyRuntime = dir / "runtime";
  std::filesystem::create_directory(emptyRuntime);

  const struct {
    const char* name;
    std::vector<std::string> env;
  } cases[] = {
      {"bus without a secret service", {"DBUS_SESSION_BUS_ADDRESS=" + bus.address()}},
      {"bus disabled", {"DBUS_SESSION_BUS_ADDRESS=disabled:"}},
      {"bus address leads nowhere", {"DBUS_SESSION_BUS_ADDRESS=unix:path=" + (dir / "nobody").string()}},
      {"no bus at all", {"XDG_RUNTIME_DIR=" + emptyRuntime.string()}},
      {"bus that never answers", {"DBUS_SESSION_BUS_ADDRESS=unix:path=" + (dir / "silent").string()}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> env = c.env;
    env.push_back("VUMO_SECRETSTORE_CHILD_SERVICE=app.vumo.Agent.test.unreachable");
    env.push_back("HOME=" + dir.path().string());
    env.push_back("PATH=/usr/bin:/bin");
    Child child = spawnAndWait({"/proc/self/exe", "--gtest_also_run_disabled_tests",
                                "--gtest_filter=SecretStoreChild.DISABLED_OperationsWithoutService"},
                               env, std::chrono::seconds(20));
    ASSERT_TRUE(child.finished) << c.name << ": still blocked after 20 s";
    EXPECT_TRUE(WIFEXITED(child.status) && WEXITSTATUS(child.status) == 0) << c.name << " " << child.status;
    std::printf("%s: load, save, load, remove took %lld ms\n", c.name,
                static_cast<long long>(child.elapsed.count()));
  }
}

}  // namespace
}  // namespace vumo
