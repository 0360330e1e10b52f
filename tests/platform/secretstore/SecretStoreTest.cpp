#include "linux/SecretStore.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <libsecret/secret.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "BareBus.h"
#include "TempDir.h"

extern char** environ;

namespace vumo::SecretStore {
// Found by the test's messages through the failure type's namespace.
void PrintTo(const Expected<std::optional<std::string>, Failure>& loaded, std::ostream* out) {
  if (!loaded) {
    *out << (loaded.error() == Failure::locked ? "locked" : "no service");
  } else {
    *out << (*loaded ? "token \"" + **loaded + "\"" : std::string("absent"));
  }
}
}  // namespace vumo::SecretStore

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

// Items as earlier versions and other programs wrote them: the released
// version called libsecret without a schema, as secret-tool does; libsecret
// with a schema adds an "xdg:schema" attribute. Each is found, read, replaced
// by one item of ours and removed.
// The attributes of every item that holds these, through libsecret; takes the table.
std::vector<std::map<std::string, std::string>> storedAttributes(GHashTable* table) {
  std::vector<std::map<std::string, std::string>> found;
  GError* error = nullptr;
  GList* items = secret_service_search_sync(nullptr, nullptr, table, SECRET_SEARCH_ALL, nullptr, &error);
  g_clear_error(&error);
  for (GList* item = items; item != nullptr; item = item->next) {
    GHashTable* attributes = secret_item_get_attributes(SECRET_ITEM(item->data));
    GHashTableIter at;
    gpointer key = nullptr;
    gpointer value = nullptr;
    std::map<std::string, std::string>& entry = found.emplace_back();
    g_hash_table_iter_init(&at, attributes);
    while (g_hash_table_iter_next(&at, &key, &value)) {
      entry[static_cast<const char*>(key)] = static_cast<const char*>(value);
    }
    g_hash_table_unref(attributes);
  }
  g_list_free_full(items, g_object_unref);
  g_hash_table_unref(table);
  return found;
}

TEST_F(SecretStoreKeyring, ItemsWrittenThroughLibsecretAreReadReplacedAndRemoved) {
  const auto attributes = [this] {
    GHashTable* table = g_hash_table_new(g_str_hash, g_str_equal);
    g_hash_table_insert(table, const_cast<char*>("service"), const_cast<char*>(service.c_str()));
    g_hash_table_insert(table, const_cast<char*>("account"), const_cast<char*>("api_token"));
    return table;
  };
  const auto released = [&](const char* token) {
    GHashTable* table = attributes();
    SecretValue* value = secret_value_new(token, -1, "text/plain");
    GError* error = nullptr;
    const bool stored = secret_service_store_sync(nullptr, nullptr, table, SECRET_COLLECTION_DEFAULT, "Vumo",
                                                  value, nullptr, &error);
    g_clear_error(&error);
    secret_value_unref(value);
    g_hash_table_unref(table);
    return stored;
  };
  const auto withSchema = [&](const char* token) {
    static const SecretSchema schema = [] {
      SecretSchema made{};
      made.name = "app.vumo.Agent.Token";
      made.flags = SECRET_SCHEMA_NONE;
      made.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
      made.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
      return made;
    }();
    GHashTable* table = attributes();
    GError* error = nullptr;
    const bool stored = secret_password_storev_sync(&schema, table, SECRET_COLLECTION_DEFAULT, "Vumo", token,
                                                    nullptr, &error);
    g_clear_error(&error);
    g_hash_table_unref(table);
    return stored;
  };
  const auto secretTool = [&](const char* token) {
    int status = -1;
    run("printf %s '" + std::string(token) + "' | secret-tool store --label=Vumo service '" + service +
            "' account api_token",
        &status);
    return status == 0;
  };
  const struct {
    const char* writer;
    std::function<bool(const char*)> write;
    const char* schema;  // the xdg:schema attribute it leaves, or none
  } writers[] = {
      {"the released version", released, nullptr},
      {"libsecret with a schema", withSchema, "app.vumo.Agent.Token"},
      {"secret-tool", secretTool, nullptr},
  };
  for (const auto& w : writers) {
    SCOPED_TRACE(w.writer);
    ASSERT_TRUE(w.write("earlier-token"));
    // secret-tool's listing leaves the schema out, so ask libsecret for the attributes.
    const auto written = storedAttributes(attributes());
    ASSERT_EQ(written.size(), 1U);
    EXPECT_EQ(written[0].count("xdg:schema") ? written[0].at("xdg:schema") : "none",
              w.schema ? w.schema : "none");

    EXPECT_EQ(SecretStore::load(service), "earlier-token");
    EXPECT_TRUE(SecretStore::save("replacing-token", service));
    const std::string replaced = search();
    EXPECT_EQ(countOccurrences(replaced, "\nlabel = "), 1) << replaced;
    EXPECT_NE(replaced.find("label = Vumo\n"), std::string::npos) << replaced;
    EXPECT_EQ(run("secret-tool lookup service '" + service + "' account api_token"), "replacing-token");

    ASSERT_TRUE(w.write("earlier-token"));
    SecretStore::remove(service);
    EXPECT_EQ(countOccurrences(search(), "\nlabel = "), 0) << search();
    EXPECT_EQ(SecretStore::load(service), std::nullopt);
  }
}

TEST_F(SecretStoreKeyring, BytesThatAreNotUtf8LoadAbsent) {
  run("printf '\\377\\376abc' | secret-tool store --label=other service '" + service + "' account api_token");
  ASSERT_EQ(countOccurrences(search(), "\nlabel = "), 1);
  EXPECT_EQ(SecretStore::load(service), std::nullopt);
}

// A collection of the test's own in the session's keyring, made and unlocked
// with a password through GNOME Keyring's interface for that (the standard one
// would prompt), so locking it leaves the login keyring, which other tests
// use at the same time, alone.
class OwnCollection {
 public:
  OwnCollection() {
    GError* error = nullptr;
    bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    g_clear_error(&error);
    if (bus_ == nullptr) return;
    if (GVariant* opened = call("/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "OpenSession",
                                g_variant_new("(sv)", "plain", g_variant_new_string("")))) {
      const gchar* session = nullptr;
      GVariant* output = nullptr;
      g_variant_get(opened, "(v&o)", &output, &session);
      session_ = session;
      g_variant_unref(output);
      g_variant_unref(opened);
    }
    GVariantBuilder properties;
    g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&properties, "{sv}", "org.freedesktop.Secret.Collection.Label",
                          g_variant_new_string(("vumo-test-" + std::to_string(getpid())).c_str()));
    if (GVariant* made = call("/org/freedesktop/secrets", internal, "CreateWithMasterPassword",
                              g_variant_new("(a{sv}@(oayays))", &properties, secret()))) {
      const gchar* path = nullptr;
      g_variant_get(made, "(&o)", &path);
      path_ = path;
      g_variant_unref(made);
    }
  }
  ~OwnCollection() {
    if (!path_.empty()) {
      if (GVariant* gone = call(path_.c_str(), "org.freedesktop.Secret.Collection", "Delete", nullptr)) {
        g_variant_unref(gone);
      }
    }
    if (bus_ != nullptr) g_object_unref(bus_);
  }
  const std::string& path() const { return path_; }

  bool lock() {
    GVariantBuilder objects;
    g_variant_builder_init(&objects, G_VARIANT_TYPE("ao"));
    g_variant_builder_add(&objects, "o", path_.c_str());
    return done(call("/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "Lock",
                     g_variant_new("(ao)", &objects)));
  }
  // As the desktop's unlock dialog would, with the password.
  bool unlock() {
    return done(call("/org/freedesktop/secrets", internal, "UnlockWithMasterPassword",
                     g_variant_new("(o@(oayays))", path_.c_str(), secret())));
  }

 private:
  static constexpr const char* internal = "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface";
  static constexpr const char* password = "vumo-test-collection";

  GVariant* secret() const {
    return g_variant_new("(o@ay@ays)", session_.empty() ? "/" : session_.c_str(),
                         g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, "", 0, 1),
                         g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, password, strlen(password), 1),
                         "text/plain");
  }
  GVariant* call(const char* path, const char* interface, const char* method, GVariant* parameters) const {
    GError* error = nullptr;
    GVariant* reply =
        g_dbus_connection_call_sync(bus_, "org.freedesktop.secrets", path, interface, method, parameters,
                                    nullptr, G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
    if (error != nullptr) {
      ADD_FAILURE() << method << ": " << error->message;
      g_clear_error(&error);
    }
    return reply;
  }
  static bool done(GVariant* reply) {
    if (reply == nullptr) return false;
    g_variant_unref(reply);
    return true;
  }

  GDBusConnection* bus_ = nullptr;
  std::string session_;
  std::string path_;
};

// A locked item is neither a missing one nor a missing store, and reading it
// never unlocks it; once it is unlocked from outside, it reads again.
TEST_F(SecretStoreKeyring, ALockedItemIsToldFromAMissingOne) {
  OwnCollection collection;
  ASSERT_FALSE(collection.path().empty());
  run("printf %s locked-token | secret-tool store --label=Vumo --collection='" + collection.path() +
      "' service '" + service + "' account api_token");
  ASSERT_EQ(SecretStore::load(service), "locked-token");
  ASSERT_TRUE(collection.lock());

  EXPECT_EQ(SecretStore::load(service), unexpected(SecretStore::Failure::locked));
  EXPECT_EQ(SecretStore::load(service + ".other"), std::nullopt);  // missing: no failure
  // Without a display the keyring's own prompt cannot appear: it is dismissed, and the item stays locked.
  EXPECT_FALSE(SecretStore::unlock(service));
  EXPECT_EQ(SecretStore::load(service), unexpected(SecretStore::Failure::locked));

  ASSERT_TRUE(collection.unlock());
  EXPECT_EQ(SecretStore::load(service), "locked-token");
  EXPECT_TRUE(SecretStore::unlock(service));  // nothing left to unlock
}

// --- Without a reachable Secret Service every call must come back at once. ---

// Runs in a child process started by the test below, with the environment it set.
TEST(SecretStoreChild, DISABLED_OperationsWithoutService) {
  const char* service = std::getenv("VUMO_SECRETSTORE_CHILD_SERVICE");
  if (service == nullptr) {
    GTEST_SKIP() << "only run as a child of SecretStoreUnreachable";
  }
  // Said as such, not as a missing token.
  EXPECT_EQ(SecretStore::load(service), unexpected(SecretStore::Failure::noService));
  EXPECT_FALSE(SecretStore::save("secret", service));  // and says so
  EXPECT_EQ(SecretStore::load(service), unexpected(SecretStore::Failure::noService));
  EXPECT_FALSE(SecretStore::unlock(service));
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
  test::BareBus bus(dir.path());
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

// The store waits for the Secret Service in an event loop of the calling
// thread, which a Qt application provides.
int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
