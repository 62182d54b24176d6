// The Linux keychain: the Secret Service API through libsecret. One generic password item
// per secret in the default collection, found by the attributes service and account.
//
// Two faults of the platform are handled here rather than in the store:
// - a frozen or hung service makes libsecret wait for D-Bus's own 25 s timeout, sometimes
//   twice; every call here runs under a GCancellable that a timer cancels after 5 s;
// - with the default collection locked, a lookup finds nothing (or only a locked item that
//   libsecret would try to unlock through a password prompt). The item calls below never
//   ask for an unlock: a locked item, or finding nothing while the default collection is
//   locked, answers "keychain is locked" instead of "missing".
//
// Only `unlock` prompts (secret_service_unlock.cpp).
#include "secrets/keychain_client.hpp"

#include "orvex/deployment.hpp"
#include "secrets/secret_service_glib.hpp"
#include "secrets/secret_service_unlock.hpp"

#include <fmt/format.h>

#include <string_view>

namespace orvex::secrets {
namespace {

using namespace backend;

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

class SecretServiceEntry final : public KeychainEntry {
 public:
  SecretServiceEntry(DeadlineTimer& timer, std::string service, std::string account)
      : timer_(timer), service_(std::move(service)), account_(std::move(account)) {}

  std::expected<std::optional<std::string>, std::string> get_password() override {
    Deadline deadline(timer_);
    auto service = connect(deadline.cancellable());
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
    auto service = connect(deadline.cancellable());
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
    auto service = connect(deadline.cancellable());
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
  struct Found {
    StrvPtr unlocked;
    StrvPtr locked;
  };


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

  DeadlineTimer& timer_;
  std::string service_;
  std::string account_;
};

class SecretServiceClient final : public KeychainClient {
 public:
  explicit SecretServiceClient(std::chrono::seconds unlock_bound) : unlock_(timer_, unlock_bound) {}

  std::expected<std::unique_ptr<KeychainEntry>, std::string> entry(std::string_view service,
                                                                   std::string_view account) override {
    return std::make_unique<SecretServiceEntry>(timer_, std::string(service), std::string(account));
  }

  std::expected<void, std::string> unlock(std::stop_token stop) override { return unlock_.unlock(stop); }

 private:
  DeadlineTimer timer_;  // first in, last out: the unlock listens on its loop
  ServiceUnlock unlock_;
};

}  // namespace

std::unique_ptr<KeychainClient> make_system_keychain_client(std::chrono::seconds unlock_bound) {
  return std::make_unique<SecretServiceClient>(unlock_bound);
}

}  // namespace orvex::secrets
