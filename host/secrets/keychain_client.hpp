#pragma once
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace orvex::secrets {

// One keychain item, addressed by service and account. Every call blocks and is bounded by
// the client's deadline; failures are texts meant for the command surface and never quote
// the password.
class KeychainEntry {
 public:
  virtual ~KeychainEntry() = default;

  // The item's password; std::nullopt when the keychain has no such item.
  virtual std::expected<std::optional<std::string>, std::string> get_password() = 0;

  // Creates the item, or replaces its whole content when it exists.
  virtual std::expected<void, std::string> set_password(std::string_view password) = 0;

  // Removes the item; false when there was none.
  virtual std::expected<bool, std::string> delete_password() = 0;
};

// The system keychain. Made once per process and used from one thread at a time.
class KeychainClient {
 public:
  virtual ~KeychainClient() = default;

  // A handle on the item (service, account); it may be kept and reused.
  virtual std::expected<std::unique_ptr<KeychainEntry>, std::string> entry(std::string_view service,
                                                                           std::string_view account) = 0;
};

// The platform's keychain: the Secret Service (libsecret) on Linux. Each call gives up after
// 5 s with "keychain did not answer within 5 s"; a locked default collection answers
// "keychain is locked" instead of reporting an item as missing.
std::unique_ptr<KeychainClient> make_system_keychain_client();

}  // namespace orvex::secrets
