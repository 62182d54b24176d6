// The Linux keychain: the Secret Service API through libsecret. One generic password item
// per secret in the default collection, found by the attributes service and account.
//
// Two faults of the platform are handled here rather than in the store:
// - a frozen or hung service makes libsecret wait for D-Bus's own 25 s timeout, sometimes
//   twice; every call here runs under a GCancellable that a timer cancels after 5 s;
// - with the default collection locked, a lookup finds nothing (or only a locked item that
//   libsecret would try to unlock through a password prompt). The calls below never ask
//   for an unlock: a locked item, or finding nothing while the default collection is
//   locked, answers "keychain is locked" instead of "missing".
#include "secrets/keychain_client.hpp"

#include "orvex/deployment.hpp"

#define SECRET_API_SUBJECT_TO_CHANGE
#include <libsecret/secret.h>

#include <fmt/format.h>

#include <array>
#include <string_view>
#include <thread>

namespace orvex::secrets {
namespace {

constexpr guint k_deadline_seconds = 5;
constexpr const char* k_default_collection = "/org/freedesktop/secrets/aliases/default";
const std::string k_timeout_text = fmt::format("keychain did not answer within {} s", k_deadline_seconds);
constexpr const char* k_locked_text = "keychain is locked";

// The item schema: service = the application identifier, account = the secret name. Items
// written by other tools without a schema name still match.
const SecretSchema* item_schema() {
  static const SecretSchema schema = [] {
    SecretSchema s{};
    s.name = deployment::app_id.data();  // a string literal: NUL-terminated
    s.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
    s.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
    s.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return s;
  }();
  return &schema;
}

// Owning wrappers for the few GLib objects used here.
struct ErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;
template <typename T>
struct ObjectUnref {
  void operator()(T* o) const { g_object_unref(o); }
};
struct StrvFree {
  void operator()(gchar** v) const { g_strfreev(v); }
};
using StrvPtr = std::unique_ptr<gchar*, StrvFree>;
struct HashUnref {
  void operator()(GHashTable* t) const { g_hash_table_unref(t); }
};
using HashPtr = std::unique_ptr<GHashTable, HashUnref>;
struct ValueUnref {
  void operator()(SecretValue* v) const { secret_value_unref(v); }
};
using ValuePtr = std::unique_ptr<SecretValue, ValueUnref>;
struct VariantUnref {
  void operator()(GVariant* v) const { g_variant_unref(v); }
};
using VariantPtr = std::unique_ptr<GVariant, VariantUnref>;

// A GLib main loop on its own thread whose only job is to fire deadlines.
class DeadlineTimer {
 public:
  DeadlineTimer()
      : context_(g_main_context_new()), loop_(g_main_loop_new(context_, FALSE)),
        thread_([this] {
          g_main_context_push_thread_default(context_);
          g_main_loop_run(loop_);
          g_main_context_pop_thread_default(context_);
        }) {}
  ~DeadlineTimer() {
    // Quit from inside the loop so a quit that lands before the loop starts is not lost.
    GSource* quit = g_idle_source_new();
    g_source_set_callback(
        quit, [](gpointer loop) { g_main_loop_quit(static_cast<GMainLoop*>(loop)); return G_SOURCE_REMOVE; },
        loop_, nullptr);
    g_source_attach(quit, context_);
    g_source_unref(quit);
    thread_.join();
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
  }
  DeadlineTimer(const DeadlineTimer&) = delete;
  DeadlineTimer& operator=(const DeadlineTimer&) = delete;

  // Cancels `cancellable` when the deadline passes, unless disarmed before.
  GSource* arm(GCancellable* cancellable) {
    GSource* source = g_timeout_source_new_seconds(k_deadline_seconds);
    g_source_set_callback(
        source, [](gpointer c) { g_cancellable_cancel(static_cast<GCancellable*>(c)); return G_SOURCE_REMOVE; },
        g_object_ref(cancellable), g_object_unref);
    g_source_attach(source, context_);
    return source;
  }
  static void disarm(GSource* source) {
    g_source_destroy(source);
    g_source_unref(source);
  }

 private:
  GMainContext* context_;
  GMainLoop* loop_;
  std::thread thread_;
};

// One bounded keychain call: a fresh cancellable under a running deadline.
class Deadline {
 public:
  explicit Deadline(DeadlineTimer& timer) : cancellable_(g_cancellable_new()), source_(timer.arm(cancellable_.get())) {}
  ~Deadline() { DeadlineTimer::disarm(source_); }
  Deadline(const Deadline&) = delete;
  Deadline& operator=(const Deadline&) = delete;
  GCancellable* cancellable() const { return cancellable_.get(); }

 private:
  std::unique_ptr<GCancellable, ObjectUnref<GCancellable>> cancellable_;
  GSource* source_;
};

// The text of a failed call. Cancellation only ever comes from the deadline.
std::string error_text(const GError* error) {
  if (!error) return "keychain call failed";
  if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) return k_timeout_text;
  if (g_error_matches(error, SECRET_ERROR, SECRET_ERROR_IS_LOCKED)) return k_locked_text;
  return error->message;
}

// The error names that mean "there is no default collection at all".
bool is_missing_object(const GError* error) {
  if (!g_dbus_error_is_remote_error(error)) return false;
  gchar* name = g_dbus_error_get_remote_error(error);
  constexpr std::array<std::string_view, 5> missing = {
      "org.freedesktop.Secret.Error.NoSuchObject", "org.freedesktop.DBus.Error.UnknownObject",
      "org.freedesktop.DBus.Error.UnknownMethod", "org.freedesktop.DBus.Error.UnknownInterface",
      "org.freedesktop.DBus.Error.UnknownProperty"};
  bool result = false;
  for (std::string_view m : missing) result = result || m == name;
  g_free(name);
  return result;
}

class SecretServiceEntry final : public KeychainEntry {
 public:
  SecretServiceEntry(DeadlineTimer& timer, std::string service, std::string account)
      : timer_(timer), service_(std::move(service)), account_(std::move(account)) {}

  std::expected<std::optional<std::string>, std::string> get_password() override {
    Deadline deadline(timer_);
    auto service = connect(deadline);
    if (!service) return std::unexpected(service.error());
    auto found = search(service->get(), deadline);
    if (!found) return std::unexpected(found.error());
    auto& [unlocked, locked] = *found;
    if (!unlocked || !unlocked.get()[0]) {
      if (locked && locked.get()[0]) return std::unexpected(k_locked_text);
      auto is_locked = default_collection_locked(service->get(), deadline);
      if (!is_locked) return std::unexpected(is_locked.error());
      if (*is_locked) return std::unexpected(k_locked_text);
      return std::nullopt;
    }
    GError* raw_error = nullptr;
    ValuePtr value(secret_service_get_secret_for_dbus_path_sync(service->get(), unlocked.get()[0],
                                                                deadline.cancellable(), &raw_error));
    ErrorPtr error(raw_error);
    if (error) return std::unexpected(error_text(error.get()));
    if (!value) return std::nullopt;  // the item went away between the search and the read
    gsize length = 0;
    const gchar* bytes = secret_value_get(value.get(), &length);
    return std::string(bytes, length);
  }

  std::expected<void, std::string> set_password(std::string_view password) override {
    Deadline deadline(timer_);
    auto service = connect(deadline);
    if (!service) return std::unexpected(service.error());
    auto is_locked = default_collection_locked(service->get(), deadline);
    if (!is_locked) return std::unexpected(is_locked.error());
    if (*is_locked) return std::unexpected(k_locked_text);

    HashPtr properties(g_hash_table_new_full(g_str_hash, g_str_equal, nullptr,
                                             reinterpret_cast<GDestroyNotify>(g_variant_unref)));
    const std::string label = fmt::format("{} secret \"{}\"", deployment::product_name, account_);
    g_hash_table_insert(properties.get(), const_cast<char*>("org.freedesktop.Secret.Item.Label"),
                        g_variant_ref_sink(g_variant_new_string(label.c_str())));
    GVariantBuilder attributes;
    g_variant_builder_init(&attributes, G_VARIANT_TYPE("a{ss}"));
    g_variant_builder_add(&attributes, "{ss}", "service", service_.c_str());
    g_variant_builder_add(&attributes, "{ss}", "account", account_.c_str());
    g_hash_table_insert(properties.get(), const_cast<char*>("org.freedesktop.Secret.Item.Attributes"),
                        g_variant_ref_sink(g_variant_builder_end(&attributes)));
    ValuePtr value(secret_value_new(password.data(), static_cast<gssize>(password.size()), "text/plain"));

    GError* raw_error = nullptr;
    gchar* path = secret_service_create_item_dbus_path_sync(service->get(), k_default_collection, properties.get(),
                                                            value.get(), SECRET_ITEM_CREATE_REPLACE,
                                                            deadline.cancellable(), &raw_error);
    ErrorPtr error(raw_error);
    g_free(path);
    if (error) return std::unexpected(error_text(error.get()));
    return {};
  }

  std::expected<bool, std::string> delete_password() override {
    Deadline deadline(timer_);
    auto service = connect(deadline);
    if (!service) return std::unexpected(service.error());
    auto found = search(service->get(), deadline);
    if (!found) return std::unexpected(found.error());
    auto& [unlocked, locked] = *found;
    if (locked && locked.get()[0]) return std::unexpected(k_locked_text);
    bool deleted = false;
    for (gchar** path = unlocked ? unlocked.get() : nullptr; path && *path; ++path) {
      GError* raw_error = nullptr;
      secret_service_delete_item_dbus_path_sync(service->get(), *path, deadline.cancellable(), &raw_error);
      ErrorPtr error(raw_error);
      if (error) return std::unexpected(error_text(error.get()));
      deleted = true;
    }
    if (deleted) return true;
    auto is_locked = default_collection_locked(service->get(), deadline);
    if (!is_locked) return std::unexpected(is_locked.error());
    if (*is_locked) return std::unexpected(k_locked_text);
    return false;
  }

 private:
  using ServicePtr = std::unique_ptr<SecretService, ObjectUnref<SecretService>>;
  struct Found {
    StrvPtr unlocked;
    StrvPtr locked;
  };

  // The process's shared connection to the service, with an open session.
  static std::expected<ServicePtr, std::string> connect(const Deadline& deadline) {
    GError* raw_error = nullptr;
    ServicePtr service(secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, deadline.cancellable(), &raw_error));
    ErrorPtr error(raw_error);
    if (error || !service) return std::unexpected(error_text(error.get()));
    return service;
  }

  std::expected<Found, std::string> search(SecretService* service, const Deadline& deadline) const {
    HashPtr attributes(secret_attributes_build(item_schema(), "service", service_.c_str(), "account",
                                               account_.c_str(), nullptr));
    gchar** unlocked = nullptr;
    gchar** locked = nullptr;
    GError* raw_error = nullptr;
    secret_service_search_for_dbus_paths_sync(service, item_schema(), attributes.get(), deadline.cancellable(),
                                              &unlocked, &locked, &raw_error);
    Found found{StrvPtr(unlocked), StrvPtr(locked)};
    ErrorPtr error(raw_error);
    if (error) return std::unexpected(error_text(error.get()));
    return found;
  }

  // Whether the default collection is locked; false when there is none.
  static std::expected<bool, std::string> default_collection_locked(SecretService* service,
                                                                    const Deadline& deadline) {
    GDBusProxy* proxy = G_DBUS_PROXY(service);
    GError* raw_error = nullptr;
    VariantPtr reply(g_dbus_connection_call_sync(
        g_dbus_proxy_get_connection(proxy), g_dbus_proxy_get_name(proxy), k_default_collection,
        "org.freedesktop.DBus.Properties", "Get", g_variant_new("(ss)", "org.freedesktop.Secret.Collection", "Locked"),
        G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, -1, deadline.cancellable(), &raw_error));
    ErrorPtr error(raw_error);
    if (error) {
      if (is_missing_object(error.get())) return false;
      return std::unexpected(error_text(error.get()));
    }
    GVariant* boxed = nullptr;
    g_variant_get(reply.get(), "(v)", &boxed);
    VariantPtr locked(boxed);
    if (!g_variant_is_of_type(locked.get(), G_VARIANT_TYPE_BOOLEAN))
      return std::unexpected("keychain answered an unexpected lock state");
    return g_variant_get_boolean(locked.get()) != FALSE;
  }

  DeadlineTimer& timer_;
  std::string service_;
  std::string account_;
};

class SecretServiceClient final : public KeychainClient {
 public:
  std::expected<std::unique_ptr<KeychainEntry>, std::string> entry(std::string_view service,
                                                                   std::string_view account) override {
    return std::make_unique<SecretServiceEntry>(timer_, std::string(service), std::string(account));
  }

 private:
  DeadlineTimer timer_;
};

}  // namespace

std::unique_ptr<KeychainClient> make_system_keychain_client() { return std::make_unique<SecretServiceClient>(); }

}  // namespace orvex::secrets
