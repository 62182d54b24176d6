#pragma once
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "secrets/keychain_client.hpp"
#include "secrets/stored_secret.hpp"

namespace orvex::secrets {

class KeychainWorker;
class UnlockPrompt;

// The only code that touches the keychain. It holds three named secrets ("ai", "ai_probe",
// "session"), each one keychain item whose password is the StoredSecret text.
//
// Every keychain call runs, in order, on one thread the store owns; the blocking
// operations below may be called from any thread (a blocking pool, never the UI thread)
// and wait for that thread. A name outside the three is refused on the caller's thread
// before any keychain work. The `*_async` forms return at once and call `done` on the
// keychain thread (at once on the caller's thread when the name or credential is refused;
// on the unlock prompt's thread when a write's unlock failed); a `done` may call the store
// again, blocking forms included.
//
// A locked keychain is an error ("keychain is locked"), never "absent", and nothing but a
// write the user started (WhenLocked::ask_user) ever asks to unlock it. Such a write meets
// a locked keychain by asking the system to unlock it: the system's prompt waits for the
// user on a thread of its own (up to 2 min), the keychain thread serves other calls
// meanwhile, writes that arrive during the prompt share it, and once unlocked the write is
// made. The user dismissing the prompt, or not answering it in time, is the write's error;
// an unanswered prompt stays up for the user (it is never dismissed from here) and the
// next such write waits on it.
//
// Error texts: "unknown secret name" + the quoted name; "secret store lock poisoned" after
// a keychain call failed abnormally; "secret task failed: <reason>" for that abnormal
// failure itself or a call dropped at shut-down; otherwise the keychain client's text
// (the unlock's included) or the JSON parser's message. None of them ever contains a
// credential.
class SecretStore : public std::enable_shared_from_this<SecretStore> {
 public:
  template <typename T>
  using Result = std::expected<T, std::string>;
  using Done = std::function<void(Result<void>)>;
  using ReadDone = std::function<void(Result<std::optional<StoredSecret>>)>;
  // How a write meets a locked keychain: it fails, or (for writes the user started) it asks
  // the system to unlock the keychain first.
  enum class WhenLocked { fail, ask_user };

  static std::shared_ptr<SecretStore> create(std::unique_ptr<KeychainClient> client);
  ~SecretStore();  // lets a running call finish; queued calls fail with "secret task failed: …"
  SecretStore(const SecretStore&) = delete;
  SecretStore& operator=(const SecretStore&) = delete;

  // Stores {"meta":…,"credential":…}, creating the item or replacing all of it.
  // `credential_json` is any one JSON value, as text.
  Result<void> set(std::string_view name, std::string_view credential_json, const Meta& meta,
                   WhenLocked when_locked = WhenLocked::fail);
  // The record, std::nullopt when nothing is stored, or an error (a corrupt item: the
  // parser's message; the item stays as it is).
  Result<std::optional<StoredSecret>> read(std::string_view name);
  // `read` without the credential.
  Result<std::optional<Meta>> meta(std::string_view name);
  // Deletes the item; success also when nothing was stored. Never parses the item.
  Result<void> remove(std::string_view name);

  void set_async(std::string_view name, std::string_view credential_json, const Meta& meta, Done done,
                 WhenLocked when_locked = WhenLocked::fail);
  void read_async(std::string_view name, ReadDone done);
  void remove_async(std::string_view name, Done done);

 private:
  struct Entries;
  explicit SecretStore(std::unique_ptr<KeychainClient> client);
  auto set_task(std::string_view name, std::string_view credential_json, const Meta& meta)
      -> Result<std::function<Result<void>()>>;
  auto read_task(std::string_view name) -> Result<std::function<Result<std::optional<StoredSecret>>()>>;
  auto remove_task(std::string_view name) -> Result<std::function<Result<void>()>>;
  template <typename T>
  void submit(std::function<T()> call, std::function<void(T)> done);
  template <typename T>
  T run_blocking(std::function<T()> call);
  void ask_to_unlock(std::function<void(std::expected<void, std::string>)> done);

  std::shared_ptr<Entries> entries_;
  std::unique_ptr<KeychainWorker> worker_;
  std::unique_ptr<UnlockPrompt> prompt_;
};

// The start-up clean-up: deletes "ai_probe" in the background so a staged candidate never
// survives a restart. Returns at once; a failure is logged as a warning on the "startup"
// logger. `done`, if given, runs on the keychain thread when the deletion has ended.
void clear_stale_probe_secret(SecretStore& store, std::function<void()> done = {});

}  // namespace orvex::secrets
