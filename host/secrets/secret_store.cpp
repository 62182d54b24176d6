#include "secrets/secret_store.hpp"

#include "log/logging.hpp"
#include "orvex/deployment.hpp"
#include "secrets/keychain_worker.hpp"
#include "secrets/secret_names.hpp"
#include "secrets/unlock_prompt.hpp"

#include <spdlog/logger.h>

#include <future>
#include <map>
#include <mutex>

namespace orvex::secrets {

// ENTRIES: the keychain handle of each name, made on first use and kept for the life of the
// store, behind the one lock that every keychain call holds for its whole duration.
struct SecretStore::Entries {
  explicit Entries(std::unique_ptr<KeychainClient> c) : client(std::move(c)) {}

  template <typename T, typename Call>
  Result<T> with_entry(std::string_view name, Call&& call) {
    std::unique_lock lock(mutex);
    if (poisoned) return std::unexpected("secret store lock poisoned");
    try {
      auto handle = handles.find(name);
      if (handle == handles.end()) {
        auto made = client->entry(deployment::app_id, name);
        if (!made) return std::unexpected(made.error());
        handle = handles.emplace(std::string(name), std::move(*made)).first;
      }
      return call(*handle->second);
    } catch (...) {
      // The holder failed abnormally: nobody can tell what state the keychain call left.
      poisoned = true;
      throw;
    }
  }

  std::unique_ptr<KeychainClient> client;  // outlives the handles it made
  std::mutex mutex;
  bool poisoned = false;
  std::map<std::string, std::unique_ptr<KeychainEntry>, std::less<>> handles;
};

namespace {

constexpr std::string_view k_shut_down = "the secret store shut down before the call ran";

template <typename T>
T task_failed(std::string_view reason) {
  return T(std::unexpected("secret task failed: " + std::string(reason)));
}

bool is_locked(const SecretStore::Result<void>& result) { return !result && result.error() == k_keychain_locked; }

// Answers a write whose completion runs outside `submit` (after an unlock); a throwing
// completion is logged, never a crash.
void finish(const SecretStore::Done& done, SecretStore::Result<void> result) {
  if (!done) return;
  try {
    done(std::move(result));
  } catch (...) {
    orvex::log::get("secrets")->warn("a secret store completion handler failed");
  }
}

// Runs one keychain task; an exception escaping it is the task failing, never a crash.
template <typename T>
T guarded(const std::function<T()>& call) {
  try {
    return call();
  } catch (const std::exception& e) {
    orvex::log::get("secrets")->warn("a keychain task failed abnormally");
    return task_failed<T>(e.what());
  } catch (...) {
    orvex::log::get("secrets")->warn("a keychain task failed abnormally");
    return task_failed<T>("unknown failure");
  }
}

}  // namespace

SecretStore::SecretStore(std::unique_ptr<KeychainClient> client)
    : entries_(std::make_shared<Entries>(std::move(client))), worker_(std::make_unique<KeychainWorker>()) {
  // The unlock waits for a person, so it holds neither the keychain thread nor the ENTRIES
  // lock: the other calls go on meanwhile (and find the keychain still locked).
  prompt_ = std::make_unique<UnlockPrompt>([entries = entries_](std::stop_token stop) {
    return guarded<UnlockPrompt::Result>([&] { return entries->client->unlock(stop); });
  });
}

// The unlock goes first: it stops waiting, and the writes waiting for it fail before the
// keychain thread stops.
SecretStore::~SecretStore() {
  prompt_.reset();
  worker_.reset();
}

std::shared_ptr<SecretStore> SecretStore::create(std::unique_ptr<KeychainClient> client) {
  return std::shared_ptr<SecretStore>(new SecretStore(std::move(client)));
}

template <typename T>
void SecretStore::submit(std::function<T()> call, std::function<void(T)> done) {
  auto deliver = [done = std::make_shared<std::function<void(T)>>(std::move(done))](T result) {
    if (!*done) return;
    try {
      (*done)(std::move(result));
    } catch (...) {
      orvex::log::get("secrets")->warn("a secret store completion handler failed");
    }
  };
  KeychainWorker::Task task{[call = std::move(call), deliver] { deliver(guarded<T>(call)); },
                            [deliver](const std::string& reason) { deliver(task_failed<T>(reason)); }};
  if (!worker_->post(std::move(task))) deliver(task_failed<T>("the secret store is shutting down"));
}

template <typename T>
T SecretStore::run_blocking(std::function<T()> call) {
  if (worker_->on_worker_thread()) return guarded<T>(call);  // already in order, on the keychain thread
  auto promise = std::make_shared<std::promise<T>>();
  std::future<T> answer = promise->get_future();
  submit<T>(std::move(call), [promise](T result) { promise->set_value(std::move(result)); });
  return answer.get();
}

// The keychain task of each operation. The name is checked (and the item text built) here,
// on the caller's thread; a refusal never reaches the keychain thread.
auto SecretStore::set_task(std::string_view name, std::string_view credential_json, const Meta& meta)
    -> Result<std::function<Result<void>()>> {
  auto text = stored_secret_text(meta, credential_json);
  if (!text) return std::unexpected(text.error());
  auto canonical = resolve_secret_name(name);
  if (!canonical) return std::unexpected(canonical.error());
  return [entries = entries_, name = *canonical, text = std::move(*text)] {
    return entries->with_entry<void>(name, [&](KeychainEntry& entry) { return entry.set_password(text); });
  };
}

auto SecretStore::read_task(std::string_view name) -> Result<std::function<Result<std::optional<StoredSecret>>()>> {
  auto canonical = resolve_secret_name(name);
  if (!canonical) return std::unexpected(canonical.error());
  return [entries = entries_, name = *canonical]() -> Result<std::optional<StoredSecret>> {
    auto text = entries->with_entry<std::optional<std::string>>(
        name, [](KeychainEntry& entry) { return entry.get_password(); });
    if (!text) return std::unexpected(text.error());
    if (!*text) return std::nullopt;
    auto record = parse_stored_secret(**text);
    if (!record) return std::unexpected(record.error());
    return std::move(*record);
  };
}

auto SecretStore::remove_task(std::string_view name) -> Result<std::function<Result<void>()>> {
  auto canonical = resolve_secret_name(name);
  if (!canonical) return std::unexpected(canonical.error());
  return [entries = entries_, name = *canonical]() -> Result<void> {
    auto removed = entries->with_entry<bool>(name, [](KeychainEntry& entry) { return entry.delete_password(); });
    if (!removed) return std::unexpected(removed.error());
    return {};
  };
}

SecretStore::Result<void> SecretStore::set(std::string_view name, std::string_view credential_json,
                                           const Meta& meta, WhenLocked when_locked) {
  auto task = set_task(name, credential_json, meta);
  if (!task) return std::unexpected(task.error());
  auto stored = run_blocking<Result<void>>(*task);
  if (when_locked == WhenLocked::fail || !is_locked(stored)) return stored;
  if (prompt_->on_prompt_thread()) return stored;  // inside an unlock's own completion: no second prompt
  std::promise<UnlockPrompt::Result> answer;
  ask_to_unlock([&answer](UnlockPrompt::Result unlocked) { answer.set_value(std::move(unlocked)); });
  if (auto unlocked = answer.get_future().get(); !unlocked) return std::unexpected(unlocked.error());
  return run_blocking<Result<void>>(std::move(*task));
}

SecretStore::Result<std::optional<StoredSecret>> SecretStore::read(std::string_view name) {
  auto task = read_task(name);
  if (!task) return std::unexpected(task.error());
  return run_blocking<Result<std::optional<StoredSecret>>>(std::move(*task));
}

SecretStore::Result<std::optional<Meta>> SecretStore::meta(std::string_view name) {
  auto record = read(name);
  if (!record) return std::unexpected(record.error());
  if (!*record) return std::nullopt;
  return std::move((*record)->meta);
}

SecretStore::Result<void> SecretStore::remove(std::string_view name) {
  auto task = remove_task(name);
  if (!task) return std::unexpected(task.error());
  return run_blocking<Result<void>>(std::move(*task));
}

void SecretStore::set_async(std::string_view name, std::string_view credential_json, const Meta& meta, Done done,
                            WhenLocked when_locked) {
  auto task = set_task(name, credential_json, meta);
  if (!task) {
    if (done) done(std::unexpected(task.error()));
    return;
  }
  if (when_locked == WhenLocked::fail) return submit<Result<void>>(std::move(*task), std::move(done));
  auto set = *task;
  submit<Result<void>>(std::move(*task), [weak = weak_from_this(), set = std::move(set),
                                          done = std::move(done)](Result<void> stored) mutable {
    auto self = weak.lock();
    if (!self || !is_locked(stored)) return finish(done, std::move(stored));
    // Once unlocked, the write goes back to the keychain thread.
    self->ask_to_unlock([weak, set = std::move(set), done = std::move(done)](UnlockPrompt::Result unlocked) mutable {
      if (!unlocked) return finish(done, std::unexpected(unlocked.error()));
      auto store = weak.lock();
      if (!store) return finish(done, task_failed<Result<void>>(k_shut_down));
      store->submit<Result<void>>(std::move(set), std::move(done));
    });
  });
}

// A write found the keychain locked: the system's prompt asks the user to unlock it. `done`
// runs on the prompt's thread with the answer.
void SecretStore::ask_to_unlock(std::function<void(std::expected<void, std::string>)> done) {
  orvex::log::get("secrets")->info("keychain is locked: asking the system to unlock it for a write");
  prompt_->request([done = std::move(done)](UnlockPrompt::Result unlocked) {
    if (!unlocked) orvex::log::get("secrets")->info("keychain unlock failed: {}", unlocked.error());
    done(std::move(unlocked));
  });
}

void SecretStore::read_async(std::string_view name, ReadDone done) {
  auto task = read_task(name);
  if (!task) {
    if (done) done(std::unexpected(task.error()));
    return;
  }
  submit<Result<std::optional<StoredSecret>>>(std::move(*task), std::move(done));
}

void SecretStore::remove_async(std::string_view name, Done done) {
  auto task = remove_task(name);
  if (!task) {
    if (done) done(std::unexpected(task.error()));
    return;
  }
  submit<Result<void>>(std::move(*task), std::move(done));
}

}  // namespace orvex::secrets
