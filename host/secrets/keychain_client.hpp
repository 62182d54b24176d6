#pragma once
#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace orvex::secrets {

// What every call answers while the default collection is locked (instead of "missing").
inline constexpr std::string_view k_keychain_locked = "keychain is locked";

// How long an unlock waits for the user to answer the system's prompt.
inline constexpr std::chrono::seconds k_unlock_bound{120};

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

// The system keychain. Made once per process; the item calls are made from one thread at a
// time, and `unlock` may run on another thread alongside them.
class KeychainClient {
 public:
  virtual ~KeychainClient() = default;

  // A handle on the item (service, account); it may be kept and reused.
  virtual std::expected<std::unique_ptr<KeychainEntry>, std::string> entry(std::string_view service,
                                                                           std::string_view account) = 0;

  // Asks the system to unlock the default collection. The system shows its own prompt and
  // the call waits for the user, up to the client's unlock bound, or until `stop` is
  // requested. Success means the collection is unlocked now (also when it was not locked).
  // A prompt that is still up when the call stops waiting stays up for the user; the next
  // unlock waits on that one instead of asking again. Errors:
  //   "keychain is locked: the unlock prompt was dismissed"
  //   "keychain is locked: the unlock prompt got no answer within <bound> s"
  //   "keychain is locked: the app shut down before the unlock prompt was answered"
  // or the keychain client's own text.
  virtual std::expected<void, std::string> unlock(std::stop_token stop) = 0;
};

// The platform's keychain: the Secret Service (libsecret) on Linux. Each item call gives up
// after 5 s with "keychain did not answer within 5 s"; a locked default collection answers
// "keychain is locked" instead of reporting an item as missing, and only `unlock` ever
// prompts. `unlock_bound` is shortened by tests only.
std::unique_ptr<KeychainClient> make_system_keychain_client(std::chrono::seconds unlock_bound = k_unlock_bound);

}  // namespace orvex::secrets
