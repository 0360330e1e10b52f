#include <gio/gio.h>
#include <libsecret/secret.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>

#include "linux/SecretStore.h"

namespace vumo::SecretStore {

namespace {

constexpr const char* secretsBusName = "org.freedesktop.secrets";
constexpr const char* account = "api_token";
constexpr const char* label = "Vumo";
// Only for reaching the bus and the questions we ask the bus daemon itself;
// they are answered at once or never.
constexpr int busQueryTimeoutMs = 1000;

struct GObjectDeleter {
  void operator()(gpointer object) const { g_object_unref(object); }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectDeleter>;

struct HashTableDeleter {
  void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
struct VariantDeleter {
  void operator()(GVariant* variant) const { g_variant_unref(variant); }
};
struct ValueDeleter {
  void operator()(SecretValue* value) const { secret_value_unref(value); }
};
using VariantPtr = std::unique_ptr<GVariant, VariantDeleter>;

// GLib would autolaunch a private bus daemon when no session bus is known,
// which then outlives us; without a bus there is no secret store to reach.
bool sessionBusKnown() {
  if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address != nullptr && *address != '\0') {
    return true;
  }
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::error_code ignored;
  return runtime != nullptr && *runtime != '\0' &&
         std::filesystem::is_socket(std::filesystem::path(runtime) / "bus", ignored);
}

// Cancels a GCancellable when the bound passes, unless destroyed first.
class CancelAfter {
 public:
  CancelAfter(GCancellable* cancellable, std::chrono::milliseconds bound)
      : thread_([cancellable, bound](std::stop_token stop) {
          std::mutex mutex;
          std::condition_variable_any wake;
          std::unique_lock lock(mutex);
          if (!wake.wait_for(lock, stop, bound, [] { return false; }) && !stop.stop_requested()) {
            g_cancellable_cancel(cancellable);
          }
        }) {}

 private:
  std::jthread thread_;
};

// A GCancellable that a stop request cancels, for as long as it lives.
class StopCancels {
 public:
  explicit StopCancels(std::stop_token stop)
      : cancellable_(g_cancellable_new()), onStop_(std::move(stop), Cancel{cancellable_.get()}) {}
  GCancellable* get() const { return cancellable_.get(); }

 private:
  struct Cancel {
    GCancellable* cancellable;
    void operator()() const { g_cancellable_cancel(cancellable); }
  };
  GObjectPtr<GCancellable> cancellable_;
  std::stop_callback<Cancel> onStop_;
};

// A bus that accepts the connection but never finishes the handshake would
// otherwise hold us forever.
GObjectPtr<GDBusConnection> sessionBus() {
  GObjectPtr<GCancellable> cancellable(g_cancellable_new());
  GError* error = nullptr;
  GDBusConnection* bus = nullptr;
  {
    CancelAfter timer(cancellable.get(), std::chrono::milliseconds(busQueryTimeoutMs));
    bus = g_bus_get_sync(G_BUS_TYPE_SESSION, cancellable.get(), &error);
  }
  g_clear_error(&error);
  return GObjectPtr<GDBusConnection>(bus);
}

VariantPtr askBus(GDBusConnection* bus, const char* method, GVariant* parameters, const char* replyType) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", method, parameters,
      G_VARIANT_TYPE(replyType), G_DBUS_CALL_FLAGS_NONE, busQueryTimeoutMs, nullptr, &error);
  g_clear_error(&error);
  return VariantPtr(reply);
}

// libsecret's calls wait without a bound for the service to be activated and
// for an unlock prompt to be answered. Waiting for the user is right; waiting
// for a service that does not exist is not. So ask the bus first whether
// anyone owns, or could be started for, the secrets name: that answer comes
// at once, and only then hand over to libsecret.
bool secretServiceReachable() {
  if (!sessionBusKnown()) {
    return false;
  }
  auto bus = sessionBus();
  if (!bus) {
    return false;
  }
  // The default for the shared connection is to end the process when the bus goes away.
  g_dbus_connection_set_exit_on_close(bus.get(), FALSE);

  if (auto owned = askBus(bus.get(), "NameHasOwner", g_variant_new("(s)", secretsBusName), "(b)")) {
    gboolean hasOwner = FALSE;
    g_variant_get(owned.get(), "(b)", &hasOwner);
    if (hasOwner) {
      return true;
    }
  }
  auto activatable = askBus(bus.get(), "ListActivatableNames", nullptr, "(as)");
  if (!activatable) {
    return false;
  }
  GVariantIter* names = nullptr;
  g_variant_get(activatable.get(), "(as)", &names);
  bool found = false;
  const gchar* name = nullptr;
  while (!found && g_variant_iter_next(names, "&s", &name)) {
    found = g_strcmp0(name, secretsBusName) == 0;
  }
  g_variant_iter_free(names);
  return found;
}

// The Secret Service itself, never libsecret's local-file backend.
GObjectPtr<SecretService> secretService(GCancellable* cancellable) {
  if (!secretServiceReachable()) {
    return nullptr;
  }
  GError* error = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, cancellable, &error);
  g_clear_error(&error);
  return GObjectPtr<SecretService>(service);
}

std::unique_ptr<GHashTable, HashTableDeleter> attributes(const std::string& service) {
  std::unique_ptr<GHashTable, HashTableDeleter> table(
      g_hash_table_new_full(g_str_hash, g_str_equal, nullptr, g_free));
  g_hash_table_insert(table.get(), const_cast<char*>("service"), g_strdup(service.c_str()));
  g_hash_table_insert(table.get(), const_cast<char*>("account"), g_strdup(account));
  return table;
}

struct ItemListDeleter {
  void operator()(GList* items) const { g_list_free_full(items, g_object_unref); }
};
using ItemList = std::unique_ptr<GList, ItemListDeleter>;

// Every item under the attributes, locked or not, without unlocking any. An
// empty list is a null pointer; absent when the service did not answer.
std::optional<ItemList> search(SecretService* secrets, const std::string& service,
                               GCancellable* cancellable) {
  auto attrs = attributes(service);
  GError* error = nullptr;
  GList* items =
      secret_service_search_sync(secrets, nullptr, attrs.get(), SECRET_SEARCH_ALL, cancellable, &error);
  if (error != nullptr) {
    g_clear_error(&error);
    g_list_free_full(items, g_object_unref);
    return std::nullopt;
  }
  return ItemList(items);
}

// The item's secret when it is readable UTF-8.
std::optional<std::string> secretOf(SecretItem* item, GCancellable* cancellable) {
  GError* error = nullptr;
  if (!secret_item_load_secret_sync(item, cancellable, &error)) {
    g_clear_error(&error);
    return std::nullopt;
  }
  std::unique_ptr<SecretValue, ValueDeleter> value(secret_item_get_secret(item));
  if (!value) {
    return std::nullopt;
  }
  gsize length = 0;
  const gchar* bytes = secret_value_get(value.get(), &length);
  if (bytes == nullptr || !g_utf8_validate(bytes, static_cast<gssize>(length), nullptr)) {
    return std::nullopt;
  }
  return std::string(bytes, length);
}

void removeAll(SecretService* secrets, GHashTable* attrs, GCancellable* cancellable) {
  GError* error = nullptr;
  // Locked items count too: left behind, they would turn into a second item.
  GList* items = secret_service_search_sync(
      secrets, nullptr, attrs, static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK),
      cancellable, &error);
  g_clear_error(&error);
  for (GList* item = items; item != nullptr; item = item->next) {
    secret_item_delete_sync(SECRET_ITEM(item->data), cancellable, &error);
    g_clear_error(&error);
  }
  g_list_free_full(items, g_object_unref);
}

}  // namespace

Expected<std::optional<std::string>, Failure> load(std::string_view service, std::stop_token stop) {
  const StopCancels cancel(std::move(stop));
  auto secrets = secretService(cancel.get());
  if (!secrets) {
    return unexpected(Failure::noService);
  }
  auto found = search(secrets.get(), std::string(service), cancel.get());
  if (!found) {
    return unexpected(Failure::noService);
  }
  bool locked = false;
  for (GList* entry = found->get(); entry != nullptr; entry = entry->next) {
    auto* item = SECRET_ITEM(entry->data);
    if (secret_item_get_locked(item)) {
      locked = true;
    } else if (auto token = secretOf(item, cancel.get())) {
      return token;
    }
  }
  if (locked) {
    return unexpected(Failure::locked);
  }
  return std::nullopt;
}

bool save(std::string_view token, std::string_view service, std::stop_token stop) {
  const StopCancels cancel(std::move(stop));
  auto secrets = secretService(cancel.get());
  if (!secrets) {
    return false;
  }
  auto attrs = attributes(std::string(service));
  removeAll(secrets.get(), attrs.get(), cancel.get());
  std::unique_ptr<SecretValue, ValueDeleter> value(
      secret_value_new(token.empty() ? "" : token.data(), static_cast<gssize>(token.size()), "text/plain"));
  GError* error = nullptr;
  const gboolean stored =
      secret_service_store_sync(secrets.get(), nullptr, attrs.get(), SECRET_COLLECTION_DEFAULT, label,
                                value.get(), cancel.get(), &error);
  g_clear_error(&error);
  return stored == TRUE;
}

void remove(std::string_view service, std::stop_token stop) {
  const StopCancels cancel(std::move(stop));
  auto secrets = secretService(cancel.get());
  if (!secrets) {
    return;
  }
  auto attrs = attributes(std::string(service));
  removeAll(secrets.get(), attrs.get(), cancel.get());
}

bool unlock(std::string_view service, std::stop_token stop) {
  auto secrets = secretService(nullptr);
  if (!secrets) {
    return false;
  }
  auto found = search(secrets.get(), std::string(service), nullptr);
  if (!found) {
    return false;
  }
  GList* locked = nullptr;
  for (GList* entry = found->get(); entry != nullptr; entry = entry->next) {
    if (secret_item_get_locked(SECRET_ITEM(entry->data))) {
      locked = g_list_prepend(locked, entry->data);
    }
  }
  if (locked == nullptr) {
    return true;
  }
  // The service unlocks the collection an item is in; its prompt is answered
  // by the user, so the wait has no bound but the caller's stop.
  GObjectPtr<GCancellable> cancellable(g_cancellable_new());
  std::stop_callback dismiss(stop, [&cancellable] { g_cancellable_cancel(cancellable.get()); });
  GError* error = nullptr;
  GList* unlocked = nullptr;
  const gint count = secret_service_unlock_sync(secrets.get(), locked, cancellable.get(), &unlocked, &error);
  g_clear_error(&error);
  const bool all = count >= 0 && g_list_length(unlocked) == g_list_length(locked);
  g_list_free_full(unlocked, g_object_unref);
  g_list_free(locked);
  return all;
}

}  // namespace vumo::SecretStore
